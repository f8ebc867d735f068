#ifndef TESTS_FAKES_RAISED_THREADS_H_
#define TESTS_FAKES_RAISED_THREADS_H_

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace orvex {
namespace testing {

// Runs test-raised events on threads of their own, as a component's
// internal threads would, and joins them all.
class RaisedThreads {
 public:
  ~RaisedThreads();

  void Run(std::function<void()> fn);
  // Joins every thread started so far (and those they start). A thread never
  // joins itself: when called from a raised thread, that one is left for the
  // destructor.
  void JoinAll();

 private:
  std::mutex mutex_;  // protects threads_
  std::vector<std::thread> threads_;
};

}  // namespace testing
}  // namespace orvex

#endif  // TESTS_FAKES_RAISED_THREADS_H_
