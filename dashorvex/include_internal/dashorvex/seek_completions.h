#ifndef DASHORVEX_SEEK_COMPLETIONS_H_
#define DASHORVEX_SEEK_COMPLETIONS_H_

#include <chrono>
#include <cstdint>
#include <functional>

#include "platform/thread_annotations.h"

namespace orvex {

// The renderer's seek completions of one stream, and the waits for them: a
// seek that notices a completion arriving while its own operation still ran,
// the trick-play task between its seeks, and the change task before it ends.
//
// Threads: Complete on the renderer's event thread; the waits on the tasks;
// Release and Wake from Stop, Close, the teardown and the trick-play stops.
// Lock: mutex_ protects count_ and change_released_. A waiter reads the count
// before its operation and checks it under the lock before it waits, so a
// completion that comes first is never missed; Release and Wake take the lock
// before they notify, for the same reason. A leaf lock: the stop conditions
// the waits are given only read atomics.
class DSeekCompletions {
 public:
  using Condition = std::function<bool()>;

  void Complete();
  uint64_t Count() const;
  // A change begins: an earlier release no longer holds. Returns the count.
  uint64_t BeginChange();
  // Ends the change task's wait even when no completion is coming (a stop,
  // a close, the teardown).
  void ReleaseChange();
  // Wakes every wait to look at its stop condition again.
  void Wake();

  // Until a completion after `before`, or `stopped`.
  void WaitForCompletion(uint64_t before, const Condition& stopped);
  // As above, also ended by a release, and bounded; false when `limit` ran out.
  bool WaitForChangeCompletion(uint64_t before, std::chrono::milliseconds limit,
                               const Condition& stopped);
  // Waits `step`; true when `stopped` ended the wait first.
  bool WaitStep(std::chrono::milliseconds step, const Condition& stopped);

 private:
  mutable Mutex mutex_;
  CondVar cv_;
  uint64_t count_ GUARDED_BY(mutex_) = 0;
  bool change_released_ GUARDED_BY(mutex_) = false;
};

}  // namespace orvex

#endif  // DASHORVEX_SEEK_COMPLETIONS_H_
