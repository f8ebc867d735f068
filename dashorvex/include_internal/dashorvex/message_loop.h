#ifndef DASHORVEX_MESSAGE_LOOP_H_
#define DASHORVEX_MESSAGE_LOOP_H_

#include <atomic>
#include <deque>
#include <future>
#include <memory>
#include <thread>

#include "dashorvex/dmsg.h"
#include "platform/thread_annotations.h"

namespace orvex {

// The message thread ("MsgTask_") and its two queues: priority messages
// first, each queue in order, one message at a time.
//
// Owns: both queues, the stop flag, the thread's future and its id.
// Threads: Post from any thread; Start, Stop and Join from the application's
// thread, and Stop also from the message thread itself (a listener callback),
// where it does not wait: the loop ends once the running message returns and
// the next Start or Join collects the thread.
// Lock: mutex_ protects stop_, both queues and thread_; it is never held while
// a message executes or is destroyed, nor while the thread is awaited.
class DMessageLoop {
 public:
  DMessageLoop() = default;
  ~DMessageLoop();
  DMessageLoop(const DMessageLoop&) = delete;
  DMessageLoop& operator=(const DMessageLoop&) = delete;

  // Collects an earlier loop, drops whatever it left queued and runs a new
  // thread. False, with an error line, when no thread can be made.
  bool Start();
  // Queued unless the loop is stopped; a refused message is destroyed
  // unexecuted, outside the lock.
  void Post(std::unique_ptr<dmsg::Base> msg);
  void PostPriority(std::unique_ptr<dmsg::Base> msg);
  // Ends the loop: nothing queued or posted afterwards runs. Waits for the
  // thread, except on the thread itself.
  void Stop();
  // Waits for a loop that has been stopped (on its own thread or not).
  void Join();
  // Started and not stopped.
  bool IsRunning() const;
  bool OnLoopThread() const { return loop_thread_.load() == std::this_thread::get_id(); }

 private:
  void Run_();
  void Push_(bool priority, std::unique_ptr<dmsg::Base> msg) EXCLUDES(mutex_);
  // Drops the queued messages without running them.
  void Discard_() EXCLUDES(mutex_);

  mutable Mutex mutex_;
  CondVar cv_;
  bool stop_ GUARDED_BY(mutex_) = true;
  std::deque<std::unique_ptr<dmsg::Base>> priority_ GUARDED_BY(mutex_);
  std::deque<std::unique_ptr<dmsg::Base>> normal_ GUARDED_BY(mutex_);
  std::future<void> thread_ GUARDED_BY(mutex_);
  std::atomic<std::thread::id> loop_thread_{};
};

}  // namespace orvex

#endif  // DASHORVEX_MESSAGE_LOOP_H_
