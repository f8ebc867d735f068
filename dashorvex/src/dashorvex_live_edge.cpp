// Live rules around the live edge: a faster rate returns to normal there,
// and the catch-up leaves alone a stream the application moved back in
// time until it returns to live.

#include <string>

#include "dashorvex/dashorvex.h"
#include "dashorvex/latency_control.h"
#include "dashorvex/latency_manager.h"
#include "platform/log.h"

namespace orvex {

namespace {

// The fastest rate the renderer plays itself; faster is trick play.
constexpr double kMaxRendererRate = 2.0;
// A seek that lands this close to the live edge (or past it) is a return to
// live, not a step back in time.
constexpr int64_t kAtLiveToleranceMs = 1000;

}  // namespace

void DLatencyControl::WatchLiveEdge() {
  if (!tracksource_ || !tracksource_->GetLiveStatus()) return;
  {
    std::lock_guard<std::mutex> lock(latency_monitor_mutex_);
    if (live_edge_watch_) return;
    live_edge_watch_ = true;
  }
  LOG_INFO("rate %.2f on live: watching for the live edge", stream_->rate.load());
  StartLatencyMonitor_();
}

void DLatencyControl::CheckLiveEdge_() {
  DStream& stream = *stream_;
  // Only the application's faster rates: trick play seeks on its own, and a
  // catch-up aims below the edge on purpose and ends by its rules.
  auto watched = [&stream](double rate) {
    return rate > 1.0 && rate <= kMaxRendererRate && !stream.stop_called;
  };
  const double rate = stream.rate;
  if (!watched(rate)) {
    // Read again under the lock: a new rate is stored before its watch is
    // asked for, so it is either seen here or finds the watch ended.
    std::lock_guard<std::mutex> lock(latency_monitor_mutex_);
    if (!watched(stream.rate)) live_edge_watch_ = false;
    return;
  }
  if (low_latency_enabled_ && ll_.state_ == kCTU_Catching) return;
  uint64_t playing_ms = 0;
  if (stream.seek_position_ms != -1 || !GetPlayingTime(&playing_ms)) return;
  int64_t begin_ms = 0;
  int64_t edge_ms = 0;
  if (!dinternal::ParseLiveWindow(tracksource_->GetStreamingProperty("GET_LIVE_DURATION"),
                                  &begin_ms, &edge_ms) ||
      static_cast<int64_t>(playing_ms) < edge_ms) {
    return;
  }
  // Faster than the clock at the edge is waiting for media that does not
  // exist yet: frames would arrive later each second.
  LOG_INFO("live edge %lld ms reached at rate %.2f: back to normal playback rate",
           static_cast<long long>(edge_ms), rate);
  if (!SetPlaybackRate(1.0)) LOG_ERROR("cannot return to normal playback rate at the live edge");
}

void DashPlayer::NoteApplicationSeek_(uint64_t position_ms) {
  if (!tracksource_ || !tracksource_->GetLiveStatus()) return;
  int64_t begin_ms = 0;
  int64_t edge_ms = 0;
  if (!dinternal::ParseLiveWindow(tracksource_->GetStreamingProperty("GET_LIVE_DURATION"),
                                  &begin_ms, &edge_ms)) {
    return;
  }
  const bool behind = static_cast<int64_t>(position_ms) + kAtLiveToleranceMs < edge_ms;
  DStream& stream = *stream_;
  if (stream.catch_up_held.exchange(behind) == behind) return;
  // Catching up would undo the application's step back within seconds.
  if (behind) {
    LOG_INFO("seek to %llu ms, behind the live edge %lld ms: catch-up held until a seek to live",
             static_cast<unsigned long long>(position_ms), static_cast<long long>(edge_ms));
  } else {
    LOG_INFO("seek to %llu ms at the live edge: catch-up resumes",
             static_cast<unsigned long long>(position_ms));
  }
}

}  // namespace orvex
