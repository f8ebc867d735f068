/*
 * Runs queued messages one at a time on a thread of its own, those in the priority queue before
 * the normal ones. Posting appends under the mutex and wakes the thread, which executes each
 * message with the mutex released, so a message may itself post or stop the loop. Stopping sets a
 * flag, wakes the thread, waits for it to end and drops what is still queued.
 */
#include "dashorvex/message_loop.h"

#include <system_error>
#include <utility>

#include "dashorvex/thread_name.h"
#include "platform/log.h"

namespace orvex {

DMessageLoop::~DMessageLoop() {
  Stop();
  Join();
}

bool DMessageLoop::Start() {
  Join();
  Discard_();
  MutexLock lock(mutex_);
  stop_ = false;
  try {
    thread_ = std::async(std::launch::async, &DMessageLoop::Run_, this);
  } catch (const std::system_error& e) {
    stop_ = true;
    LOG_ERROR("failed to create MsgTask_ thread: %s", e.what());
    return false;
  }
  return true;
}

void DMessageLoop::Push_(bool priority, std::unique_ptr<dmsg::Base> msg) {
  if (!msg) return;
  {
    MutexLock lock(mutex_);
    // A stopped loop delivers nothing, also not after a later start.
    if (!stop_) (priority ? priority_ : normal_).push_back(std::move(msg));
  }
  cv_.NotifyOne();
}

void DMessageLoop::Post(std::unique_ptr<dmsg::Base> msg) { Push_(false, std::move(msg)); }

void DMessageLoop::PostPriority(std::unique_ptr<dmsg::Base> msg) { Push_(true, std::move(msg)); }

void DMessageLoop::Stop() {
  {
    MutexLock lock(mutex_);
    // A stop made on the loop thread leaves the future valid, so a later Stop from another thread
    // still gets past this test and joins.
    if (stop_ && !thread_.valid()) return;
    stop_ = true;
  }
  cv_.NotifyAll();
  // The loop thread cannot wait for its own end; Run_ sees the flag once the current message
  // returns.
  if (OnLoopThread()) return;
  Join();
}

void DMessageLoop::Join() {
  std::future<void> thread;
  {
    MutexLock lock(mutex_);
    if (!stop_ || OnLoopThread()) return;
    thread = std::move(thread_);
  }
  if (thread.valid()) thread.wait();
  Discard_();
}

bool DMessageLoop::IsRunning() const {
  MutexLock lock(mutex_);
  return !stop_;
}

void DMessageLoop::Discard_() {
  // Declared before the lock, so the messages are destroyed after it is released.
  std::deque<std::unique_ptr<dmsg::Base>> priority;
  std::deque<std::unique_ptr<dmsg::Base>> normal;
  {
    MutexLock lock(mutex_);
    priority.swap(priority_);
    normal.swap(normal_);
  }
}

void DMessageLoop::Run_() {
  loop_thread_ = std::this_thread::get_id();
  dthread::SetName("MsgTask_");
  MutexLock lock(mutex_);
  while (true) {
    cv_.Wait(lock, [this] {
      mutex_.AssertHeld();
      return stop_ || !priority_.empty() || !normal_.empty();
    });
    if (stop_) break;
    // The reference stays with the queue chosen here. If a priority message arrives while a normal
    // one executes, the normal one is still the one removed below, and the priority one runs next.
    std::deque<std::unique_ptr<dmsg::Base>>& queue = priority_.empty() ? normal_ : priority_;
    // The message stays queued (owned by the queue) while it executes;
    // pointers into a deque stay valid across push_back.
    dmsg::Base* msg = queue.front().get();
    lock.Unlock();
    msg->Execute();
    lock.Lock();
    // A Stop during the message may have discarded the queue already.
    if (!queue.empty() && queue.front().get() == msg) {
      std::unique_ptr<dmsg::Base> done = std::move(queue.front());
      queue.pop_front();
      lock.Unlock();
      // Destroyed unlocked, so a message's destructor may post again.
      done.reset();
      lock.Lock();
    }
  }
  lock.Unlock();
  LOG_INFO("Stop MsgTask");
  loop_thread_ = std::thread::id();
}

}  // namespace orvex
