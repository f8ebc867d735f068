#ifndef DASHORVEX_SEEK_TO_LIVE_H_
#define DASHORVEX_SEEK_TO_LIVE_H_

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "platform/thread_annotations.h"

namespace orvex {

// The seek to the live edge a live source asks for when playback fell behind:
// one seek at a time, on a thread of its own, collected when the source
// reports it done.
//
// Threads: Request on the source's event thread; Collect on another of the
// source's threads (or on the seek's own thread, when the source reports from
// inside the seek call); Finish from Stop.
// Lock: mutex_ protects task_; it is held while Collect waits, so no second
// seek starts before one is over, but never while Finish waits (the seek may
// be blocked on a Stop-only release). thread_ and reported_inline_ are
// atomics: the seek's thread and whether the source reported on that very
// thread (nobody could wait for it there; the next request collects it).
class DSeekToLive {
 public:
  DSeekToLive() = default;
  DSeekToLive(const DSeekToLive&) = delete;
  DSeekToLive& operator=(const DSeekToLive&) = delete;

  // Starts `seek` unless one is in progress (false). Only while `playing`
  // says so; otherwise nothing is started and the request counts as done.
  bool Request(const std::function<bool()>& playing, std::function<bool()> seek) EXCLUDES(mutex_);
  // The source reported the seek done: waits for the seek's thread to end.
  // An exception it stored is logged, never rethrown.
  void Collect() EXCLUDES(mutex_);
  // Takes the pending seek out and waits for it (Stop).
  void Finish() EXCLUDES(mutex_);
  // True once the seek, if any, has ended within `timeout`; it stays held.
  bool WaitUntilDone(std::chrono::milliseconds timeout) EXCLUDES(mutex_);

 private:
  Mutex mutex_;
  std::future<bool> task_ GUARDED_BY(mutex_);
  std::atomic<std::thread::id> thread_{};
  std::atomic<bool> reported_inline_{false};
};

}  // namespace orvex

#endif  // DASHORVEX_SEEK_TO_LIVE_H_
