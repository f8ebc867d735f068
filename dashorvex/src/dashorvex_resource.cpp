// Resource conflict (the renderer lost its decoder and display), suspend,
// restore and the memento an application keeps to carry on later.

#include <boost/any.hpp>

#include <chrono>
#include <future>
#include <memory>

#include "dashorvex/dashorvex.h"
#include "dashorvex/internal.h"
#include "orvexcore/track_util.h"
#include "platform/log.h"

namespace orvex {

namespace {

using Attr = TrackRendererAdapter::Attribute;

// How long a restore waits for the source's rewind after a conflict: the
// rewind runs once the application's OnResourceConflicted returned.
constexpr std::chrono::seconds kRewindWait{5};

}  // namespace

void DashPlayer::ResourceConflictedTask_() {
  LOG_ENTER;
  DStream& stream = *stream_;
  uint64_t position = 0;
  GetPlayingTime(&position);
  stream.conflict_position_ms = static_cast<int64_t>(position);
  if (trackrenderer_) trackrenderer_->Stop();
  if (feeder_) feeder_->Stop();
  if (tracksource_) tracksource_->Pause();
  if (!application_.listener() || stream.stop_called) return;
  // The restore waits for the rewind; a message dropped unexecuted breaks
  // the promise, which ends that wait too.
  auto rewound = std::make_shared<std::promise<void>>();
  stream.SetConflictRewind(rewound->get_future().share());
  // Told ahead of waiting reports; the source then restarts from where
  // playback was when the resources went.
  messages_.PostPriority(
      dmsg::MakeResourceConflict(application_.listener(), application_.userdata(), [this, position, rewound] {
        if (tracksource_) tracksource_->Seek(position, 1.0);
        rewound->set_value();
      }));
  LOG_LEAVE;
}

void DashPlayer::WaitForConflictRewind_() {
  std::shared_future<void> rewind = stream_->ConflictRewind();
  if (!rewind.valid()) return;
  if (messages_.OnLoopThread()) {
    // Called from the application's OnResourceConflicted: the rewind follows
    // once that callback returns.
    LOG_WARN("restore before the source was rewound: it rewinds right after");
    return;
  }
  if (rewind.wait_for(kRewindWait) != std::future_status::ready) {
    LOG_ERROR("source rewind after the conflict did not happen within %lld s",
              static_cast<long long>(kRewindWait.count()));
  }
}

bool DashPlayer::RestoreOperation_() {
  LOG_INFO("resource was conflicted. so should make trackrenderer!!");
  if (!trackrenderer_ || !tracksource_ || !feeder_) return false;
  UpdateTrackInfo_();
  std::vector<Track> active;
  if (!track_util::GetActiveTrackList(track_state_.Tracks(), active)) return false;
  const int64_t position = stream_->conflict_position_ms;
  if (position > 0) {
    // The rebuilt renderer's timeline starts where the source was rewound.
    trackrenderer_->SetAttribute(Attr::kStartTime, boost::any(static_cast<uint64_t>(position)));
  }
  if (!trackrenderer_->SetTrack(active)) {
    LOG_ERROR("renderer refused the tracks");
    return false;
  }
  std::vector<TrackType> types = GetTrackTypes();
  if (types.empty()) return false;
  feeder_->Start(trackrenderer_.get(), types);
  if (!tracksource_->Resume()) {
    LOG_ERROR("failed to resume tracksource.");
    StopDataPathForRetry_(position);
    return false;
  }
  if (!trackrenderer_->Prepare()) {
    StopDataPathForRetry_(position);
    return false;
  }
  return true;
}

// A rebuild that failed leaves the data path as the conflict did: nothing
// fed, the source paused at the conflict's position, so that a later
// Restore starts from the same place.
void DashPlayer::StopDataPathForRetry_(int64_t position) {
  LOG_ERROR("renderer rebuild failed: data path stopped again");
  trackrenderer_->Stop();
  feeder_->Stop();
  tracksource_->Pause();
  if (position >= 0) tracksource_->Seek(static_cast<uint64_t>(position), 1.0);
}

bool DashPlayer::RestoreTrackRenderer_() {
  LOG_ENTER;
  if (tasks_.IsRunning(TaskId::kResourceConflict)) {
    LOG_ERROR("Resource conflicted thread inprogress...");
    tasks_.Wait(TaskId::kResourceConflict);
  }
  WaitForConflictRewind_();
  LOG_ERROR("Restore track-renderer after resource conflict.");
  if (!state_manager_.ProcessEvent(devent::Restore([this] { return RestoreOperation_(); }))) {
    return false;
  }
  DStream& stream = *stream_;
  const double rate = stream.rate;
  if (rate != 1.0) {
    // The rebuilt renderer plays at normal speed; the rate is set again from
    // there, which a rate equal to the remembered one would skip.
    stream.rate = 1.0;
    if (!SetPlaybackRate(rate)) return false;
  }
  LOG_LEAVE;
  return true;
}

bool DashPlayer::Suspend() {
  DASHORVEX_CALL_SCOPE(false);
  LOG_ENTER;
  if (RefusedInStateCallback_("Suspend")) return false;
  SetDisplayVisible(false);
  const State state = GetState();
  // Paused for any reason but buffering alone stays as it is; a pause that
  // only buffering holds would end by itself, so the application's is added.
  const bool only_internal = pause_.IsHeld(DPauseControl::kInternal) &&
                             !pause_.IsHeld(DPauseControl::kApplication);
  if (state == State::kReady || (state == State::kPaused && !only_internal)) return true;
  return Pause();
}

bool DashPlayer::Restore(State target_state) {
  DASHORVEX_CALL_SCOPE(false);
  LOG_ENTER;
  if (RefusedInStateCallback_("Restore")) return false;
  // Nothing open, nothing to restore: not a success.
  if (GetState() == State::kNone || !trackrenderer_) {
    LOG_ERROR("Invalid State , current %d", static_cast<int>(GetState()));
    return false;
  }
  if (trackrenderer_->GetState() == TrackRendererAdapter::kStateResourceConflicted) {
    if (!RestoreTrackRenderer_()) {
      LOG_ERROR("RestoreTrackRenderer_ fail!!");
      return false;
    }
  }
  const DStream::ParDar geometry = stream_->VideoParDar();
  if (geometry.reset != 0) {
    uint64_t time_ms = 0;
    GetPlayingTime(&time_ms);
    trackrenderer_->SetVideoParDar(time_ms, geometry.par_num, geometry.par_den, geometry.dar_num,
                                   geometry.dar_den, geometry.reset);
    LOG_DEBUG("setvideoParDar called while Restore");
    LOG_INFO("pts:%llu,par:%u/%u,dar:%u/%u,reset:%d", static_cast<unsigned long long>(time_ms),
             geometry.par_num, geometry.par_den, geometry.dar_num, geometry.dar_den,
             geometry.reset);
  }
  SetDisplayVisible(true);
  LOG_INFO("Restore! state[%d]", static_cast<int>(target_state));
  if (target_state == State::kReady) return GetState() == State::kReady;
  if (target_state == State::kPlaying) Resume();
  LOG_LEAVE;
  return true;
}

bool DashPlayer::GetMemento(PlayerMemento* memento) {
  DASHORVEX_CALL_SCOPE(false);
  if (!memento) return false;
  const State state = GetState();
  if (state == State::kNone) {
    LOG_DEBUG("Invalid State , current %d", static_cast<int>(state));
    return false;
  }
  if (!trackrenderer_) return false;
  State reported = state;
  // Held only by buffering: the application still sees it playing.
  if (state == State::kPaused && pause_.IsHeld(DPauseControl::kInternal) &&
      !pause_.IsHeld(DPauseControl::kApplication)) {
    reported = State::kPlaying;
  }
  memento->state = reported;
  if (static_cast<int>(reported) <= static_cast<int>(State::kTrackSourceReady)) {
    std::string resume = track_state_.Property("RESUME_TIME");
    if (resume.empty()) resume = "0";
    uint64_t time_ms = 0;
    if (!dinternal::ParseDecimal(resume, &time_ms)) {
      LOG_ERROR("RESUME_TIME [%s] is not a number: 0 is kept", resume.c_str());
      time_ms = 0;
    }
    memento->playing_time = time_ms;
  } else {
    uint64_t time_ms = 0;
    GetPlayingTime(&time_ms);
    memento->playing_time = time_ms;
  }
  trackrenderer_->GetDisplayMode(&memento->display_mode);
  trackrenderer_->GetDisplay(&memento->display_type, &memento->display_area);
  memento->buffer_config = track_state_.BufferConfig();
  const std::string live = GetStreamingProperty("IS_LIVE");
  int is_live = 0;
  if (!live.empty() && dinternal::ParseDecimal(live, &is_live)) memento->is_live = is_live != 0;
  memento->current_playback_rate = stream_->rate;
  return true;
}

}  // namespace orvex
