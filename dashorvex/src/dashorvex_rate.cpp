// Playback rate: the renderer's own speeds, seeks at a rate, and the start
// and stop of trick play.

#include <cmath>

#include "dashorvex/dashorvex.h"
#include "platform/log.h"

namespace orvex {

namespace {

// Both bounds exclusive and single precision, as for the seek: the rates the
// renderer is asked to play itself.
bool IsRendererRate(double rate) { return rate > 0.4f && rate < 2.1f; }

// Faster than the renderer plays, or backwards: made by trick play.
bool IsTrickRate(double rate) { return rate > 2.0 || rate < 0.0; }

// NaN and the infinities are no speed at all, like zero.
bool IsUsableRate(double rate) { return std::isfinite(rate) && std::fabs(rate) >= 0.0001; }

}  // namespace

bool DashPlayer::SetPlaybackRate(const double rate, ErrorType* error) {
  DASHORVEX_CALL_SCOPE(false);
  LOG_ENTER;
  bool ret = false;
  if (rate >= 0.01 && rate <= 2.01) {
    ret = SetPlaybackRate(rate);
  } else if (tracksource_ && tracksource_->GetTrickPlayMode() == 2) {
    ret = SetPlaybackRateBySeek(rate);
  } else {
    ret = SetPlaybackRate(rate);
  }
  if (error) *error = last_rate_error_;
  return ret;
}

bool DashPlayer::SetPlaybackRate(const double rate) {
  DASHORVEX_CALL_SCOPE(false);
  LOG_ENTER;
  last_rate_error_ = ErrorType::kNone;
  if (RefusedInStateCallback_("SetPlaybackRate")) {
    last_rate_error_ = ErrorType::kInvalidState;
    return false;
  }
  DStream& stream = *stream_;
  const bool capable = trackrenderer_ && trackrenderer_->rate_change_capable;
  const State state = GetState();
  if (state == State::kNone || state == State::kIdle || prebuffer_mode_ || !tracksource_) {
    LOG_ERROR("Not ready to trick play");
    last_rate_error_ = ErrorType::kInvalidState;
    return false;
  }
  if (!IsUsableRate(rate)) {
    LOG_ERROR("Not a valid PlaybackRate[%f]", rate);
    last_rate_error_ = ErrorType::kInvalidParameter;
    return false;
  }
  if (std::fabs(rate) > 2) {
    const ErrorType refused = tracksource_->SetPlaybackRate(rate);
    if (refused != ErrorType::kNone) {
      LOG_ERROR("Not a valid PlaybackRate");
      last_rate_error_ = refused;
      return false;
    }
  }
  if (rate == stream.rate) return true;

  StopTrickPlay_();
  // The rate change completes like a seek; the application asked for a rate,
  // not a seek, and hears nothing of it.
  stream.suppress_seek_done = true;
  const uint64_t time_ms = RendererPlayingTime_();
  if (capable && IsRendererRate(rate)) {
    if (!trackrenderer_->SetPlaybackRate(rate, false)) {
      // Nothing will complete: the next seek must be reported again.
      stream.suppress_seek_done = false;
      LOG_ERROR("Not a valid PlaybackRate[%f]: the renderer cannot play it", rate);
      last_rate_error_ = ErrorType::kInvalidParameter;
      return false;
    }
  } else if (!Seek_(time_ms, rate)) {
    stream.suppress_seek_done = false;
    LOG_ERROR("Seek Failed");
    return false;
  }
  stream.rate = rate;
  if (rate > 1.0) latency_->WatchLiveEdge();
  LOG_LEAVE;
  return true;
}

bool DashPlayer::SetPlaybackRateBySeek(const double rate) {
  DASHORVEX_CALL_SCOPE(false);
  DStream& stream = *stream_;
  LOG_DEBUG("rate [%lf]  current [%lf]", rate, stream.rate.load());
  last_rate_error_ = ErrorType::kNone;
  if (RefusedInStateCallback_("SetPlaybackRateBySeek")) {
    last_rate_error_ = ErrorType::kInvalidState;
    return false;
  }
  if (!IsUsableRate(rate)) {
    LOG_ERROR("Not a valid PlaybackRate[%f]", rate);
    last_rate_error_ = ErrorType::kInvalidParameter;
    return false;
  }
  const State state = GetState();
  if (state == State::kNone || state == State::kIdle || !tracksource_) {
    LOG_ERROR("Not ready to trick play");
    last_rate_error_ = ErrorType::kInvalidState;
    return false;
  }
  const ErrorType refused = tracksource_->SetPlaybackRate(rate);
  if (refused != ErrorType::kNone) {
    LOG_ERROR("Not a valid PlaybackRate");
    last_rate_error_ = refused;
    return false;
  }
  const double current = stream.rate;
  if (rate == current) return true;

  if (IsTrickRate(current) && IsTrickRate(rate) && !stream.trickplay_stopped) {
    // The running task reads the rate at every step.
    LOG_DEBUG("Trickplay task is already running, just upate current playback rate");
    stream.rate = rate;
    return true;
  }

  if (IsTrickRate(rate)) {
    // A task that ended by itself may still be in its clean-up.
    tasks_.Wait(TaskId::kTrickPlay);
    Pause_(false);
    // The application keeps seeing playing while the task seeks.
    if (state == State::kPlaying) state_manager_.SetPlaying(true);
    stream.rate = rate;
    stream.trickplay_stopped = false;
    DashPlayer* player = this;
    if (!StartTask_(TaskId::kTrickPlay, "TrickPlayTask_", [player] { player->TrickPlayTask_(); })) {
      // Back to where the call began: normal speed, not held.
      stream.trickplay_stopped = true;
      stream.rate = 1.0;
      Resume_(false);
      if (state == State::kPlaying) state_manager_.SetPlaying(false);
      last_rate_error_ = ErrorType::kInvalidState;
      return false;
    }
    return true;
  }

  if (rate == 1.0 || rate == 2.0) {
    StopTrickPlay_();
    stream.suppress_seek_done = true;
    const uint64_t time_ms = RendererPlayingTime_();
    if (!Seek_(time_ms, rate)) {
      stream.suppress_seek_done = false;
      LOG_ERROR("Seek Failed");
      return false;
    }
    stream.rate = rate;
    if (rate > 1.0) latency_->WatchLiveEdge();
  }
  LOG_LEAVE;
  return true;
}

bool DashPlayer::StopTrickPlay_() {
  DStream& stream = *stream_;
  const bool was_running = !stream.trickplay_stopped.exchange(true);
  if (was_running) WakeTrickPlay_();
  // Also collects a task that ended by itself.
  tasks_.Wait(TaskId::kTrickPlay);
  if (was_running) LOG_DEBUG("STOP Trick play task");
  return was_running;
}

void DashPlayer::WakeTrickPlay_() { stream_->seek_completions.Wake(); }

}  // namespace orvex
