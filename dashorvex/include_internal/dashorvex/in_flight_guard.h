#ifndef DASHORVEX_IN_FLIGHT_GUARD_H_
#define DASHORVEX_IN_FLIGHT_GUARD_H_

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "platform/thread_annotations.h"

namespace orvex {

// Keeps the components alive under the public calls that use them. A call
// holds a Scope for its whole length; Close and Open shut the guard (no new
// call is admitted, and they wait until none is left in flight) before they
// destroy or create the components, and admit calls again afterwards.
//
// Owns: whether calls are admitted, and which threads are inside a call (and
// how deep, for public calls made from inside a public call).
// Threads: every thread that makes a public call (the application's, and the
// player's own when a callback calls back in); Shut and Admit only on the
// thread running Open or Close.
// Lock: mutex_ protects all of it. A leaf lock, held only for the
// bookkeeping: never across a call, a wait on another lock or a component.
class DInFlightGuard {
 public:
  // Admitted or refused; an admitted scope leaves the guard when it goes.
  class Scope {
   public:
    Scope(Scope&& other) noexcept : guard_(other.guard_) { other.guard_ = nullptr; }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    Scope& operator=(Scope&&) = delete;
    ~Scope();
    explicit operator bool() const { return guard_ != nullptr; }

   private:
    friend class DInFlightGuard;
    explicit Scope(DInFlightGuard* guard) : guard_(guard) {}
    DInFlightGuard* guard_;
  };

  DInFlightGuard() = default;
  DInFlightGuard(const DInFlightGuard&) = delete;
  DInFlightGuard& operator=(const DInFlightGuard&) = delete;

  // Refused, with an error line naming `call`, while the guard is shut; a
  // call nested in one this thread is already making is always admitted
  // (whoever shut the guard is waiting for the outer one anyway).
  Scope Enter(const char* call);

  // Refuses new calls, then waits until no call is in flight. False, with an
  // error line and nothing changed, when this thread is itself inside a call:
  // it would wait for itself.
  bool Shut(const char* by);
  void Admit();

  // True when this thread is inside a public call.
  bool InCallOnThisThread() const;

 private:
  void Leave();

  mutable Mutex mutex_;
  CondVar idle_;  // notified when the last call leaves
  bool admitted_ GUARDED_BY(mutex_) = true;
  std::map<std::thread::id, int> depth_ GUARDED_BY(mutex_);  // threads in a call: nesting depth
  // Debug builds: Admit runs on the thread that shut the guard.
  ThreadChecker shut_by_;
};

}  // namespace orvex

#endif  // DASHORVEX_IN_FLIGHT_GUARD_H_
