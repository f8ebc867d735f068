/*
 * Counts finished seeks and lets other threads wait for the next one. A waiter notes the count
 * before it seeks and then waits for a different value, so a completion that arrives before the
 * wait begins is not missed: with 4 noted and 5 reached, the wait returns at once.
 */
#include "dashorvex/seek_completions.h"

namespace orvex {

void DSeekCompletions::Complete() {
  {
    MutexLock lock(mutex_);
    ++count_;
  }
  cv_.NotifyAll();
}

uint64_t DSeekCompletions::Count() const {
  MutexLock lock(mutex_);
  return count_;
}

uint64_t DSeekCompletions::BeginChange() {
  MutexLock lock(mutex_);
  change_released_ = false;
  return count_;
}

void DSeekCompletions::ReleaseChange() {
  {
    MutexLock lock(mutex_);
    change_released_ = true;
  }
  cv_.NotifyAll();
}

void DSeekCompletions::Wake() {
  { MutexLock lock(mutex_); }
  // Taking the mutex first means a waiter has either yet to test its condition or is already
  // asleep, so this notification cannot fall between the two.
  cv_.NotifyAll();
}

void DSeekCompletions::WaitForCompletion(uint64_t before, const Condition& stopped) {
  MutexLock lock(mutex_);
  cv_.Wait(lock, [&] {
    mutex_.AssertHeld();
    return count_ != before || stopped();
  });
}

bool DSeekCompletions::WaitForChangeCompletion(uint64_t before, std::chrono::milliseconds limit,
                                               const Condition& stopped) {
  MutexLock lock(mutex_);
  return cv_.WaitFor(lock, limit, [&] {
    mutex_.AssertHeld();
    return count_ != before || change_released_ || stopped();
  });
}

bool DSeekCompletions::WaitStep(std::chrono::milliseconds step, const Condition& stopped) {
  MutexLock lock(mutex_);
  return cv_.WaitFor(lock, step, stopped);
}

}  // namespace orvex
