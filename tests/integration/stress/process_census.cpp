#include "process_census.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace orvex {
namespace testing {

namespace {
int CountEntries(const char* dir) {
  std::error_code error;
  int n = 0;
  for (auto it = std::filesystem::directory_iterator(dir, error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    ++n;
  }
  return n;
}
}  // namespace

Census TakeCensus() {
  Census c;
  c.threads = CountEntries("/proc/self/task");
  // The directory iterator holds one descriptor of its own while counting.
  c.fds = CountEntries("/proc/self/fd") - 1;
  return c;
}

Watchdog::Watchdog(std::chrono::seconds limit) {
  thread_ = std::thread([this, limit] {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!cv_.wait_for(lock, limit, [this] { return done_; })) {
      std::fprintf(stderr, "watchdog: no progress within %llds, hung in: %s\n",
                   static_cast<long long>(limit.count()), step_.c_str());
      std::fflush(stderr);
      std::abort();
    }
  });
}

Watchdog::~Watchdog() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void Watchdog::Step(const std::string& step) {
  std::lock_guard<std::mutex> lock(mutex_);
  step_ = step;
}

}  // namespace testing
}  // namespace orvex
