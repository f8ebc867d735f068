#ifndef TESTS_FAKES_CALL_LOG_H_
#define TESTS_FAKES_CALL_LOG_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace orvex {
namespace testing {

// One recorded operation: its name ("Prepare", "Seek") and its arguments as
// text, in declaration order, joined by ','.
struct FakeCall {
  std::string name;
  std::string args;
};

// Thread-safe, ordered record of the operations a fake received. Waiting
// functions block on a condition variable until the call arrives or the
// timeout passes; they return whether the call arrived.
class CallLog {
 public:
  using Timeout = std::chrono::milliseconds;
  static constexpr Timeout kDefaultTimeout{10000};

  void Record(const std::string& name, const std::string& args = "");

  std::vector<FakeCall> Calls() const;
  // Just the names, in order; handy with ElementsAre / IsSubsetOf.
  std::vector<std::string> Names() const;
  size_t CountOf(const std::string& name) const;
  // Arguments of the latest call of `name`, "" when there was none.
  std::string LastArgs(const std::string& name) const;
  // Position of the first call of `name` (from `from` on), or -1.
  int IndexOf(const std::string& name, size_t from = 0) const;

  bool WaitForCall(const std::string& name, Timeout timeout = kDefaultTimeout) const;
  bool WaitForCount(const std::string& name, size_t count,
                    Timeout timeout = kDefaultTimeout) const;

  void Clear();

 private:
  size_t CountLocked(const std::string& name) const;

  mutable std::mutex mutex_;  // protects calls_
  mutable std::condition_variable changed_;
  std::vector<FakeCall> calls_;
};

}  // namespace testing
}  // namespace orvex

#endif  // TESTS_FAKES_CALL_LOG_H_
