#ifndef TESTS_UNIT_PLAYER_RECORDING_LISTENER_H_
#define TESTS_UNIT_PLAYER_RECORDING_LISTENER_H_

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "orvex/eventlistener.h"

namespace orvex {
namespace testing {

// Records every callback as "<name>[:<detail>]" with the name of the thread
// it arrived on; waits on a condition variable for a count of events.
class RecordingListener : public EventListener {
 public:
  struct Event {
    std::string what;
    std::string thread;
  };

  std::vector<Event> Events() const;
  std::vector<std::string> Names() const;
  size_t CountOf(const std::string& what) const;
  bool WaitFor(const std::string& what, size_t count = 1,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) const;

  void OnError(const ErrorType& error, UserData) override;
  void OnErrorMsg(const ErrorType& error, const char* msg, UserData) override;
  void OnBufferStatus(const int percent, UserData) override;
  void OnResourceConflicted(UserData) override;
  void OnEos(UserData) override;
  void OnPrepareDone(bool ret, UserData) override;
  void OnSeekDone(UserData) override;
  void OnStateChangedToPlaying(UserData) override;
  void OnStopReachEvent(bool stop_reach, UserData) override;
  void OnMetadataUpdated(std::unique_ptr<char[]> data, const unsigned int size,
                         UserData) override;

  void Add(const std::string& what);

 private:
  mutable std::mutex mutex_;  // protects events_
  mutable std::condition_variable changed_;
  std::vector<Event> events_;
};

std::string CurrentThreadName();

}  // namespace testing
}  // namespace orvex

#endif  // TESTS_UNIT_PLAYER_RECORDING_LISTENER_H_
