/*
 * Starts each function on a new thread kept in a mutex-guarded list, which JoinAll empties in
 * batches until it finds the list empty.
 */
#include "fakes/raised_threads.h"

namespace orvex {
namespace testing {

RaisedThreads::~RaisedThreads() { JoinAll(); }

void RaisedThreads::Run(std::function<void()> fn) {
  std::lock_guard<std::mutex> lock(mutex_);
  threads_.emplace_back(std::move(fn));
}

void RaisedThreads::JoinAll() {
  const auto self = std::this_thread::get_id();
  std::vector<std::thread> kept;
  for (;;) {
    std::vector<std::thread> batch;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      batch.swap(threads_);
    }
    if (batch.empty()) break;
    // Joined outside the lock: a raised event may raise another.
    for (auto& t : batch) {
      if (t.get_id() == self) {
        // Set aside until the loop ends: put back at once, it would turn up in each new batch and
        // the loop would not finish.
        kept.push_back(std::move(t));
      } else {
        t.join();
      }
    }
  }
  if (!kept.empty()) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& t : kept) threads_.push_back(std::move(t));
  }
}

}  // namespace testing
}  // namespace orvex
