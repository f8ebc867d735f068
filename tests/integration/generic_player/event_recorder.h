/*
 * Turns the player's callbacks into short strings kept in one list, so that a test thread can wait
 * for them and inspect them later. Every callback goes through one recording step, which also
 * notes the calling thread and the user data, then wakes the waiters. Waiting and counting look at
 * the whole list since construction, and nothing is ever removed from it. The readers return
 * copies made under the same mutex, so a test can walk a result while callbacks keep arriving.
 */
#ifndef TESTS_INTEGRATION_GENERIC_PLAYER_EVENT_RECORDER_H_
#define TESTS_INTEGRATION_GENERIC_PLAYER_EVENT_RECORDER_H_

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "orvex/eventlistener.h"

namespace orvex {
namespace testing {

// Records what the generic player reports, and on which threads.
class EventRecorder : public EventListener {
 public:
  void OnError(const ErrorType& code, UserData u) override {
    Add("error(" + std::to_string(static_cast<int>(code)) + ")", u);
  }
  void OnErrorMsg(const ErrorType&, const char* msg, UserData u) override {
    Add(std::string("error_msg"), u);
    std::lock_guard<std::mutex> lock(mutex_);
    last_error_msg_ = msg ? msg : "";
  }
  // The level is dropped, so reports of different fill levels all count as the same event.
  void OnBufferStatus(const int, UserData u) override { Add("buffering", u); }
  void OnEos(UserData u) override { Add("eos", u); }
  void OnPrepareDone(bool ret, UserData u) override {
    Add(ret ? "prepare_done(1)" : "prepare_done(0)", u);
  }
  void OnSeekDone(UserData u) override { Add("seek_done", u); }
  void OnStateChangedToPlaying(UserData u) override { Add("playing", u); }

  // Waits until `event` has been recorded `count` times in all.
  bool WaitFor(const std::string& event, size_t count = 1,
               std::chrono::seconds timeout = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is tested before sleeping, so an event recorded before this call satisfies it
    // at once. False means the timeout passed first.
    return cv_.wait_for(lock, timeout, [&] { return CountLocked(event) >= count; });
  }
  size_t Count(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    return CountLocked(event);
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  std::set<std::thread::id> Threads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
  }
  std::set<UserData> UserDataSeen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return user_data_;
  }
  std::string LastErrorMsg() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_error_msg_;
  }

 private:
  // Takes mutex_ itself, and std::mutex is not recursive, so a caller must not hold it.
  void Add(const std::string& event, UserData u) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(event);
      threads_.insert(std::this_thread::get_id());
      user_data_.insert(u);
    }
    // Notified after the inner scope has released the lock, so a woken waiter can take it straight
    // away.
    cv_.notify_all();
  }
  // The caller must hold mutex_. Names match whole: "error" does not count an "error(3)".
  size_t CountLocked(const std::string& event) const {
    size_t n = 0;
    for (const auto& e : events_) n += e == event ? 1 : 0;
    return n;
  }

  std::mutex mutex_;  // protects events_, threads_, user_data_, last_error_msg_
  std::condition_variable cv_;
  std::vector<std::string> events_;
  std::set<std::thread::id> threads_;
  std::set<UserData> user_data_;
  std::string last_error_msg_;
};

}  // namespace testing
}  // namespace orvex

#endif  // TESTS_INTEGRATION_GENERIC_PLAYER_EVENT_RECORDER_H_
