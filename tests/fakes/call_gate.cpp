/*
 * Parks calls of a fake by name until a test releases or interrupts them. One condition variable
 * serves both sides: parked calls wait on it for a release, and tests wait on it for calls to
 * arrive, so each change is announced with notify_all.
 */
#include "fakes/call_gate.h"

#include <cstdio>

namespace orvex {
namespace testing {

void CallGate::Block(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  blocked_.insert(name);
}

void CallGate::Release(const std::string& name) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    blocked_.erase(name);
  }
  changed_.notify_all();
}

void CallGate::Interrupt() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    blocked_.clear();
    ++interrupts_;
  }
  changed_.notify_all();
}

CallGate::Outcome CallGate::Pass(const std::string& name, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!blocked_.count(name)) return Outcome::kPassed;
  // Interrupt also empties blocked_, so a missing name cannot tell it from Release. Comparing the
  // counter with this snapshot does: 0 before and 1 after means interrupted.
  const unsigned interrupts = interrupts_;
  ++waiting_;
  // Wakes WaitForWaiting, which watches waiting_.
  changed_.notify_all();
  const bool woke = changed_.wait_for(
      lock, limit, [&] { return interrupts_ != interrupts || !blocked_.count(name); });
  --waiting_;
  changed_.notify_all();
  if (!woke) {
    std::fprintf(stderr, "fake: blocked call %s never released\n", name.c_str());
    return Outcome::kTimedOut;
  }
  return interrupts_ != interrupts ? Outcome::kInterrupted : Outcome::kReleased;
}

bool CallGate::IsBlocked(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return blocked_.count(name) > 0;
}

int CallGate::Waiting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiting_;
}

bool CallGate::WaitForWaiting(int count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return waiting_ >= count; });
}

}  // namespace testing
}  // namespace orvex
