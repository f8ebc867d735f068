/*
 * Parks an output thread in a loop until its sample may be delivered or must be dropped. The
 * setters change a flag under the one mutex and notify all waiters, which then test every
 * condition again from the top. What `is_current` reads is not guarded here, so a change to it
 * needs a Wake() afterwards.
 */
#include "stream/output_gate.h"

namespace orvex {
namespace stream {

OutputGate::Verdict OutputGate::Wait(uint64_t pts_ms, const std::function<bool()>& is_current,
                                     const std::function<void(uint64_t)>& on_stop_reached) {
  MutexLock lock(mutex_);
  for (;;) {
    if (stopped_ || !is_current()) return Verdict::kDrop;
    const bool beyond_stop = stop_position_ms_ != kNoStopPosition && pts_ms >= stop_position_ms_;
    if (beyond_stop && !stop_reported_) {
      // Set before the lock is released, so a second waiter cannot report the same stop; the
      // position is copied because it may change during the callback.
      stop_reported_ = true;
      const uint64_t position = stop_position_ms_;
      lock.Unlock();
      if (on_stop_reached) on_stop_reached(position);
      lock.Lock();
      continue;
    }
    if (!held_ && !paused_ && !beyond_stop) return Verdict::kDeliver;
    cv_.Wait(lock);
  }
}

void OutputGate::SetHeld(bool held) {
  MutexLock lock(mutex_);
  held_ = held;
  cv_.NotifyAll();
}

void OutputGate::SetPaused(bool paused) {
  MutexLock lock(mutex_);
  paused_ = paused;
  cv_.NotifyAll();
}

void OutputGate::SetStopPosition(uint64_t position_ms) {
  MutexLock lock(mutex_);
  if (position_ms != stop_position_ms_) stop_reported_ = false;
  stop_position_ms_ = position_ms;
  cv_.NotifyAll();
}

void OutputGate::RearmStopReport() {
  MutexLock lock(mutex_);
  stop_reported_ = false;
  cv_.NotifyAll();
}

void OutputGate::Wake() {
  MutexLock lock(mutex_);
  cv_.NotifyAll();
}

void OutputGate::Stop() {
  MutexLock lock(mutex_);
  stopped_ = true;
  cv_.NotifyAll();
}

bool OutputGate::IsStopped() const {
  MutexLock lock(mutex_);
  return stopped_;
}

bool OutputGate::IsPaused() const {
  MutexLock lock(mutex_);
  return paused_;
}

}  // namespace stream
}  // namespace orvex
