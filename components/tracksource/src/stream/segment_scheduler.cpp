/*
 * Maps a manifest snapshot and a cursor to one action for the download loop. Next() runs its
 * checks in a fixed order and returns at the first that applies, so later ones can rely on the
 * index and initialization being in place. It changes nothing itself: unless the loop records an
 * action's result in the cursor, the same inputs give the same action again. The time helpers
 * derive waits, download bounds and the stall limit from one segment length.
 */
#include "stream/segment_scheduler.h"

#include <algorithm>

#include "live/live_window.h"
#include "stream/segment_cursor.h"

namespace orvex {
namespace stream {
namespace {

// Bounds of one wait for a live segment to appear: short enough to follow
// the window closely, long enough not to spin.
constexpr int64_t kMinLiveWaitMs = 20;
constexpr int64_t kMaxLiveWaitMs = 1000;
// A live segment announced but answered 404 is asked for again for this
// long past its availability (servers publish a little late) before it counts
// as missing.
constexpr int64_t kLiveLateGraceMs = 2000;

constexpr int64_t kDefaultSegmentMs = 2000;
// As the source's refresh loop: minimumUpdatePeriod 0 refreshes this often.
constexpr int64_t kDefaultRefreshMs = 2000;
constexpr int64_t kMaxRefreshPartMs = 10000;

// Prefers the measured length of the last segment, then the manifest's maximum, then a default, so
// the result is always positive and can scale the timeouts.
int64_t SegmentMsOf(const mpd::Mpd& mpd, const ScheduleCursor& cursor) {
  if (cursor.has_last && cursor.last.duration_ms > 0) return cursor.last.duration_ms;
  if (mpd.max_segment_duration_ms > 0) return mpd.max_segment_duration_ms;
  return kDefaultSegmentMs;
}

// Nothing new for longer than the stall bound: the publisher has stopped.
bool Stalled(const mpd::Mpd& mpd, int64_t since_ms, int64_t now_ms, int64_t segment_ms) {
  // A negative start means that the clock is not running.
  return since_ms >= 0 && now_ms - since_ms > LiveStallBoundMs(mpd, segment_ms);
}

ScheduleAction Make(ScheduleAction::Kind kind) {
  ScheduleAction action;
  action.kind = kind;
  return action;
}

}  // namespace

SetKey KeyOf(const mpd::AdaptationSet& set) {
  SetKey key;
  key.type = set.content_type;
  key.id = set.id;
  key.lang = set.lang;
  return key;
}

// One pass looks for an exact match of id and language and remembers two fallbacks: the first set
// in the same language, then the first of the type. An equal id in another language is no exact
// match. Sets without representations are skipped, so a non-null result has at least one.
const mpd::AdaptationSet* FindSet(const mpd::Period& period, const SetKey& key) {
  const mpd::AdaptationSet* same_lang = nullptr;
  const mpd::AdaptationSet* first = nullptr;
  for (const auto& set : period.adaptation_sets) {
    if (set.content_type != key.type || set.representations.empty()) continue;
    if (!key.id.empty() && set.id == key.id && set.lang == key.lang) return &set;
    if (!same_lang && set.lang == key.lang) same_lang = &set;
    if (!first) first = &set;
  }
  return same_lang ? same_lang : first;
}

// A negative update period adds nothing. Segments of 2000 ms with an update period of 0 give 6000
// + 2000 = 8000; with a period of 60000 the cap makes it 6000 + 10000 = 16000.
int64_t LiveStallBoundMs(const mpd::Mpd& mpd, int64_t segment_ms) {
  int64_t refresh = 0;
  if (mpd.minimum_update_period_ms == 0) refresh = kDefaultRefreshMs;
  if (mpd.minimum_update_period_ms > 0) refresh = mpd.minimum_update_period_ms;
  return 3 * std::max<int64_t>(1, segment_ms) + std::min(refresh, kMaxRefreshPartMs);
}

int64_t LiveStallTimeoutMs(const mpd::Mpd& mpd, int64_t segment_ms) {
  return mpd.dynamic ? std::max<int64_t>(1000, segment_ms) : 0;
}

// Segments of 4000 ms get 12000 in all and a stall bound of 4000; segments of 500 ms fall to the
// floors, 3000 and 1000.
int64_t LiveTotalTimeoutMs(const mpd::Mpd& mpd, int64_t segment_ms) {
  return mpd.dynamic ? std::max<int64_t>(3000, 3 * segment_ms) : 0;
}

// An id that is no longer listed falls through to the comparison by start time, and then to
// PeriodAt(). That returns 0 even for an empty period list, so the index still needs a bounds
// check, as Next() does.
size_t SamePeriod(const mpd::Mpd& mpd, const mpd::Period& period) {
  if (!period.id.empty())
    for (size_t i = 0; i < mpd.periods.size(); ++i)
      if (mpd.periods[i].id == period.id) return i;
  for (size_t i = 0; i < mpd.periods.size(); ++i)
    if (mpd.periods[i].start_ms == period.start_ms) return i;
  return PeriodAt(mpd, period.start_ms);
}

ScheduleAction Next(const mpd::Mpd& mpd, const SetKey& key, const ScheduleCursor& cursor,
                    int64_t server_now_ms, int choice) {
  using Kind = ScheduleAction::Kind;
  const mpd::AdaptationSet* set =
      cursor.period < mpd.periods.size() ? FindSet(mpd.periods[cursor.period], key) : nullptr;
  if (!set || set->representations.empty()) {
    ScheduleAction end = Make(Kind::kEnd);
    end.reason = "adaptation set gone from period " + std::to_string(cursor.period);
    return end;
  }
  // Corrected before use, because `choice` indexes the representations and is also the key into
  // cursor.sidx.
  if (choice < 0 || choice >= static_cast<int>(set->representations.size())) choice = 0;
  const mpd::Representation& rep = set->representations[choice];

  const bool indexed = rep.segments.kind == mpd::SegmentInfo::Kind::kBase && !IsWholeFile(rep);
  // The loop must store the parsed index under this `rep`, even an empty one, or the same request
  // comes back on the next call.
  if (indexed && !cursor.sidx.count(choice)) {
    ScheduleAction index = Make(Kind::kFetchIndex);
    index.rep = choice;
    index.segment.url = rep.base_url;
    index.segment.range = rep.segments.index_range;
    return index;
  }
  // Covers both the first start and a switch; it repeats until the cursor holds this `rep` with
  // init_pushed set.
  if (choice != cursor.rep || !cursor.init_pushed) {
    ScheduleAction init = Make(Kind::kFetchInit);
    init.rep = choice;
    if (!mpd::InitializationSegment(rep, &init.segment)) init.segment = mpd::SegmentRef();
    return init;
  }

  live::LiveWindow window;
  int64_t available_end = kNoAvailabilityLimit;
  if (mpd.dynamic) {
    window = live::ComputeLiveWindow(mpd, server_now_ms, rep.segments.availability_time_offset,
                                     std::max<int64_t>(0, mpd.max_segment_duration_ms));
    // Without a valid window there is no limit, and FindSegment() then treats the manifest like a
    // static one.
    if (window.valid) available_end = window.end_ms;
  }
  const int64_t segment_ms = SegmentMsOf(mpd, cursor);
  // Either clock alone is enough. Index and initialization requests come earlier, so they are
  // still handed out during a stall.
  if (mpd.dynamic && (Stalled(mpd, cursor.waiting_since_ms, server_now_ms, segment_ms) ||
                      Stalled(mpd, cursor.failing_since_ms, server_now_ms, segment_ms))) {
    ScheduleAction fail = Make(Kind::kFail);
    fail.rep = choice;
    fail.publisher_stopped = true;
    fail.reason = "no new live segment for " + std::to_string(LiveStallBoundMs(mpd, segment_ms)) +
                  " ms: the publisher has stopped";
    return fail;
  }
  const auto sidx = cursor.sidx.find(choice);
  const NextSegment next =
      FindSegment(mpd, cursor.period, rep, sidx == cursor.sidx.end() ? nullptr : &sidx->second,
                  cursor.target_ms, cursor.has_last ? &cursor.last : nullptr, available_end);
  switch (next.kind) {
    case NextSegment::Kind::kSegment: {
      const int64_t end = next.segment.start_ms + next.segment.duration_ms;
      // A segment stays on the server while its end is in the time-shift
      // window: the position is held as long as that holds.
      if (window.valid && end < window.start_ms) {
        // FindSegment() ignores target_ms while there is a last segment, so the loop has to clear
        // has_last for the jump to the live edge to take effect.
        ScheduleAction rejoin = Make(Kind::kRejoin);
        rejoin.target_ms = window.live_edge_ms;
        rejoin.window_start_ms = window.start_ms;
        rejoin.window_end_ms = window.end_ms;
        rejoin.segment = next.segment;
        return rejoin;
      }
      ScheduleAction fetch = Make(Kind::kFetch);
      fetch.rep = choice;
      fetch.segment = next.segment;
      if (window.valid) {
        // `late` is how long ago the segment became complete. With the window ending at 10000, a
        // 1000 ms segment ending at 8500 is 1500 late: within the 2000 ms grace, so early_ok
        // holds, but more than one segment behind, so live_edge does not.
        const int64_t late = available_end - end;
        fetch.early_ok =
            late >= 0 && late < std::max<int64_t>(kLiveLateGraceMs, next.segment.duration_ms);
        fetch.live_edge = late >= 0 && late < std::max<int64_t>(1, next.segment.duration_ms);
        const int64_t own = next.segment.duration_ms > 0 ? next.segment.duration_ms : segment_ms;
        fetch.stall_timeout_ms = LiveStallTimeoutMs(mpd, own);
        fetch.total_timeout_ms = LiveTotalTimeoutMs(mpd, own);
      }
      return fetch;
    }
    case NextSegment::Kind::kNotYet: {
      ScheduleAction wait = Make(Kind::kWait);
      wait.at_live_edge = true;
      wait.refresh = cursor.waiting_since_ms >= 0 &&
                     server_now_ms - cursor.waiting_since_ms > segment_ms;
      // The window's end has to advance by this much. With the end at 10000, a segment due at
      // 10400 waits 400 ms, one due at 15000 is cut to 1000, and one due at 10005 is raised to 20.
      // kNotYet implies a finite `available_end`, so the subtraction is meaningful.
      const int64_t until =
          next.available_at_ms >= 0 ? next.available_at_ms - available_end : kMaxLiveWaitMs;
      wait.wait_ms = std::max(kMinLiveWaitMs, std::min(kMaxLiveWaitMs, until));
      return wait;
    }
    case NextSegment::Kind::kPeriodEnd: {
      if (cursor.period + 1 < mpd.periods.size()) {
        ScheduleAction period = Make(Kind::kNextPeriod);
        period.period = cursor.period + 1;
        // As with a rejoin, this target counts once has_last is cleared; cached indexes belong to
        // the old period and must go too.
        period.target_ms = mpd.periods[period.period].start_ms;
        return period;
      }
      if (mpd.dynamic) {
        // A refresh may add periods, or turn the manifest static.
        ScheduleAction wait = Make(Kind::kWait);
        wait.at_live_edge = true;
        wait.refresh = cursor.waiting_since_ms >= 0 &&
                       server_now_ms - cursor.waiting_since_ms > segment_ms;
        // No due time is known here, so half a segment is used: 1200 ms segments wait 600, and
        // longer than 2000 ms reaches the cap.
        wait.wait_ms = std::max(kMinLiveWaitMs, std::min(kMaxLiveWaitMs, segment_ms / 2));
        return wait;
      }
      ScheduleAction end = Make(Kind::kEnd);
      end.reason = "all segments pushed";
      return end;
    }
    case NextSegment::Kind::kError:
    default: {
      // publisher_stopped stays false, which sets this failure apart from a stall.
      ScheduleAction fail = Make(Kind::kFail);
      fail.rep = choice;
      fail.reason = "segment addressing cannot be expanded";
      return fail;
    }
  }
}

}  // namespace stream
}  // namespace orvex
