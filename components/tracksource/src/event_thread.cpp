/*
 * Runs posted callbacks one at a time on a single background thread. Post() queues a report and
 * wakes Run(), which takes reports from the front and calls each with the lock released. Drain()
 * waits on the same condition variable until nothing is queued or running. A valid thread_ marks
 * the object as started, so Post() drops whatever comes before Start() or after Stop().
 */
#include "event_thread.h"

#include "thread_name.h"

namespace orvex {
namespace internal {

EventThread::~EventThread() { Stop(); }

void EventThread::Start() {
  MutexLock lock(mutex_);
  if (thread_.valid()) return;
  stopping_ = false;
  thread_ = std::async(std::launch::async, [this] {
    NameThisThread("SourceEvents");
    Run();
  });
}

void EventThread::Post(std::function<void()> report) {
  MutexLock lock(mutex_);
  if (!thread_.valid()) return;  // stopped: nobody is listening any more
  queue_.push_back(std::move(report));
  cv_.NotifyAll();
}

void EventThread::Drain() {
  MutexLock lock(mutex_);
  cv_.Wait(lock, [&] {
    mutex_.AssertHeld();
    return !thread_.valid() || (queue_.empty() && !running_report_);
  });
}

void EventThread::Stop() {
  std::future<void> thread;
  {
    MutexLock lock(mutex_);
    stopping_ = true;
    // Reports not raised yet are news to nobody once the source stops.
    queue_.clear();
    // Run() needs mutex_ to finish, so the future is moved out here and waited for after
    // unlocking.
    thread = std::move(thread_);
    cv_.NotifyAll();
  }
  if (thread.valid()) thread.wait();
}

void EventThread::Run() {
  MutexLock lock(mutex_);
  for (;;) {
    cv_.Wait(lock, [&] {
      mutex_.AssertHeld();
      return stopping_ || !queue_.empty();
    });
    if (queue_.empty()) return;  // stopping, everything delivered
    std::function<void()> report = std::move(queue_.front());
    queue_.pop_front();
    // The report has already left the queue, so only this flag keeps Drain() waiting until it
    // returns.
    running_report_ = true;
    lock.Unlock();
    report();
    lock.Lock();
    running_report_ = false;
    cv_.NotifyAll();
  }
}

}  // namespace internal
}  // namespace orvex
