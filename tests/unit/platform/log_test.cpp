// A line below the level filter costs neither its arguments, nor the
// formatting, nor the logger's lock.

#include "platform/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "log_sink.h"

namespace platform {
namespace {

int Counted(int* calls) { return ++*calls; }

// Runs in a fresh process: the filter is read from the environment at the
// first line, so it must not have been read yet. Exits with 0 when all holds.
void LogAroundTheFilter() {
  setenv("ORVEX_LOG_LEVEL", "warning", 1);
  int calls = 0;
  LOG_DEBUG("below the filter %d", Counted(&calls));
  LOG_INFO("below the filter %d", Counted(&calls));
  if (calls != 0) {
    std::fprintf(stderr, "arguments evaluated below the filter: %d\n", calls);
    _exit(1);
  }

  // With the logger's lock held here, a line that took it could not finish
  // until it is released below.
  std::unique_lock<std::mutex> held(log_internal::SinkMutex());
  std::promise<void> logged;
  std::future<void> done = logged.get_future();
  std::thread other([&] {
    LOG_INFO("below the filter %d", 1);
    log_print(LOG_PRIO_DEBUG, "TEST", "below the filter %s", "direct");
    logged.set_value();
  });
  const bool without_lock = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  held.unlock();
  other.join();
  if (!without_lock) {
    std::fprintf(stderr, "a line below the filter waited for the logger's lock\n");
    _exit(2);
  }

  // The counter itself works: at the filter the argument is evaluated once.
  LOG_WARN("at the filter %d", Counted(&calls));
  if (calls != 1) {
    std::fprintf(stderr, "argument at the filter evaluated %d times\n", calls);
    _exit(3);
  }
  _exit(0);
}

TEST(LogTest, BelowTheFilter_NeitherEvaluatesFormatsNorLocks_AtTheFilterPrints) {
  // Re-executes the binary for the check, so the filter is read afresh.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(LogAroundTheFilter(), ::testing::ExitedWithCode(0), "W/ORVEX: .*at the filter 1");
}

}  // namespace
}  // namespace platform
