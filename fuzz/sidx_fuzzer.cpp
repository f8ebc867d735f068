// A segment index box as fetched from SegmentBase@indexRange.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mpd/mpd_model.h"
#include "mpd/segment_index.h"
#include "quiet_log.h"

ORVEX_FUZZ_QUIET_LOG()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  orvex::mpd::Period period;
  period.start_ms = 5000;
  orvex::mpd::Representation rep;
  rep.base_url = "http://127.0.0.1:8000/dash/video.mp4";
  rep.segments.kind = orvex::mpd::SegmentInfo::Kind::kBase;
  rep.segments.timescale = 90000;
  rep.segments.presentation_time_offset = 1000;
  // The end is inclusive, hence the - 1: 100 bytes at offset 800 give 800 to 899, and an empty
  // input gives 800 to 799.
  rep.segments.index_range = {800, 800 + static_cast<int64_t>(size) - 1};
  std::vector<orvex::mpd::SegmentRef> segments;
  if (!orvex::mpd::ParseSidx(data, size, 800, period, rep, &segments)) return 0;
  std::vector<orvex::mpd::SegmentRef> out;
  // The window is practically endless, so the limit of 64 bounds the output, not the times asked
  // for.
  orvex::mpd::SegmentsInRange(period, rep, 0, INT64_MAX / 2, 64, &out, &segments);
  return 0;
}
