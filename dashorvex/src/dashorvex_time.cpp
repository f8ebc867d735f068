// Playing time, duration and stop position.

#include <cstdint>

#include "dashorvex/dashorvex.h"
#include "dashorvex/latency_manager.h"
#include "platform/log.h"

namespace orvex {

namespace {
// How close to the source's stop position the playing time counts as there.
constexpr uint64_t kStopReachMarginMs = 500;
}  // namespace

bool DashPlayer::GetPlayingTime(uint64_t* time_in_milliseconds) {
  DASHORVEX_CALL_SCOPE(false);
  if (!time_in_milliseconds) {
    LOG_ERROR("null time pointer");
    return false;
  }
  const State state = GetState();
  if (state < State::kReady || !tracksource_) {
    LOG_DEBUG("Wrong state, we aren't started yet");
    *time_in_milliseconds = 0;
    if (tracksource_) tracksource_->UpdatePlayingTime(0);
    return false;
  }
  DStream& stream = *stream_;
  const int64_t seek_target = stream.seek_position_ms;
  if (seek_target != -1) {
    *time_in_milliseconds = static_cast<uint64_t>(seek_target);
    tracksource_->UpdatePlayingTime(*time_in_milliseconds);
    return true;
  }
  uint64_t time_ms = 0;
  bool ret = trackrenderer_ && trackrenderer_->GetPlayingTime(&time_ms);
  if (tracksource_->NeedPlayingTimeConversion()) {
    uint64_t converted = 0;
    ret = tracksource_->ConvertPlayingTime(time_ms, &converted);
    time_ms = converted;
  }
  time_ms = WithinReceivedMedia_(time_ms);
  if (stream.source_stopped_sending) {
    const uint64_t stop_ms = stream.source_stop_position_ms;
    // Saturated: a stop position inside the margin must not wrap around.
    const uint64_t threshold = stop_ms > kStopReachMarginMs ? stop_ms - kStopReachMarginMs : 0;
    // The exchange lets only one of several concurrent callers report.
    if (time_ms >= threshold && stream.source_stopped_sending.exchange(false)) {
      if (application_.listener()) {
        application_.listener()->OnStopReachEvent(true, application_.userdata());
        LOG_ERROR("STOP REACH EVENT SENT As stop position =%lld and current time = %lld",
                  static_cast<long long>(stop_ms), static_cast<long long>(time_ms));
      } else {
        LOG_ERROR("No event listener registered");
      }
    }
  }
  *time_in_milliseconds = time_ms;
  tracksource_->UpdatePlayingTime(time_ms);
  return ret;
}

uint64_t DashPlayer::WithinReceivedMedia_(uint64_t time_ms) const {
  // The renderer's clock can run on through a stall (after a flushing rate
  // change it has no last frame to stop at): the position never passes the
  // media handed to it.
  const int64_t received_end_ms = feeder_ ? feeder_->ReceivedEndMs() : -1;
  if (received_end_ms >= 0 && time_ms > static_cast<uint64_t>(received_end_ms)) {
    return static_cast<uint64_t>(received_end_ms);
  }
  return time_ms;
}

bool DashPlayer::GetDuration(int64_t* duration_in_milliseconds) {
  DASHORVEX_CALL_SCOPE(false);
  if (!duration_in_milliseconds) {
    LOG_ERROR("null duration pointer");
    return false;
  }
  if (GetState() >= State::kTrackSourceReady && tracksource_) {
    if (!tracksource_->GetLiveStatus()) return tracksource_->GetDuration(duration_in_milliseconds);
    // Live: where the available window ends (the live edge). Positions count
    // from the stream's start, so every seekable one lies in [0, duration];
    // the window's begin is in "GET_LIVE_DURATION".
    int64_t begin_ms = 0;
    int64_t end_ms = 0;
    if (!dinternal::ParseLiveWindow(tracksource_->GetStreamingProperty("GET_LIVE_DURATION"),
                                    &begin_ms, &end_ms)) {
      LOG_DEBUG("live window not known yet");
      return false;
    }
    *duration_in_milliseconds = end_ms;
    return true;
  }
  LOG_ERROR("Wrong state, we aren't ready yet");
  *duration_in_milliseconds = 0;
  return true;
}

void DashPlayer::SetStopPosition(const uint64_t time_millisecond) {
  DASHORVEX_CALL_SCOPE();
  LOG_ENTER;
  if (GetState() < State::kTrackSourceReady || !tracksource_) {
    LOG_ERROR("Wrong state, we aren't ready yet");
    return;
  }
  tracksource_->SetStopPosition(time_millisecond);
  LOG_LEAVE;
}

}  // namespace orvex
