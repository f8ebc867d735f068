#include "stream/output_gate.h"

namespace orvex {
namespace stream {

OutputGate::Verdict OutputGate::Wait(uint64_t pts_ms, const std::function<bool()>& is_current,
                                     const std::function<void(uint64_t)>& on_stop_reached) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (stopped_ || !is_current()) return Verdict::kDrop;
    const bool beyond_stop = stop_position_ms_ != kNoStopPosition && pts_ms >= stop_position_ms_;
    if (beyond_stop && !stop_reported_) {
      stop_reported_ = true;
      const uint64_t position = stop_position_ms_;
      lock.unlock();
      if (on_stop_reached) on_stop_reached(position);
      lock.lock();
      continue;
    }
    if (!held_ && !paused_ && !beyond_stop) return Verdict::kDeliver;
    cv_.wait(lock);
  }
}

void OutputGate::SetHeld(bool held) {
  std::lock_guard<std::mutex> lock(mutex_);
  held_ = held;
  cv_.notify_all();
}

void OutputGate::SetPaused(bool paused) {
  std::lock_guard<std::mutex> lock(mutex_);
  paused_ = paused;
  cv_.notify_all();
}

void OutputGate::SetStopPosition(uint64_t position_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (position_ms != stop_position_ms_) stop_reported_ = false;
  stop_position_ms_ = position_ms;
  cv_.notify_all();
}

void OutputGate::RearmStopReport() {
  std::lock_guard<std::mutex> lock(mutex_);
  stop_reported_ = false;
  cv_.notify_all();
}

void OutputGate::Wake() {
  std::lock_guard<std::mutex> lock(mutex_);
  cv_.notify_all();
}

void OutputGate::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopped_ = true;
  cv_.notify_all();
}

bool OutputGate::IsStopped() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopped_;
}

bool OutputGate::IsPaused() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return paused_;
}

}  // namespace stream
}  // namespace orvex
