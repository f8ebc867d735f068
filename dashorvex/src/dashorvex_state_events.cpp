// The state machine's moments, told to the application on the thread that
// processed the event, with the state lock held.

#include "dashorvex/dashorvex.h"
#include "dashorvex/internal.h"
#include "dashorvex/state_listener.h"
#include "platform/log.h"

namespace orvex {

void DStateEventListener::OnPrepareDone() {
  LOG_ENTER;
  // In prebuffer mode the prepare task reports the source preparation itself.
  if (ctx_.prebuffer_mode()) return;
  if (ctx_.listener()) ctx_.listener()->OnPrepareDone(true, ctx_.userdata());
}

void DStateEventListener::OnActive() { LOG_ENTER; }

void DStateEventListener::OnChangeSourceDone() {
  LOG_ENTER;
  if (ctx_.listener()) ctx_.listener()->OnChangeSourceDone(true, ctx_.userdata());
}

void DStateEventListener::OnStateChangedToPlaying() {
  LOG_ENTER;
  if (ctx_.MarkFirstPlaying()) {
    LOG_INFO("resume case reconfigure mq");
  }
  if (ctx_.listener()) ctx_.listener()->OnStateChangedToPlaying(ctx_.userdata());
}

}  // namespace orvex
