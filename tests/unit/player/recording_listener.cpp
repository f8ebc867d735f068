/*
 * Turns player callbacks into strings that tests can count and wait for. Each callback formats its
 * arguments and hands the text to Add, which stores it with the calling thread's name and wakes
 * the waiters. Callbacks and tests may run on different threads, so the event list is touched only
 * under the mutex.
 */
#include "recording_listener.h"

#include <sys/prctl.h>

#include <algorithm>

namespace orvex {
namespace testing {

std::string CurrentThreadName() {
  char name[32] = {0};
  prctl(PR_GET_NAME, name, 0, 0, 0);
  return name;
}

// The thread name is taken here because this still runs on the thread that made the callback. All
// waiters are woken, since each may be waiting for a different event.
void RecordingListener::Add(const std::string& what) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back({what, CurrentThreadName()});
  }
  changed_.notify_all();
}

std::vector<RecordingListener::Event> RecordingListener::Events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

std::vector<std::string> RecordingListener::Names() const {
  std::vector<std::string> names;
  // Events() takes the lock itself; holding the non-recursive mutex here as well would deadlock.
  for (const Event& e : Events()) names.push_back(e.what);
  return names;
}

// Matches the whole string, so "OnPrepareDone" does not count an "OnPrepareDone:1".
size_t RecordingListener::CountOf(const std::string& what) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::count_if(events_.begin(), events_.end(),
                       [&](const Event& e) { return e.what == what; });
}

// The count covers everything recorded so far, so an event that arrived before the call satisfies
// it at once. To wait for a further one, pass the earlier count plus one. Returns false on
// timeout.
bool RecordingListener::WaitFor(const std::string& what, size_t count,
                                std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    return static_cast<size_t>(std::count_if(events_.begin(), events_.end(), [&](const Event& e) {
             return e.what == what;
           })) >= count;
  });
}

void RecordingListener::OnError(const ErrorType& error, UserData) {
  Add("OnError:" + std::to_string(static_cast<int>(error)));
}
void RecordingListener::OnErrorMsg(const ErrorType& error, const char* msg, UserData) {
  Add("OnErrorMsg:" + std::to_string(static_cast<int>(error)) + ":" + (msg ? msg : ""));
}
void RecordingListener::OnBufferStatus(const int percent, UserData) {
  Add("OnBufferStatus:" + std::to_string(percent));
}
void RecordingListener::OnResourceConflicted(UserData) { Add("OnResourceConflicted"); }
void RecordingListener::OnEos(UserData) { Add("OnEos"); }
void RecordingListener::OnPrepareDone(bool ret, UserData) {
  Add(std::string("OnPrepareDone:") + (ret ? "1" : "0"));
}
void RecordingListener::OnSeekDone(UserData) { Add("OnSeekDone"); }
void RecordingListener::OnStateChangedToPlaying(UserData) { Add("OnStateChangedToPlaying"); }
void RecordingListener::OnStopReachEvent(bool stop_reach, UserData) {
  Add(std::string("OnStopReachEvent:") + (stop_reach ? "1" : "0"));
}
void RecordingListener::OnMetadataUpdated(std::unique_ptr<char[]> data, const unsigned int size,
                                          UserData) {
  // The terminator after `size` bytes is part of what the player promises.
  std::string text(data.get(), size);
  // Reads one byte past the payload, so the buffer must hold size + 1 bytes. A payload of "abc"
  // with its terminator is recorded as "OnMetadataUpdated:abc:nul".
  Add("OnMetadataUpdated:" + text + (data[size] == '\0' ? ":nul" : ":no-nul"));
}

}  // namespace testing
}  // namespace orvex
