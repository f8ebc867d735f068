/*
 * Counts the threads and descriptors the process holds by listing /proc/self, and runs a watchdog
 * thread that aborts the process when a step outlives its deadline. Step and the destructor change
 * the shared state under one mutex and then notify, so the waiting thread wakes and reads the new
 * values.
 */
#include "process_census.h"

#include <unistd.h>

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
  // Errors go to the error code instead of being thrown: a directory that cannot be opened counts
  // as 0 entries.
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

Watchdog::Watchdog(std::chrono::seconds step_limit)
    : step_limit_(step_limit), deadline_(std::chrono::steady_clock::now() + step_limit) {
  thread_ = std::thread([this] {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!done_) {
      if (cv_.wait_until(lock, deadline_) == std::cv_status::no_timeout) continue;
      // A Step can move the deadline between the timeout and the relocking of the mutex, so both
      // conditions are read again before aborting.
      if (done_ || std::chrono::steady_clock::now() < deadline_) continue;
      std::fprintf(stderr, "watchdog: step '%s' did not end in time; stacks follow\n",
                   step_.c_str());
      std::fflush(stderr);
      const std::string command = "gdb -p " + std::to_string(::getpid()) +
                                  " -batch -ex 'thread apply all bt 30' 1>&2 2>/dev/null";
      if (std::system(command.c_str()) != 0) std::fprintf(stderr, "watchdog: no gdb stacks\n");
      std::abort();
    }
  });
}

Watchdog::~Watchdog() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
  }
  // The lock is released by now: the thread needs the mutex to see done_ and return, or join would
  // never end.
  cv_.notify_all();
  thread_.join();
}

void Watchdog::Step(const std::string& step, std::chrono::seconds extra) {
  std::lock_guard<std::mutex> lock(mutex_);
  step_ = step;
  deadline_ = std::chrono::steady_clock::now() + step_limit_ + extra;
  cv_.notify_all();
}

}  // namespace testing
}  // namespace orvex
