/*
 * Picks the next segment by presentation time. FindSegment() turns the target or the last segment
 * into a search start, caps the range at the period's end and the live window, and takes the first
 * usable hit. When there is none, it tells an exhausted period from a live one that has to wait.
 * The smaller helpers supply the period bounds and offsets this rests on.
 */
#include "stream/segment_cursor.h"

#include <algorithm>

namespace orvex {
namespace stream {

bool IsWholeFile(const mpd::Representation& rep) {
  const mpd::SegmentInfo& s = rep.segments;
  if (s.kind == mpd::SegmentInfo::Kind::kNone) return true;
  return s.kind == mpd::SegmentInfo::Kind::kBase && !s.index_range.valid();
}

int64_t PeriodEndMs(const mpd::Mpd& mpd, size_t period_index) {
  const mpd::Period& period = mpd.periods[period_index];
  // An explicit duration wins over the next period's start; the presentation duration serves just
  // the last period of a static manifest.
  if (period.duration_ms >= 0) return period.start_ms + period.duration_ms;
  if (period_index + 1 < mpd.periods.size()) return mpd.periods[period_index + 1].start_ms;
  if (!mpd.dynamic && mpd.media_presentation_duration_ms >= 0)
    return mpd.media_presentation_duration_ms;
  return kNoAvailabilityLimit;
}

mpd::SegmentRef WholeFileSegment(const mpd::Period& period, const mpd::Representation& rep,
                                 int64_t period_end_ms) {
  mpd::SegmentRef ref;
  ref.url = rep.base_url;
  ref.number = 0;
  ref.start_ms = period.start_ms;
  ref.duration_ms =
      period_end_ms >= kNoAvailabilityLimit ? 0 : std::max<int64_t>(0, period_end_ms - period.start_ms);
  return ref;
}

int64_t PresentationOffsetMs(const mpd::Period& period, const mpd::Representation& rep) {
  const mpd::SegmentInfo& s = rep.segments;
  // A zero timescale counts as 1 to avoid dividing by it. Whole seconds are converted apart from
  // the remainder to keep the products small: 135000 at 90000 gives 1000 + 500 = 1500 ms.
  const uint64_t timescale = s.timescale ? s.timescale : 1;
  // Exact for whole ms; rounding down keeps offsets of equal PTOs equal.
  const int64_t pto_ms = static_cast<int64_t>(s.presentation_time_offset / timescale * 1000 +
                                              s.presentation_time_offset % timescale * 1000 /
                                                  timescale);
  return period.start_ms - pto_ms;
}

size_t PeriodAt(const mpd::Mpd& mpd, int64_t time_ms) {
  size_t found = 0;
  // The last match wins, so periods must be in order of start time.
  for (size_t i = 0; i < mpd.periods.size(); ++i)
    if (mpd.periods[i].start_ms <= time_ms) found = i;
  return found;
}

NextSegment FindSegment(const mpd::Mpd& mpd, size_t period_index, const mpd::Representation& rep,
                        const std::vector<mpd::SegmentRef>* sidx, int64_t target_ms,
                        const mpd::SegmentRef* last, int64_t available_end_ms) {
  NextSegment next;
  const mpd::Period& period = mpd.periods[period_index];
  const int64_t period_end = PeriodEndMs(mpd, period_index);
  if (IsWholeFile(rep)) {
    if (last) {
      next.kind = NextSegment::Kind::kPeriodEnd;
      return next;
    }
    next.kind = NextSegment::Kind::kSegment;
    next.segment = WholeFileSegment(period, rep, period_end);
    return next;
  }
  // After a segment, search from its middle: the next one of any aligned
  // representation starts after it, and rounding of ms edges cannot skip one.
  const int64_t from = last ? last->start_ms + last->duration_ms / 2 : target_ms;
  const int64_t to = std::min(available_end_ms, period_end);
  std::vector<mpd::SegmentRef> found;
  if (from < to) {
    // On failure `next` still has its default kind, kError.
    if (!mpd::SegmentsInRange(period, rep, from, to, 4, &found, sidx)) return next;
  }
  const bool live = available_end_ms < kNoAvailabilityLimit;
  for (const auto& s : found) {
    // With a last segment at 4000 lasting 2000, `from` is 5000: the one at 4000 is skipped and the
    // one at 6000 taken.
    if (last && s.start_ms <= from) continue;
    if (s.duration_ms <= 0 && s.media_duration == 0) continue;
    // Live: only a segment complete at the window's end is on the server.
    if (live && s.start_ms + s.duration_ms > available_end_ms) break;
    next.kind = NextSegment::Kind::kSegment;
    next.segment = s;
    return next;
  }
  // An open live period ends at kNoAvailabilityLimit, which a finite window never reaches, so it
  // goes on to kNotYet.
  if (available_end_ms >= kNoAvailabilityLimit || available_end_ms >= period_end) {
    next.kind = NextSegment::Kind::kPeriodEnd;
    return next;
  }
  // Live: look past the window to learn when the next one will be ready.
  next.kind = NextSegment::Kind::kNotYet;
  std::vector<mpd::SegmentRef> ahead;
  // Looks at most ten minutes ahead; if nothing turns up, available_at_ms stays -1.
  const int64_t horizon = std::min(period_end, std::max(from, available_end_ms) + 10 * 60 * 1000);
  if (mpd::SegmentsInRange(period, rep, from, horizon, 4, &ahead, sidx)) {
    for (const auto& s : ahead) {
      if (last && s.start_ms <= from) continue;
      next.available_at_ms = s.start_ms + s.duration_ms;
      break;
    }
  }
  return next;
}

}  // namespace stream
}  // namespace orvex
