#ifndef DASHORVEX_LOWLATENCY_CONFIG_H_
#define DASHORVEX_LOWLATENCY_CONFIG_H_

#include <cstdint>
#include <optional>
#include <string>

namespace orvex {
namespace dinternal {

// What switches low latency on and parameterises it, from either of its two
// texts. Plain functions of their text: no player, no locks, no log lines,
// so any thread (and a fuzzer) may call them.
//
// A figure is given or not: one a text leaves out yields to the other
// text's (Merged), and without either the defaults hold: the rule file's
// target and maximum rate, twice the target as the maximum, and off.
struct LowLatencyConfig {
  std::optional<int64_t> target_latency_ms;
  std::optional<int64_t> max_latency_ms;
  std::optional<float> max_playback_rate;
  std::optional<bool> flag;
};

// The application's settings win over the stream's hints, figure by figure.
LowLatencyConfig Merged(const LowLatencyConfig& application, const LowLatencyConfig& stream);

// The application's "CONFIG_LOW_LATENCY" value: comma-separated items
// "TARGET_LATENCY=<ms>", "MAX_LATENCY=<ms>", "MAXPLAYACKRATE=<rate>",
// "FLAG=<n>" in any order, each optional (the feature is on only for
// FLAG=1). Without a target the rule file's applies: a target of 0 would
// have the player race to the live edge at full speed. Each key is found
// anywhere in the text; its value runs to the next comma, blanks inside it
// ignored. A value that is empty, holds anything but digits (integers) or is
// not a finite decimal number (the rate), or an integer beyond int64,
// refuses the whole text: false, with the reason in `error` and `out`
// untouched.
bool ParseLowLatencyConfig(const std::string& value, LowLatencyConfig* out, std::string* error);

// The track source's low-latency event text "flag&target&max&rate": a
// decimal int (non-zero is on), two non-negative decimal int64 latencies and
// a finite decimal rate; blanks around a field allowed. Anything else (fewer
// fields, a field that is not such a number, a value that does not fit)
// refuses the text as above. Fields after the fourth are ignored; all four
// figures are given.
bool ParseLowLatencyEventText(const std::string& text, LowLatencyConfig* out, std::string* error);

}  // namespace dinternal
}  // namespace orvex

#endif  // DASHORVEX_LOWLATENCY_CONFIG_H_
