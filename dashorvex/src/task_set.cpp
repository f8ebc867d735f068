/*
 * Keeps one slot per background task, each with the future of its latest run and the id of the
 * thread running it. Starting fills a slot unless its last run is unfinished or the set is
 * stopped. Waits copy the future under the mutex and block without it, so tasks can call in
 * meanwhile. Stopping bars new starts before it waits, and the bar holds until Reopen.
 */
#include "dashorvex/task_set.h"

#include <system_error>
#include <utility>

#include "dashorvex/thread_name.h"
#include "platform/log.h"

namespace orvex {

namespace {
int Index(DTaskSet::TaskId id) { return static_cast<int>(id); }
}  // namespace

DTaskSet::~DTaskSet() { DrainAll(); }

DTaskSet::StartResult DTaskSet::Start(TaskId id, const char* thread_name,
                                      std::function<void()> work) {
  // Dropping the last reference to an async future joins its thread, which must not happen under
  // the mutex.
  std::shared_future<void> finished;  // destroyed after the lock is released
  MutexLock lock(mutex_);
  if (stopped_) {
    LOG_ERROR("player is stopping: task [%s] not started", thread_name);
    return StartResult::kRefused;
  }
  Slot& slot = slots_[Index(id)];
  if (slot.future.valid() &&
      slot.future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    return StartResult::kStillRunning;
  }
  // Shared with the thread, so the id stays valid even after the slot moves on to a later run.
  auto runner = std::make_shared<std::atomic<std::thread::id>>();
  std::future<void> future;
  try {
    future = std::async(std::launch::async, [runner, thread_name, work = std::move(work)] {
      // Cleared however the work ends: the thread's id is handed to the next
      // thread the process starts, which must not pass for a task.
      struct Mark {
        std::atomic<std::thread::id>& id;
        ~Mark() { id.store(std::thread::id()); }
      } mark{*runner};
      runner->store(std::this_thread::get_id());
      dthread::SetName(thread_name);
      work();
    });
  } catch (const std::system_error& e) {
    LOG_ERROR("cannot start task [%s]: %s", thread_name, e.what());
    return StartResult::kNoThread;
  }
  // The old run is replaced only once the new thread exists; a failed launch leaves the slot as it
  // was.
  finished = std::move(slot.future);
  slot.future = future.share();
  // The new thread may already be working, but OnTaskThread needs the mutex, so it sees this
  // runner and not the previous one.
  slot.runner = std::move(runner);
  return StartResult::kStarted;
}

bool DTaskSet::IsRunning(TaskId id) const {
  MutexLock lock(mutex_);
  const Slot& slot = slots_[Index(id)];
  return slot.future.valid() &&
         slot.future.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
}

bool DTaskSet::Holds(TaskId id) const {
  MutexLock lock(mutex_);
  return slots_[Index(id)].future.valid();
}

bool DTaskSet::OnTaskThread() const {
  MutexLock lock(mutex_);
  for (const Slot& slot : slots_) {
    if (slot.runner && slot.runner->load() == std::this_thread::get_id()) return true;
  }
  return false;
}

std::shared_future<void> DTaskSet::Awaitable_(TaskId id) const {
  MutexLock lock(mutex_);
  const Slot& slot = slots_[Index(id)];
  // A task asking about itself gets an empty future, which the callers treat as nothing to wait
  // for; otherwise it would wait for its own end.
  if (slot.runner && slot.runner->load() == std::this_thread::get_id()) return {};
  return slot.future;
}

void DTaskSet::Wait(TaskId id) {
  std::shared_future<void> future = Awaitable_(id);
  if (future.valid()) future.wait();
}

bool DTaskSet::WaitUntil(TaskId id, std::chrono::system_clock::time_point deadline) {
  std::shared_future<void> future = Awaitable_(id);
  // True also for a slot never started and for a call from the task itself; false means the
  // deadline passed first.
  return !future.valid() || future.wait_until(deadline) == std::future_status::ready;
}

void DTaskSet::StopAll(const StopHooks& hooks) {
  {
    MutexLock lock(mutex_);
    stopped_ = true;
  }
  struct Step {
    TaskId id;
    const char* closing;
  };
  static constexpr Step kOrder[] = {
      {TaskId::kCatchUp, "Closing catch_up thread task..."},
      {TaskId::kLatencyMonitor, "Closing latency_monitor thread task..."},
      {TaskId::kTrickPlay, "Closing trickplay thread task..."},
      {TaskId::kResourceConflict, "Closing resource_conflicted_task_ thread task..."},
      {TaskId::kBufferingFollowUp, "Closing buffering_handler_ thread task..."},
  };
  for (const Step& step : kOrder) {
    // Called without the mutex and before the wait, so the hook can end whatever that task is
    // blocked on.
    if (hooks.wake) hooks.wake(step.id);
    std::shared_future<void> future = Awaitable_(step.id);
    if (!future.valid()) continue;
    LOG_INFO("%s", step.closing);
    future.wait();
  }
  // Prepare is waited for only after the components are stopped, unlike the tasks above, which end
  // before that.
  if (hooks.stop_components) hooks.stop_components();
  std::shared_future<void> prepare = Awaitable_(TaskId::kPrepare);
  if (prepare.valid()) {
    LOG_INFO("Stopped , Wait Prepare() finish...");
    prepare.wait();
    LOG_INFO("Wait , Wait Prepare() Done...");
  }
}

void DTaskSet::DrainAll() {
  {
    MutexLock lock(mutex_);
    stopped_ = true;
  }
  // No hooks here: each task must be able to finish by itself, or this blocks.
  for (int i = 0; i < kTaskCount; ++i) Wait(static_cast<TaskId>(i));
}

void DTaskSet::Reopen() {
  MutexLock lock(mutex_);
  stopped_ = false;
}

bool DTaskSet::IsStopped() const {
  MutexLock lock(mutex_);
  return stopped_;
}

}  // namespace orvex
