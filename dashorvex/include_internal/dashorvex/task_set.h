#ifndef DASHORVEX_TASK_SET_H_
#define DASHORVEX_TASK_SET_H_

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "platform/thread_annotations.h"

namespace orvex {

// Every worker task of the player and its future.
//
// Owns: one future per TaskId, the thread that runs it, and whether starting
// is refused (from StopAll until Reopen).
// Threads: Start from any thread (the application's, the source's and the
// renderer's event threads, the prepare task, the message thread); Wait and
// StopAll from the application's thread or from a task's own thread, where
// that task is skipped (nothing can wait for itself).
// Lock: mutex_ protects stopped_ and every slot. Each Start, Wait and StopAll
// reads or assigns a future only under it, and waits on a shared copy after
// releasing it, because a task may itself start or wait for another one
// (the prepare waits for the resource conflict). A leaf lock: nothing else is
// taken while it is held, and no future is destroyed under it.
class DTaskSet {
 public:
  enum class TaskId : int {
    kPrepare = 0,
    kBufferingFollowUp,
    kResourceConflict,
    kTimeout,
    kChangeSource,
    kTrickPlay,
    kCatchUp,
    kLatencyMonitor,
  };
  static constexpr int kTaskCount = 8;

  enum class StartResult { kStarted, kStillRunning, kRefused, kNoThread };

  // Hooks of StopAll, run without the lock: `wake` before a task is awaited
  // (a task blocked on its own condition must be told), `stop_components`
  // after the worker tasks and before the prepare, whose source call only
  // the components' stop can end.
  struct StopHooks {
    std::function<void(TaskId)> wake;
    std::function<void()> stop_components;
  };

  DTaskSet() = default;
  ~DTaskSet();
  DTaskSet(const DTaskSet&) = delete;
  DTaskSet& operator=(const DTaskSet&) = delete;

  // Runs `work` on a new thread named `thread_name`. Refused after StopAll,
  // and while the same task is still running (replacing its future would
  // block the caller until it ends).
  StartResult Start(TaskId id, const char* thread_name, std::function<void()> work);

  bool IsRunning(TaskId id) const;
  // Whether the task was ever started (running or ended, not yet replaced).
  bool Holds(TaskId id) const;
  // Whether the calling thread is one of the tasks' own.
  bool OnTaskThread() const;
  // Waits for the task, if any; returns at once on the task's own thread.
  void Wait(TaskId id);
  // As Wait, bounded; true when the task is over (or there is none).
  bool WaitUntil(TaskId id, std::chrono::system_clock::time_point deadline);

  // Refuses every later Start, then waits for the tasks in the player's stop
  // order (catch-up, latency monitor, trick play, resource conflict,
  // buffering follow-up, components stopped, prepare), each with its closing
  // log line. The change-source and timeout tasks are left to Close and the
  // destructor (DrainAll).
  void StopAll(const StopHooks& hooks);
  // Refuses every later Start and waits for every task.
  void DrainAll();
  // A new stream: tasks may start again.
  void Reopen();
  bool IsStopped() const;

 private:
  struct Slot {
    std::shared_future<void> future;
    // The thread running the task; shared with the task, which sets it first
    // and clears it when its work returns.
    std::shared_ptr<std::atomic<std::thread::id>> runner;
  };

  // A copy of the slot's future, or none when the caller runs that task.
  std::shared_future<void> Awaitable_(TaskId id) const EXCLUDES(mutex_);

  mutable Mutex mutex_;
  bool stopped_ GUARDED_BY(mutex_) = false;
  std::array<Slot, kTaskCount> slots_ GUARDED_BY(mutex_);
};

}  // namespace orvex

#endif  // DASHORVEX_TASK_SET_H_
