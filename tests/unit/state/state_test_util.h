#ifndef TESTS_UNIT_STATE_STATE_TEST_UTIL_H_
#define TESTS_UNIT_STATE_STATE_TEST_UTIL_H_

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dashorvex/state/devent.h"
#include "dashorvex/state/dstate_manager.h"

namespace orvex {
namespace state_test {

using devent::Kind;

// Internal values as the manager reports them.
enum : int {
  kNone = 1,
  kIdle = 2,
  kSourceReady = 3,
  kReady = 4,
  kPlaying = 5,
  kPaused = 6,
  kSourceStopped = 8,
  kSourceInitialized = 9,
  kOpenNext = 10,
  kExit = 12,
};

std::unique_ptr<devent::Event> MakeEvent(Kind kind, devent::Operation op = {});

// Records the state manager's four callbacks (its own listener interface,
// not the application's) with the state visible while each runs.
class StateCallbackLog : public DStateManager::DEventListener {
 public:
  explicit StateCallbackLog(const DStateManager* manager) : manager_(manager) {}

  struct Call {
    std::string what;
    int internal;
    State state;
  };

  void OnPrepareDone() override { Record("prepare_done"); }
  void OnActive() override { Record("active"); }
  void OnChangeSourceDone() override { Record("change_source_done"); }
  void OnStateChangedToPlaying() override { Record("playing"); }
  // Lets an operation note itself in the same sequence.
  void Mark(const char* what) { Record(what); }

  std::vector<Call> Calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  std::vector<std::string> Names() const;
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
  }

 private:
  void Record(const char* what) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back({what, manager_->GetInternalState(), manager_->GetState()});
  }

  const DStateManager* manager_;
  mutable std::mutex mutex_;  // protects calls_
  std::vector<Call> calls_;
};

// Where a test starts from: the events that lead there, each with an
// operation that succeeds.
enum class Start {
  kNone,
  kIdle,
  kSourceReady,
  kReady,
  kPlaying,
  kPaused,
  kSourceStopped,
  kSourceInitialized,
  kNextSourceStart,
  kNextSourceReady,
  kNextSourceExit,
};
const char* StartName(Start start);
int InternalOf(Start start);

// A manager with a recording listener, reset as the player does on open.
class StateFixture {
 public:
  StateFixture() : listener(&manager) {
    manager.RegisterListener(&listener);
    manager.Reset();
  }
  // Drives the manager to `start` and forgets the callbacks on the way.
  void DriveTo(Start start);
  bool Send(Kind kind, devent::Operation op = {}) {
    return manager.ProcessEvent(*MakeEvent(kind, op));
  }

  DStateManager manager;
  StateCallbackLog listener;
};

}  // namespace state_test
}  // namespace orvex

#endif  // TESTS_UNIT_STATE_STATE_TEST_UTIL_H_
