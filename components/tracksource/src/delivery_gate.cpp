/*
 * Changes the state that DeliveryGate::Wait tests on the streaming threads. Each method takes the
 * mutex, and those that can release a waiter also notify it to look again. Stop holds until Reset,
 * which leaves the stop position in place.
 */
#include "delivery_gate.h"

namespace orvex {
namespace internal {

void DeliveryGate::SetPaused(bool paused) {
  std::lock_guard<std::mutex> lock(mutex_);
  paused_ = paused;
  cv_.notify_all();
}

void DeliveryGate::SetStopPosition(uint64_t position_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Setting the same position again does not cause a second report.
  if (position_ms != stop_position_ms_) stop_reported_ = false;
  stop_position_ms_ = position_ms;
  cv_.notify_all();
}

void DeliveryGate::RearmStopReport() {
  std::lock_guard<std::mutex> lock(mutex_);
  stop_reported_ = false;
}

void DeliveryGate::Wake() {
  std::lock_guard<std::mutex> lock(mutex_);
  cv_.notify_all();
}

uint64_t DeliveryGate::StopPosition() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stop_position_ms_;
}

void DeliveryGate::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopped_ = true;
  cv_.notify_all();
}

void DeliveryGate::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopped_ = false;
  paused_ = false;
  stop_reported_ = false;
  cv_.notify_all();
}

bool DeliveryGate::IsStopped() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopped_;
}

}  // namespace internal
}  // namespace orvex
