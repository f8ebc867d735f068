#include "event_thread.h"

#include "thread_name.h"

namespace orvex {
namespace internal {

EventThread::~EventThread() { Stop(); }

void EventThread::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (thread_.valid()) return;
  stopping_ = false;
  thread_ = std::async(std::launch::async, [this] {
    NameThisThread("SourceEvents");
    Run();
  });
}

void EventThread::Post(std::function<void()> report) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!thread_.valid()) return;  // stopped: nobody is listening any more
  queue_.push_back(std::move(report));
  cv_.notify_all();
}

void EventThread::Drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait(lock, [&] { return !thread_.valid() || (queue_.empty() && !running_report_); });
}

void EventThread::Stop() {
  std::future<void> thread;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    // Reports not raised yet are news to nobody once the source stops.
    queue_.clear();
    thread = std::move(thread_);
    cv_.notify_all();
  }
  if (thread.valid()) thread.wait();
}

void EventThread::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, everything delivered
    std::function<void()> report = std::move(queue_.front());
    queue_.pop_front();
    running_report_ = true;
    lock.unlock();
    report();
    lock.lock();
    running_report_ = false;
    cv_.notify_all();
  }
}

}  // namespace internal
}  // namespace orvex
