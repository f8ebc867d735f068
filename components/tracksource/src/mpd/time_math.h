#ifndef TRACKSOURCE_SRC_MPD_TIME_MATH_H_
#define TRACKSOURCE_SRC_MPD_TIME_MATH_H_

// Exact conversions between media time and milliseconds. Media times are
// 64-bit values in any timescale, so products are taken in 128 bits and
// results saturate instead of wrapping.

#include <cstdint>
#include <limits>

namespace orvex {
namespace mpd {
namespace time_math {

using Wide = __int128;

// The longest time the engine handles, in ms: what fits the media
// framework's signed 64-bit nanosecond clock (about 292 years). Manifest
// times beyond it are refused rather than saturated.
constexpr int64_t kMaxMediaMs = std::numeric_limits<int64_t>::max() / 1000000;

inline int64_t Saturate(Wide v) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  if (v > kMax) return kMax;
  if (v < kMin) return kMin;
  return static_cast<int64_t>(v);
}

// num / den rounded to nearest (halves away from zero); den > 0.
inline Wide DivRound(Wide num, Wide den) {
  return num >= 0 ? (num + den / 2) / den : -((-num + den / 2) / den);
}

// floor(num / den); den > 0.
inline Wide DivFloor(Wide num, Wide den) {
  Wide q = num / den;
  if ((num % den) != 0 && num < 0) --q;
  return q;
}

// ceil(num / den); den > 0.
inline Wide DivCeil(Wide num, Wide den) { return -DivFloor(-num, den); }

// `units` of `timescale` as ms, rounded to nearest.
inline int64_t UnitsToMs(Wide units, uint64_t timescale) {
  const Wide kHuge = static_cast<Wide>(1) << 100;  // keeps units * 1000 in range
  if (units > kHuge) return std::numeric_limits<int64_t>::max();
  if (units < -kHuge) return std::numeric_limits<int64_t>::min();
  return Saturate(DivRound(units * 1000, static_cast<Wide>(timescale)));
}

// Presentation time of media time `t`: period start + (t - pto) / timescale.
inline int64_t PresentationMs(int64_t period_start_ms, uint64_t t, uint64_t pto,
                              uint64_t timescale) {
  return Saturate(static_cast<Wide>(period_start_ms) +
                  UnitsToMs(static_cast<Wide>(t) - static_cast<Wide>(pto), timescale));
}

}  // namespace time_math
}  // namespace mpd
}  // namespace orvex

#endif  // TRACKSOURCE_SRC_MPD_TIME_MATH_H_
