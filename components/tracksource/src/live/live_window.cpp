#include "live/live_window.h"

#include <algorithm>
#include <cmath>

namespace orvex {
namespace live {
namespace {

// End of the presentation as far as the manifest knows it: its duration, or
// the end of a last period with a known duration; -1 when open.
int64_t KnownEndMs(const mpd::Mpd& mpd) {
  if (mpd.media_presentation_duration_ms >= 0) return mpd.media_presentation_duration_ms;
  if (!mpd.periods.empty() && mpd.periods.back().duration_ms >= 0)
    return mpd.periods.back().start_ms + mpd.periods.back().duration_ms;
  return -1;
}

int64_t PresentationDelayMs(const mpd::Mpd& mpd, int64_t max_segment_ms) {
  if (mpd.service_description.present && mpd.service_description.target_latency_ms >= 0)
    return mpd.service_description.target_latency_ms;
  if (mpd.suggested_presentation_delay_ms >= 0) return mpd.suggested_presentation_delay_ms;
  int64_t segment = max_segment_ms > 0 ? max_segment_ms : mpd.max_segment_duration_ms;
  if (segment > 0) return 3 * segment;
  return std::max<int64_t>(0, mpd.min_buffer_time_ms);
}

}  // namespace

LiveWindow ComputeLiveWindow(const mpd::Mpd& mpd, int64_t server_now_ms,
                             double availability_time_offset_s, int64_t max_segment_ms) {
  LiveWindow w;
  if (!mpd.dynamic || mpd.availability_start_time_ms < 0 || mpd.periods.empty()) return w;
  const int64_t now = server_now_ms - mpd.availability_start_time_ms;
  const int64_t first = mpd.periods.front().start_ms;
  const int64_t known_end = KnownEndMs(mpd);

  // A segment may be fetched once its end minus the offset has passed, so
  // the offset moves the fetchable end ahead of the clock.
  int64_t end;
  if (std::isinf(availability_time_offset_s) && availability_time_offset_s > 0) {
    end = known_end >= 0 ? known_end : now;
  } else {
    double offset_ms = std::max(0.0, availability_time_offset_s) * 1000.0;
    end = now + static_cast<int64_t>(std::llround(std::min(offset_ms, 1e12)));
  }
  if (known_end >= 0) end = std::min(end, known_end);
  int64_t start = mpd.time_shift_buffer_depth_ms >= 0 ? now - mpd.time_shift_buffer_depth_ms
                                                      : first;
  start = std::max(start, first);
  if (end < first || end < start) return w;  // before the stream began

  w.valid = true;
  w.start_ms = start;
  w.end_ms = end;
  w.presentation_delay_ms = PresentationDelayMs(mpd, max_segment_ms);
  // Latency counts from the clock, not from the fetchable end: media cannot
  // be newer than now even when segments are announced early.
  int64_t newest = std::min(end, now);
  w.live_edge_ms = std::min(end, std::max(start, newest - w.presentation_delay_ms));
  return w;
}

int64_t LatencyMs(const mpd::Mpd& mpd, int64_t server_now_ms, int64_t position_ms) {
  if (mpd.availability_start_time_ms < 0) return -1;
  return server_now_ms - (mpd.availability_start_time_ms + position_ms);
}

}  // namespace live
}  // namespace orvex
