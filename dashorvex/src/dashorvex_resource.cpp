#include "dashorvex/dashorvex.h"
#include "dashorvex/internal.h"
#include "platform/log.h"

namespace orvex {

void DashPlayer::ResourceConflictedTask_() {
  LOG_ENTER;
  uint64_t position = 0;
  GetPlayingTime(&position);
  if (trackrenderer_) trackrenderer_->Stop();
  if (feeder_) feeder_->Stop();
  if (tracksource_) tracksource_->Pause();
  if (!eventlistener_ || stream_->stop_called) return;
  // Told ahead of waiting reports; the source then restarts from where
  // playback was when the resources went.
  messages_.PostPriority(dmsg::MakeResourceConflict(eventlistener_, userdata_, [this, position] {
    if (tracksource_) tracksource_->Seek(position, 1.0);
  }));
  LOG_LEAVE;
}

// Rebuilding the renderer after a conflict is not part of this build.
bool DashPlayer::RestoreTrackRenderer_() {
  LOG_ENTER;
  if (tasks_.IsRunning(TaskId::kResourceConflict)) {
    LOG_ERROR("Resource conflicted thread inprogress...");
    tasks_.Wait(TaskId::kResourceConflict);
  }
  LOG_ERROR("Restore track-renderer after resource conflict is not supported");
  return false;
}

bool DashPlayer::Suspend() {
  LOG_ERROR("Suspend is not supported");
  return false;
}

bool DashPlayer::Restore(State target_state) {
  LOG_ERROR("Restore is not supported, state[%d]", static_cast<int>(target_state));
  return false;
}

bool DashPlayer::GetMemento(PlayerMemento* memento) {
  LOG_ERROR("GetMemento is not supported");
  return false;
}

}  // namespace orvex
