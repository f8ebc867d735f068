#ifndef DASHORVEX_PAUSE_CONTROL_H_
#define DASHORVEX_PAUSE_CONTROL_H_

#include <bitset>
#include <functional>
#include <mutex>
#include <string>

#include "dashorvex/state/devent.h"
#include "dashorvex/state/dstate_manager.h"
#include "platform/thread_annotations.h"

namespace orvex {

// Why the renderer is held: by the application (Pause, or not started yet)
// and internally (buffering, trick play). The renderer plays only when no
// reason is left; while only the internal one holds it, the application
// sees kPlaying.
//
// Owns: the pause mask.
// Threads: the application's (Start, Pause, Resume), the message thread
// (buffering) and the trick-play task.
// Lock: mutex_ protects mask_ and is held across the state event that pauses
// or resumes the renderer, so a pause and a resume cannot overtake each other.
// Lock order: mutex_, then the state manager's lock; never the other way.
class DPauseControl {
 public:
  enum Reason : size_t { kInternal = 0, kApplication = 1 };
  // Runs under the pause lock before the mask changes; false refuses.
  using Check = std::function<bool()>;

  explicit DPauseControl(DStateManager& state) : state_(state) {}
  DPauseControl(const DPauseControl&) = delete;
  DPauseControl& operator=(const DPauseControl&) = delete;

  // A new stream: held by the application until Start, by nothing else.
  void Reset();

  // Sets the reason; the renderer is paused through the state machine for the
  // application, and internally only while playing.
  bool Pause(Reason reason, const Check& check, devent::Operation renderer_pause);
  // Clears the reason; the renderer resumes when no other reason holds it.
  // While the other reason holds, an application resume of a prepared player
  // succeeds and reads kPlaying; an internal one returns false.
  bool Resume(Reason reason, const Check& check, devent::Operation renderer_resume);

  // Start's share: clears the application's reason. True when an internal
  // reason keeps a prepared player held (it reads kPlaying and plays once
  // that reason ends); false when Start should go to the state machine.
  bool StartHeldInternally();

  bool IsHeld(Reason reason) const;
  // "<internal bit><application bit>" as logged, e.g. "10".
  std::string Mask() const;

  // Ready, Playing or Paused: where a held-back start or resume can go on.
  static bool IsPlayable(State state) {
    return state == State::kReady || state == State::kPlaying || state == State::kPaused;
  }

 private:
  DStateManager& state_;
  mutable Mutex mutex_;
  std::bitset<2> mask_ GUARDED_BY(mutex_){1u << kApplication};
};

}  // namespace orvex

#endif  // DASHORVEX_PAUSE_CONTROL_H_
