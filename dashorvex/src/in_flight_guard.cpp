/*
 * Tracks which threads are inside a call, and how deeply, so that one thread can close the gate
 * and wait for the rest to finish. Enter hands out a Scope whose destructor calls Leave; Shut
 * turns new threads away and blocks until depth_ is empty, and Admit reopens the gate.
 */
#include "dashorvex/in_flight_guard.h"

#include "platform/log.h"

namespace orvex {

DInFlightGuard::Scope::~Scope() {
  if (guard_ != nullptr) guard_->Leave();
}

DInFlightGuard::Scope DInFlightGuard::Enter(const char* call) {
  MutexLock lock(mutex_);
  auto it = depth_.find(std::this_thread::get_id());
  // A thread already inside may nest even after Shut; its outer call still has to finish, and Shut
  // is waiting for it.
  if (it != depth_.end()) {
    ++it->second;
    return Scope(this);
  }
  if (!admitted_) {
    LOG_ERROR("%s refused: the player is closing or opening", call);
    return Scope(nullptr);
  }
  depth_.emplace(std::this_thread::get_id(), 1);
  return Scope(this);
}

void DInFlightGuard::Leave() {
  MutexLock lock(mutex_);
  // Only admitted scopes leave, on the thread that entered them.
  auto it = depth_.find(std::this_thread::get_id());
  if (it == depth_.end()) return;
  if (--it->second == 0) depth_.erase(it);
  if (depth_.empty()) idle_.NotifyAll();
}

bool DInFlightGuard::Shut(const char* by) {
  MutexLock lock(mutex_);
  // Waiting here would deadlock, since this thread's own entry could not leave.
  if (depth_.count(std::this_thread::get_id()) != 0) {
    LOG_ERROR("%s refused: called from inside another call on this player", by);
    return false;
  }
  // Cleared before the wait, so no new thread can join and depth_ can only drain.
  admitted_ = false;
  // The Admit that ends this shut comes from this thread.
  shut_by_.Detach();
  ORVEX_DCHECK_CALLED_ON_VALID_THREAD(shut_by_);
  if (!depth_.empty()) {
    LOG_INFO("%s waits for %zu call(s) in flight", by, depth_.size());
    idle_.Wait(lock, [this] {
      mutex_.AssertHeld();
      return depth_.empty();
    });
  }
  return true;
}

void DInFlightGuard::Admit() {
  ORVEX_DCHECK_CALLED_ON_VALID_THREAD(shut_by_);
  MutexLock lock(mutex_);
  admitted_ = true;
}

bool DInFlightGuard::InCallOnThisThread() const {
  MutexLock lock(mutex_);
  return depth_.count(std::this_thread::get_id()) != 0;
}

}  // namespace orvex
