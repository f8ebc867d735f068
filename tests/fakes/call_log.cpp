/*
 * Keeps an ordered list of named calls that threads append to and tests read back or wait on.
 * Record appends under mutex_ and then wakes waiters, which recount the list through CountLocked.
 * List readers hand out copies, so a result stays as it was while later calls arrive.
 */
#include "fakes/call_log.h"

namespace orvex {
namespace testing {

// Before C++17 a static constexpr member needs this definition once it is bound to a reference.
constexpr CallLog::Timeout CallLog::kDefaultTimeout;

void CallLog::Record(const std::string& name, const std::string& args) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back({name, args});
  }
  changed_.notify_all();
}

std::vector<FakeCall> CallLog::Calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

std::vector<std::string> CallLog::Names() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> names;
  names.reserve(calls_.size());
  for (const auto& call : calls_) names.push_back(call.name);
  return names;
}

// The caller must hold mutex_. Locking it here would deadlock, since std::mutex is not recursive.
size_t CallLog::CountLocked(const std::string& name) const {
  size_t n = 0;
  for (const auto& call : calls_) n += call.name == name ? 1 : 0;
  return n;
}

size_t CallLog::CountOf(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return CountLocked(name);
}

std::string CallLog::LastArgs(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = calls_.rbegin(); it != calls_.rend(); ++it) {
    if (it->name == name) return it->args;
  }
  return "";
}

// To step through repeats, pass the last result plus one; a start past the end gives -1.
int CallLog::IndexOf(const std::string& name, size_t from) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (size_t i = from; i < calls_.size(); ++i) {
    if (calls_[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

bool CallLog::WaitForCall(const std::string& name, Timeout timeout) const {
  return WaitForCount(name, 1, timeout);
}

// Calls recorded before the wait count too, so a call that already arrived returns true at once.
bool CallLog::WaitForCount(const std::string& name, size_t count, Timeout timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return CountLocked(name) >= count; });
}

void CallLog::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
}

}  // namespace testing
}  // namespace orvex
