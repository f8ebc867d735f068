// The state machine's moments, told to the application on the thread that
// processed the event, with the state lock held.

#include "dashorvex/dashorvex.h"
#include "dashorvex/internal.h"
#include "dashorvex/state_listener.h"
#include "platform/log.h"

namespace orvex {

void DashPlayer::StateEventListener::OnPrepareDone() {
  LOG_ENTER;
  // In prebuffer mode the prepare task reports the source preparation itself.
  if (handler_->prebuffer_mode_) return;
  if (handler_->eventlistener_)
    handler_->eventlistener_->OnPrepareDone(true, handler_->userdata_);
}

void DashPlayer::StateEventListener::OnActive() { LOG_ENTER; }

void DashPlayer::StateEventListener::OnChangeSourceDone() {
  LOG_ENTER;
  if (handler_->eventlistener_)
    handler_->eventlistener_->OnChangeSourceDone(true, handler_->userdata_);
}

void DashPlayer::StateEventListener::OnStateChangedToPlaying() {
  LOG_ENTER;
  int first = 0;
  if (handler_->resume_reconfig_state_.compare_exchange_strong(first, 1)) {
    LOG_INFO("resume case reconfigure mq");
  }
  if (handler_->eventlistener_) handler_->eventlistener_->OnStateChangedToPlaying(handler_->userdata_);
}

}  // namespace orvex
