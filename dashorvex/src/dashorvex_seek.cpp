// Pause and resume under the pause mask, seek with its clamps, seek to live.

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <system_error>
#include <thread>

#include "dashorvex/dashorvex.h"
#include "dashorvex/internal.h"
#include "dashorvex/thread_name.h"
#include "orvexcore/track_util.h"
#include "platform/log.h"

namespace orvex {

namespace {

// Both bounds exclusive and single precision: the renderer seeks without a
// mute only for rates it plays itself.
bool IsNormalRate(double rate) { return rate > 0.4f && rate < 2.1f; }

// Margin kept from the end of on-demand content when a seek is clamped.
constexpr uint64_t kEndMarginMs = 2000;
// A seek onto the left edge of a live window lands this far inside it.
constexpr uint64_t kLiveLeftMarginMs = 5000;

}  // namespace

uint64_t GetLivePositionWithinBoundary(const char* window, uint64_t time_ms) {
  if (!window) return time_ms;
  const uint64_t begin = static_cast<uint64_t>(std::strtoll(window, nullptr, 10));
  const char* bar = std::strchr(window, '|');
  const uint64_t end = bar ? static_cast<uint64_t>(std::strtoll(bar + 1, nullptr, 10)) : 0;
  LOG_INFO("the begin is [%lld], end is [%lld];time_milisecond[%lld]",
           static_cast<long long>(begin), static_cast<long long>(end),
           static_cast<long long>(time_ms));
  uint64_t position = time_ms;
  if (end < time_ms) {
    position = end;
    LOG_INFO("the set postion is beyond the right range! adjust to [%lld]",
             static_cast<long long>(position));
  }
  if (begin >= time_ms) {
    position = begin + kLiveLeftMarginMs;
    LOG_INFO("the set postion is beyond the left range! adjust to [%lld]",
             static_cast<long long>(position));
  }
  return position;
}

bool DashPlayer::Pause() {
  DASHORVEX_CALL_SCOPE(false);
  LOG_ENTER;
  if (RefusedInStateCallback_("Pause")) return false;
  return Pause_(true);
}

bool DashPlayer::Resume() {
  DASHORVEX_CALL_SCOPE(false);
  LOG_ENTER;
  if (RefusedInStateCallback_("Resume")) return false;
  if (trackrenderer_ &&
      trackrenderer_->GetState() == TrackRendererAdapter::kStateResourceConflicted) {
    if (!RestoreTrackRenderer_()) return false;
  }
  const bool ret = Resume_(true);
  LOG_LEAVE;
  return ret;
}

bool DashPlayer::Pause_(bool user_request) {
  LOG_ENTER;
  DStream& stream = *stream_;
  // Trick play ends before the pause lock is taken: its clean-up resumes
  // internally, which needs that lock.
  if (user_request && StopTrickPlay_()) stream.suppress_seek_done = true;
  auto source_pause = [this, user_request, &stream] {
    if (user_request || !stream.source_stopped_sending) return true;
    LOG_ERROR("set stop received from trakcsource so pausing source also ");
    if (!tracksource_ || !tracksource_->Pause()) {
      LOG_ERROR("source pause failed, returning");
      return false;
    }
    return true;
  };
  const bool ret = pause_.Pause(
      user_request ? DPauseControl::kApplication : DPauseControl::kInternal, source_pause,
      [this]() -> bool { return trackrenderer_ && trackrenderer_->Pause(); });
  LOG_LEAVE;
  return ret;
}

bool DashPlayer::Resume_(bool user_request) {
  LOG_ENTER;
  DStream& stream = *stream_;
  auto source_resume = [this, user_request, &stream] {
    if (user_request || !stream.source_stopped_sending) return true;
    LOG_ERROR("set stop received from trakcsource so resume source also ");
    if (!tracksource_ || !tracksource_->Resume()) {
      LOG_ERROR("source resume failed, returning");
      return false;
    }
    return true;
  };
  const bool ret = pause_.Resume(
      user_request ? DPauseControl::kApplication : DPauseControl::kInternal, source_resume,
      [this]() -> bool { return trackrenderer_ && trackrenderer_->Resume(); });
  LOG_LEAVE;
  return ret;
}

bool DashPlayer::Seek(const uint64_t time_millisecond) {
  DASHORVEX_CALL_SCOPE(false);
  LOG_ENTER;
  if (RefusedInStateCallback_("Seek")) return false;
  DStream& stream = *stream_;
  const State state = GetState();
  if (state == State::kNone || state == State::kIdle) {
    // A stopped stream has nothing left to start (the next one would).
    if (state == State::kIdle && stream.stop_called) {
      LOG_ERROR("Seek Failed: the player is stopped");
      return false;
    }
    track_state_.SetProperty("RESUME_TIME", std::to_string(time_millisecond));
    return true;
  }
  if (!tracksource_) {
    LOG_ERROR("Seek Failed");
    return false;
  }
  if (!tracksource_->GetLiveStatus()) {
    int64_t duration = 0;
    tracksource_->GetDuration(&duration);
    const int64_t position = static_cast<int64_t>(time_millisecond);
    if (position < 0 || position > duration) {
      LOG_ERROR("Seek Failed Invalid Seek point[%lld]", static_cast<long long>(position));
      return false;
    }
  }
  // Before the seek: the catch-up must not see the new position unheld.
  const bool catch_up_held = stream.catch_up_held;
  NoteApplicationSeek_(time_millisecond);
  if (!Seek_(time_millisecond, 1.0)) {
    stream.catch_up_held = catch_up_held;
    LOG_ERROR("Seek Failed");
    return false;
  }
  // Report the requested position rather than the clamped target, unless
  // the seek has completed meanwhile.
  int64_t pending = stream.seek_position_ms;
  while (pending != -1 && !stream.seek_position_ms.compare_exchange_weak(
                              pending, static_cast<int64_t>(time_millisecond))) {
  }
  LOG_LEAVE;
  return true;
}

bool DashPlayer::Seek_(uint64_t time_ms, double rate) {
  LOG_INFO("seek to pos: %llums", static_cast<unsigned long long>(time_ms));
  if (!tracksource_) return false;
  int dvb_dash = 0;
  if (!dinternal::ParseDecimal(tracksource_->GetStreamingProperty("IS_DVB_DASH"), &dvb_dash)) {
    dvb_dash = 0;  // an unreadable answer counts as not DVB-DASH
  }
  const bool live = tracksource_->GetLiveStatus();
  uint64_t target = time_ms;
  if (live && dvb_dash != 0) {
    const std::string window = tracksource_->GetStreamingProperty("GET_LIVE_DURATION");
    if (!window.empty() && window.find('|') != std::string::npos) {
      target = GetLivePositionWithinBoundary(window.c_str(), time_ms);
    }
  } else if (!tracksource_->IsValidSeekPosition(time_ms)) {
    LOG_ERROR("Invalid seek position [%lld]", static_cast<long long>(time_ms));
    return false;
  }
  int64_t duration = 0;
  if (!live && tracksource_->GetDuration(&duration)) {
    target = track_util::GetPositionWithinBoundary(duration, time_ms, kEndMarginMs);
  }

  // Completions counted when the operation starts: the machine only runs it
  // once the previous seek has completed, so any later count is this seek's.
  DStream& stream = *stream_;
  uint64_t completions_at_start = 0;
  const bool handled = state_manager_.ProcessEvent(
      devent::Seek([this, target, rate, &completions_at_start, &stream]() -> bool {
        completions_at_start = stream.seek_completions.Count();
        return SeekOperation_(target, rate);
      }));
  if (!handled) return false;
  stream.seek_position_ms = static_cast<int64_t>(target);
  if (stream.seek_completions.Count() != completions_at_start) {
    // The renderer finished before the machine marked the seek as started;
    // without this the seek flag would stay set and refuse every later seek.
    state_manager_.SetSeeking(false);
    stream.seek_position_ms = -1;
  }
  return true;
}

bool DashPlayer::SeekOperation_(uint64_t target, double rate) {
  const DStream& stream = *stream_;
  if (!prebuffer_mode_ && feeder_) feeder_->Stop();
  // The flush drops everything queued: from here on only what arrives for
  // the target counts as given to the renderer.
  if (feeder_) feeder_->RestartReceivedEnd(static_cast<int64_t>(target));
  if (stream.stop_called) return true;
  if (!prebuffer_mode_) {
    if (!trackrenderer_) return false;
    const bool sought = IsNormalRate(rate) ? trackrenderer_->Seek(target, rate, false)
                                           : trackrenderer_->Seek(target, rate);
    if (!sought) return false;
  }
  tracksource_->Pause();
  if (stream.stop_called) return true;
  if (!tracksource_->Seek(target, std::fabs(rate) > 2 ? rate : 1.0)) return false;
  if (!prebuffer_mode_ && feeder_) feeder_->Start(trackrenderer_.get(), GetTrackTypes());
  tracksource_->Resume();
  return true;
}

bool DashPlayer::SeekToLive_(uint64_t time_ms) {
  // Paused too: the source has left the old position behind (it fell out
  // of the time-shift window), so the renderer must follow it or it plays
  // on from media that no longer comes. The seek keeps the pause.
  return seek_to_live_.Request(
      [this] {
        const State state = GetState();
        return state == State::kPlaying || state == State::kPaused;
      },
      [this, time_ms] { return Seek(time_ms); });
}

}  // namespace orvex
