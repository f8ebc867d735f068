#include "dashorvex/pause_control.h"

#include <utility>

#include "platform/log.h"

namespace orvex {

void DPauseControl::Reset() {
  MutexLock lock(mutex_);
  mask_.reset();
  mask_.set(kApplication);
}

bool DPauseControl::Pause(Reason reason, const Check& check, devent::Operation renderer_pause) {
  MutexLock lock(mutex_);
  if (check && !check()) return false;
  mask_.set(reason);
  LOG_ERROR("Pause mask is [%s]", mask_.to_string().c_str());
  if (reason == kApplication || state_.GetState() == State::kPlaying) {
    return state_.ProcessEvent(devent::Pause(std::move(renderer_pause)));
  }
  return true;
}

bool DPauseControl::Resume(Reason reason, const Check& check, devent::Operation renderer_resume) {
  MutexLock lock(mutex_);
  if (check && !check()) return false;
  mask_.reset(reason);
  LOG_ERROR("Pause mask is [%s]", mask_.to_string().c_str());
  if (mask_.any()) {
    // Not after Stop or before prepare: nothing would ever resume it.
    if (reason != kApplication || !IsPlayable(state_.GetState())) return false;
    state_.SetPlaying(true);
    return true;
  }
  return state_.ProcessEvent(devent::Resume(std::move(renderer_resume)));
}

bool DPauseControl::StartHeldInternally() {
  MutexLock lock(mutex_);
  mask_.reset(kApplication);
  // Only a prepared player is held back; a stopped or unprepared one goes to
  // the state machine, which refuses.
  if (mask_.test(kInternal) && IsPlayable(state_.GetState())) {
    state_.SetPlaying(true);
    return true;
  }
  return false;
}

bool DPauseControl::IsHeld(Reason reason) const {
  MutexLock lock(mutex_);
  return mask_.test(reason);
}

std::string DPauseControl::Mask() const {
  MutexLock lock(mutex_);
  return mask_.to_string();
}

}  // namespace orvex
