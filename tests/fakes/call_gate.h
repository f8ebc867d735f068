#ifndef TESTS_FAKES_CALL_GATE_H_
#define TESTS_FAKES_CALL_GATE_H_

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>

namespace orvex {
namespace testing {

// Lets a test hold an operation of a fake inside the call, the way a slow
// network or decoder would, and let it go later.
class CallGate {
 public:
  enum class Outcome { kPassed, kReleased, kInterrupted, kTimedOut };

  // Calls of `name` made from now on wait inside the call.
  void Block(const std::string& name);
  // Lets waiting calls of `name` go on normally; later calls pass.
  void Release(const std::string& name);
  // Ends every wait as interrupted and drops every block: what a stop does
  // to work in progress.
  void Interrupt();

  // Called by the fake inside `name`. Waits while `name` is blocked; a wait
  // gives up after `limit` so a forgotten block fails the test instead of
  // hanging it.
  Outcome Pass(const std::string& name,
               std::chrono::milliseconds limit = std::chrono::milliseconds(30000));

  bool IsBlocked(const std::string& name) const;
  // Number of calls waiting right now.
  int Waiting() const;
  bool WaitForWaiting(int count, std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex mutex_;  // protects blocked_, interrupts_, waiting_
  mutable std::condition_variable changed_;
  std::set<std::string> blocked_;
  unsigned interrupts_ = 0;
  int waiting_ = 0;
};

}  // namespace testing
}  // namespace orvex

#endif  // TESTS_FAKES_CALL_GATE_H_
