#ifndef DASHORVEX_STATE_LISTENER_H_
#define DASHORVEX_STATE_LISTENER_H_

#include "dashorvex/listener_context.h"
#include "dashorvex/state/dstate_manager.h"

namespace orvex {

// Hears the state machine's moments and calls the application directly, on
// the thread that processed the event and with the state lock held.
class DStateEventListener : public DStateManager::DEventListener {
 public:
  explicit DStateEventListener(const DListenerContext& context) : ctx_(context) {}
  ~DStateEventListener() override = default;
  DStateEventListener(const DStateEventListener&) = delete;
  DStateEventListener& operator=(const DStateEventListener&) = delete;

  void OnPrepareDone() override;
  void OnActive() override;
  void OnChangeSourceDone() override;
  void OnStateChangedToPlaying() override;

 private:
  const DListenerContext& ctx_;
};

}  // namespace orvex

#endif  // DASHORVEX_STATE_LISTENER_H_
