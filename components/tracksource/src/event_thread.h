#ifndef TRACKSOURCE_SRC_EVENT_THREAD_H_
#define TRACKSOURCE_SRC_EVENT_THREAD_H_

// The one thread that raises the source's reports to its listener, in the
// order they were posted. Posting never blocks on a listener, so the
// download and output threads never wait for the application.
//
// Threads: Post/Drain from any thread except this one's (Drain would wait
// for itself); Stop from any thread but this one: it drops the reports not
// raised yet, lets the one running finish and joins the thread.

#include <deque>
#include <functional>
#include <future>
#include <mutex>

#include "platform/thread_annotations.h"

namespace orvex {
namespace internal {

class EventThread {
 public:
  EventThread() = default;
  ~EventThread();  // Stop()
  EventThread(const EventThread&) = delete;
  EventThread& operator=(const EventThread&) = delete;

  void Start();
  void Post(std::function<void()> report);
  // Returns once everything posted before the call has run.
  void Drain();
  void Stop();

 private:
  void Run();

  // Protects every field below; cv_ waits on it. A leaf lock: a report
  // runs without it.
  Mutex mutex_;
  CondVar cv_;
  std::deque<std::function<void()>> queue_ GUARDED_BY(mutex_);
  bool running_report_ GUARDED_BY(mutex_) = false;
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::future<void> thread_ GUARDED_BY(mutex_);
};

}  // namespace internal
}  // namespace orvex

#endif  // TRACKSOURCE_SRC_EVENT_THREAD_H_
