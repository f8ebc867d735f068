#ifndef TESTS_UNIT_WRAPPER_HOST_RECORDER_H_
#define TESTS_UNIT_WRAPPER_HOST_RECORDER_H_

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "orvex_wrapper.h"

namespace orvex {
namespace testing {

// What a host saw: one line per callback, "field(args)", plus the user_data
// each callback received. Passed to the callbacks as their user_data.
struct HostRecorder {
  std::mutex mutex;  // protects calls, user_data_seen
  std::condition_variable cv;
  std::vector<std::string> calls;
  std::vector<void*> user_data_seen;

  void Add(std::string line, void* user_data) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      calls.push_back(std::move(line));
      user_data_seen.push_back(user_data);
    }
    cv.notify_all();
  }
  bool WaitFor(const std::string& line, std::chrono::seconds timeout = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, timeout,
                       [&] { return std::find(calls.begin(), calls.end(), line) != calls.end(); });
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex);
    calls.clear();
    user_data_seen.clear();
  }
};

// Callbacks take the recorder from the registered user_data. Tests that pass
// another user_data register RecorderFor() pairs instead.
HostRecorder* RecorderOf(void* user_data);
// Every field set to a recording callback.
OrvexListener FullTable();
// A table with only `prepared_callback` set.
OrvexListener PreparedOnlyTable();

}  // namespace testing
}  // namespace orvex

#endif  // TESTS_UNIT_WRAPPER_HOST_RECORDER_H_
