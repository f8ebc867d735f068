#ifndef TRACKSOURCE_SRC_MPD_SEGMENT_INDEX_H_
#define TRACKSOURCE_SRC_MPD_SEGMENT_INDEX_H_

// Where the segments of one representation are and when they play. Pure
// functions of the model; the live window is given by the caller.

#include <cstdint>
#include <string>
#include <vector>

#include "mpd/mpd_model.h"

namespace orvex {
namespace mpd {

struct SegmentRef {
  std::string url;              // absolute
  ByteRange range;              // valid() for byte-range addressing
  uint64_t number = 0;          // $Number$: startNumber based (lists and sidx count alike)
  uint64_t media_time = 0;      // start in timescale units ($Time$)
  uint64_t media_duration = 0;  // in timescale units
  // Presentation time: period start + (media_time - presentationTimeOffset)
  // / timescale, in ms (may be negative before the period start: clamp at use).
  int64_t start_ms = 0;
  int64_t duration_ms = 0;
};

// Expands $RepresentationID$, $Number$, $Time$, $Bandwidth$ and $$ with
// optional printf integer formats ("%05d", "%014lld", "%llu"; width at most
// 32 digits). False on an unknown identifier, any other format (%s, %n,
// %x, missing '$'), or a width beyond the limit.
bool ExpandTemplate(const std::string& templ, const std::string& representation_id, uint64_t number,
                    uint64_t bandwidth, uint64_t time, std::string* out);

// Whether `templ` would expand, with a one-line reason when not; the parser
// refuses such manifests up front instead of failing at each segment.
bool CheckTemplate(const std::string& templ, std::string* reason);

// The initialization segment of `rep` (url empty when it has none).
bool InitializationSegment(const Representation& rep, SegmentRef* out);

// Segments of `rep` in `period` whose presentation interval meets
// [from_ms, to_ms), in order, at most `max_count` of them; `out` is
// replaced. Static periods (`period.dynamic` false): `to_ms` is clipped to
// the period end and a segment counts when it starts before it. Live: the
// caller passes the available window and a segment counts only when it ends
// at or before `to_ms`. $Number$ templates without a timeline count from the
// period duration (or the window); SegmentTimeline r=-1 repeats up to the
// next S, the period end or `to_ms`. SegmentBase needs the parsed sidx
// (`sidx_segments`, from ParseSidx) and returns nothing without it; a plain
// file (BaseURL only, or SegmentBase without indexRange) is one segment.
// Cost is bounded by `max_count`, not by what the manifest declares.
// False when the addressing cannot be expanded (bad template, timescale 0).
bool SegmentsInRange(const Period& period, const Representation& rep, int64_t from_ms,
                     int64_t to_ms, size_t max_count, std::vector<SegmentRef>* out,
                     const std::vector<SegmentRef>* sidx_segments = nullptr);

// A "sidx" box (segment index of a fragmented MP4) found in `data` (the bytes of
// SegmentBase@indexRange, which starts at file offset `data_offset`) ->
// segments with byte ranges and media times, presentation times relative to
// `period`; media times are in the box's own timescale. Boxes before it
// (styp, free) are skipped. References to other sidx boxes (hierarchical
// index) are refused.
// False when no complete sidx box is found or it is malformed.
bool ParseSidx(const uint8_t* data, size_t size, uint64_t data_offset, const Period& period,
               const Representation& rep, std::vector<SegmentRef>* out);

}  // namespace mpd
}  // namespace orvex

#endif  // TRACKSOURCE_SRC_MPD_SEGMENT_INDEX_H_
