#ifndef TRACKSOURCE_SRC_LIVE_LIVE_WINDOW_H_
#define TRACKSOURCE_SRC_LIVE_LIVE_WINDOW_H_

// The availability window of a dynamic manifest at a given server time, in
// presentation time (ms since availabilityStartTime, the origin of the
// stream's timeline). Pure.

#include <cstdint>

#include "mpd/mpd_model.h"

namespace orvex {
namespace live {

struct LiveWindow {
  bool valid = false;
  int64_t start_ms = 0;  // earliest presentation time still available
  // Latest presentation time whose segment is complete and available at
  // `now`, availabilityTimeOffset included (segments ending after it are not
  // yet fetchable, or only as chunks under low latency).
  int64_t end_ms = 0;
  // Where playback should start or rejoin: end_ms minus the presentation
  // delay (ServiceDescription target latency, else suggestedPresentationDelay,
  // else 3 * the segment duration (max_segment_ms, else maxSegmentDuration),
  // else minBufferTime), clamped into the window. When availabilityTimeOffset
  // puts end_ms ahead of the clock, the delay counts from the clock instead,
  // since latency is measured from it.
  int64_t live_edge_ms = 0;
  int64_t presentation_delay_ms = 0;
};

// `availability_time_offset_s`: of the representation played (the sum the
// standard prescribes; 0 when absent; infinite means any segment of the
// period is available at once).
// Invalid for a static manifest, without availabilityStartTime, or before
// the stream began. A known end (mediaPresentationDuration) caps end_ms.
LiveWindow ComputeLiveWindow(const mpd::Mpd& mpd, int64_t server_now_ms,
                             double availability_time_offset_s, int64_t max_segment_ms);

// Latency of a position: server time minus (availability start + position);
// -1 without an availabilityStartTime.
int64_t LatencyMs(const mpd::Mpd& mpd, int64_t server_now_ms, int64_t position_ms);

}  // namespace live
}  // namespace orvex

#endif  // TRACKSOURCE_SRC_LIVE_LIVE_WINDOW_H_
