/*
 * Checks that a thread gets a name only while it has none of its own, and that a timed section is
 * logged at debug level. The naming tests work on new threads and return the names they saw as a
 * pair, so the main thread's name is not disturbed.
 */
#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <future>
#include <string>

#include "orvexcore/performance_checker.h"
#include "platform/log_capture.h"

namespace {

std::string ThreadName() {
  char name[256] = {0};
  prctl(PR_GET_NAME, name, 0, 0, 0);
  return name;
}

TEST(PerformanceChecker, MarkPthreadNameNamesOnlyAThreadWithoutAName) {
  auto names = std::async(std::launch::async, [] {
    // A new Linux thread starts with its creator's name, so it is cleared to get a thread without
    // one.
    prctl(PR_SET_NAME, "", 0, 0, 0);
    performance_checker::MarkPthreadName("Seek_OP");
    const std::string first = ThreadName();
    performance_checker::MarkPthreadName("Resume_OP");  // the first name stays
    return std::make_pair(first, ThreadName());
  }).get();
  EXPECT_EQ(names.first, "Seek_OP");
  EXPECT_EQ(names.second, "Seek_OP");
}

TEST(PerformanceChecker, MarkPthreadNameNamesAWorkerThatOnlyInheritedTheProcessName) {
  const std::string process_name = ThreadName();  // gtest runs tests on the main thread
  auto names = std::async(std::launch::async, [] {
    // Left uncleared this time: a name that was merely inherited must count as none.
    const std::string inherited = ThreadName();
    performance_checker::MarkPthreadName("MsgTask_");
    return std::make_pair(inherited, ThreadName());
  }).get();
  EXPECT_EQ(names.first, process_name);
  EXPECT_EQ(names.second, "MsgTask_");
  performance_checker::MarkPthreadName("Open_OP");  // the main thread keeps its name
  EXPECT_EQ(ThreadName(), process_name);
}

TEST(PerformanceChecker, EndLogsTheElapsedProcessorTimeAtDebugLevel) {
  platform::testing::ScopedLogCapture logs;
  const clock_t start = performance_checker::Start();
  performance_checker::End(start, "Open");
  ASSERT_EQ(logs.Count("[PERF][Open] ELAPSED[", LOG_PRIO_DEBUG), 1u);
  // The count above guarantees at least one line, so back() is valid.
  const std::string line = logs.Lines().back().text;
  // rfind with position 0 matches only at the start, so this is a prefix check.
  EXPECT_EQ(line.rfind("performance_checker: End(", 0), 0u) << line;
  EXPECT_NE(line.find("]SECS"), std::string::npos) << line;
}

}  // namespace
