/*
 * Collects the manifest events between the last delivered time and now, moving a lower bound
 * forward so that repeated calls don't deliver the same time twice.
 */
#include "mpd/event_schedule.h"

#include <algorithm>

namespace orvex {
namespace mpd {

std::vector<DueEvent> EventSchedule::Advance(const Mpd& mpd, int64_t floor_ms, int64_t now_ms) {
  if (!started_ || floor_ms != floor_ms_) {
    started_ = true;
    floor_ms_ = floor_ms;
    done_until_ms_ = floor_ms;  // an event exactly at the start is due
  }
  std::vector<DueEvent> due;
  if (now_ms < done_until_ms_) return due;
  for (const Period& period : mpd.periods) {
    for (const EventStream& stream : period.event_streams) {
      for (const Event& e : stream.events) {
        if (e.presentation_time_ms >= done_until_ms_ && e.presentation_time_ms <= now_ms) {
          due.push_back({stream.scheme_id_uri, stream.value, e});
        }
      }
    }
  }
  // Stable, so events with equal times keep their manifest order.
  std::stable_sort(due.begin(), due.end(), [](const DueEvent& a, const DueEvent& b) {
    return a.event.presentation_time_ms < b.event.presentation_time_ms;
  });
  // Both bounds are inclusive: after a call at 500, one at 700 covers 501 to 700.
  done_until_ms_ = now_ms + 1;
  return due;
}

}  // namespace mpd
}  // namespace orvex
