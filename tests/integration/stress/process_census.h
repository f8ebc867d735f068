#ifndef TESTS_INTEGRATION_STRESS_PROCESS_CENSUS_H_
#define TESTS_INTEGRATION_STRESS_PROCESS_CENSUS_H_

// What the process holds right now, and a watchdog that turns a hang into an
// abort with the step it hung in.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace orvex {
namespace testing {

struct Census {
  int threads = 0;
  int fds = 0;
};
Census TakeCensus();

// Aborts the process, naming the step, when a step does not end within
// `step_limit` (plus the step's own `extra` time): a hang, not a slow
// machine, since every step restarts the count. Before it aborts it prints
// every thread's stack when gdb is there.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds step_limit);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  void Step(const std::string& step, std::chrono::seconds extra = std::chrono::seconds(0));

 private:
  const std::chrono::seconds step_limit_;
  std::mutex mutex_;  // protects step_, deadline_ and done_
  std::condition_variable cv_;
  std::string step_ = "start";
  std::chrono::steady_clock::time_point deadline_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace testing
}  // namespace orvex

#endif  // TESTS_INTEGRATION_STRESS_PROCESS_CENSUS_H_
