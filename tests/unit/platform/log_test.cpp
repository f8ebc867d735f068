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
#include <string>
#include <thread>
#include <vector>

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

// What a host's sink saw, and what reached standard error meanwhile.
struct SinkRecord {
  std::vector<std::string> lines;  // "<prio> <tag> <text>"
  int nested_set = 0;              // result of log_set_host_sink from inside
};

void Record(log_priority prio, const char* tag, const char* text, void* user_data) {
  auto* record = static_cast<SinkRecord*>(user_data);
  record->lines.push_back(std::to_string(prio) + " " + tag + " " + text);
  // The prefix names file, function and line: keep the line number out.
  std::string& line = record->lines.back();
  const size_t open = line.find('('), close = line.find(") > ");
  if (open != std::string::npos && close != std::string::npos) line.erase(open, close - open + 1);
  if (std::string(text).find("from the sink") != std::string::npos) return;
  // A line logged from inside the sink must neither deadlock nor come back.
  LOG_ERROR("from the sink");
  record->nested_set = log_set_host_sink(nullptr, nullptr);
}

// Runs `body` with standard error pointed at a file; returns what it got.
template <typename Body>
std::string StderrOf(Body body) {
  std::FILE* file = std::tmpfile();
  const int saved = dup(2);
  std::fflush(stderr);
  dup2(fileno(file), 2);
  body();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::rewind(file);
  std::string text;
  for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
  std::fclose(file);
  return text;
}

// A fresh process, for the filter is read once. `level` null: no variable.
void HostSinkAtLevel(const char* level) {
  if (level) {
    setenv("ORVEX_LOG_LEVEL", level, 1);
  } else {
    unsetenv("ORVEX_LOG_LEVEL");
  }
  SinkRecord record;
  const std::string on_stderr = StderrOf([&] {
    if (log_set_host_sink(Record, &record) != 0) _exit(10);
    LOG_DEBUG("debug line");
    LOG_INFO("info line");
    log_print(LOG_PRIO_WARN, "OrvexWrapper", "warning %d", 7);
  });
  const std::vector<std::string> at_warning = {"2 OrvexWrapper warning 7"};
  const std::vector<std::string> at_debug = {"0 ORVEX log_test: operator > debug line",
                                             "1 ORVEX log_test: operator > info line",
                                             "2 OrvexWrapper warning 7"};
  if (record.lines != (level ? at_debug : at_warning)) {
    for (const auto& line : record.lines) std::fprintf(stderr, "sink got: %s\n", line.c_str());
    _exit(11);
  }
  // Logged from inside: on standard error only; the nested set was refused.
  if (on_stderr.find("E/ORVEX: log_test: Record(") == std::string::npos ||
      on_stderr.find("> from the sink") == std::string::npos || record.nested_set != -1) {
    std::fprintf(stderr, "stderr [%s], nested set %d\n", on_stderr.c_str(), record.nested_set);
    _exit(12);
  }
  // Removed: lines go back to standard error and the sink is not called.
  log_set_host_sink(nullptr, nullptr);
  const size_t seen = record.lines.size();
  if (StderrOf([] { LOG_WARN("after the sink"); }).find("W/ORVEX: ") == std::string::npos ||
      record.lines.size() != seen) {
    _exit(13);
  }
  _exit(0);
}

TEST(LogTest, HostSink_GetsWhatPassesTheLevel_DefaultWarning_EnvironmentHonoured) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(HostSinkAtLevel(nullptr), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(HostSinkAtLevel("debug"), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace platform
