#ifndef DASHORVEX_STATE_LISTENER_H_
#define DASHORVEX_STATE_LISTENER_H_

#include "dashorvex/dashorvex.h"
#include "dashorvex/state/dstate_manager.h"

namespace orvex {

// Hears the state machine's moments and calls the application directly, on
// the thread that processed the event and with the state lock held.
class DashPlayer::StateEventListener : public DStateManager::DEventListener {
 public:
  explicit StateEventListener(DashPlayer* handler) : handler_(handler) {}
  ~StateEventListener() override = default;
  StateEventListener(const StateEventListener&) = delete;
  StateEventListener& operator=(const StateEventListener&) = delete;

  void OnPrepareDone() override;
  void OnActive() override;
  void OnChangeSourceDone() override;
  void OnStateChangedToPlaying() override;

 private:
  DashPlayer* const handler_;
};

}  // namespace orvex

#endif  // DASHORVEX_STATE_LISTENER_H_
