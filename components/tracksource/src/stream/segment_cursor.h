#ifndef TRACKSOURCE_SRC_STREAM_SEGMENT_CURSOR_H_
#define TRACKSOURCE_SRC_STREAM_SEGMENT_CURSOR_H_

// Which segment a download loop fetches next. Pure: the loop passes the
// period, the representation, the live availability and what it fetched
// last. Moving by time rather than by segment number keeps a representation
// switch correct when numbering differs between representations.

#include <cstdint>
#include <limits>
#include <vector>

#include "mpd/mpd_model.h"
#include "mpd/segment_index.h"

namespace orvex {
namespace stream {

struct NextSegment {
  enum class Kind {
    kSegment,    // `segment` is the one to fetch
    kNotYet,     // live: the next segment is not available yet
    kPeriodEnd,  // no segment left in this period
    kError,      // the addressing cannot be expanded
  };
  Kind kind = Kind::kError;
  mpd::SegmentRef segment;
  // kNotYet: presentation time (ms) at which the next segment ends, i.e.
  // becomes available; -1 when unknown.
  int64_t available_at_ms = -1;
};

constexpr int64_t kNoAvailabilityLimit = std::numeric_limits<int64_t>::max() / 4;

// A representation played as one file (WebVTT by BaseURL, SegmentBase
// without an index): its only segment spans the period.
bool IsWholeFile(const mpd::Representation& rep);
mpd::SegmentRef WholeFileSegment(const mpd::Period& period, const mpd::Representation& rep,
                                 int64_t presentation_duration_ms);

// End of `period` in presentation ms, or kNoAvailabilityLimit when open.
int64_t PeriodEndMs(const mpd::Mpd& mpd, size_t period_index);

// The segment containing `target_ms` (or the first after it) when `last` is
// null; else the one following `last` in time. `available_end_ms` is the
// live window's end (kNoAvailabilityLimit for a static manifest).
NextSegment FindSegment(const mpd::Mpd& mpd, size_t period_index, const mpd::Representation& rep,
                        const std::vector<mpd::SegmentRef>* sidx, int64_t target_ms,
                        const mpd::SegmentRef* last, int64_t available_end_ms);

// Offset the demuxer adds to media time: period start - presentationTimeOffset.
int64_t PresentationOffsetMs(const mpd::Period& period, const mpd::Representation& rep);

// The period whose interval holds `time_ms` (the last one starting at or
// before it; the first when before every period).
size_t PeriodAt(const mpd::Mpd& mpd, int64_t time_ms);

}  // namespace stream
}  // namespace orvex

#endif  // TRACKSOURCE_SRC_STREAM_SEGMENT_CURSOR_H_
