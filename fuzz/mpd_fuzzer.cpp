// A manifest from the network, then the addressing of every representation
// it declares over a few windows and its protection init data: nothing may
// crash, and the cost must stay bounded by the counts asked for, not by what
// the manifest claims.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mpd/mpd_parser.h"
#include "mpd/segment_index.h"
#include "stream/pssh_boxes.h"
#include "quiet_log.h"

ORVEX_FUZZ_QUIET_LOG()

namespace {

constexpr size_t kMaxSegments = 64;
constexpr size_t kMaxRepresentations = 16;

void Address(const orvex::mpd::Period& period, const orvex::mpd::Representation& rep) {
  orvex::mpd::SegmentRef init;
  orvex::mpd::InitializationSegment(rep, &init);
  const int64_t start = period.start_ms;
  const int64_t end = period.duration_ms >= 0 ? start + period.duration_ms : start + 600000;
  const struct {
    int64_t from, to;
  } windows[] = {{start, end},
                 {end - 10000, end + 10000},
                 {INT64_MIN / 2, INT64_MAX / 2},
                 {1700000000000, 1700000060000}};
  std::vector<orvex::mpd::SegmentRef> out;
  for (const auto& w : windows) {
    orvex::mpd::SegmentsInRange(period, rep, w.from, w.to, kMaxSegments, &out);
  }
  // The init data a protected stream would hand on, joined as with an init
  // segment's own boxes.
  const std::string boxes = orvex::stream::ManifestPsshBoxes(rep.content_protection);
  orvex::stream::MergePsshBoxes(boxes.substr(0, boxes.size() / 2), boxes);
  std::string url;
  const orvex::mpd::SegmentInfo& s = rep.segments;
  for (const std::string* t : {&s.media_template, &s.initialization_template}) {
    if (t->empty()) continue;
    orvex::mpd::ExpandTemplate(*t, rep.id, UINT64_MAX, rep.bandwidth, UINT64_MAX, &url);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  orvex::mpd::Mpd mpd;
  std::string error;
  if (!orvex::mpd::ParseMpd(text, "http://127.0.0.1:8000/dash/manifest.mpd", &mpd, &error)) {
    return 0;
  }
  size_t visited = 0;
  for (const orvex::mpd::Period& period : mpd.periods) {
    for (const orvex::mpd::AdaptationSet& set : period.adaptation_sets) {
      for (const orvex::mpd::Representation& rep : set.representations) {
        if (visited++ == kMaxRepresentations) return 0;
        Address(period, rep);
      }
    }
  }
  return 0;
}
