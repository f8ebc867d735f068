#include "dashorvex/seek_completions.h"

namespace orvex {

void DSeekCompletions::Complete() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
  }
  cv_.notify_all();
}

uint64_t DSeekCompletions::Count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}

uint64_t DSeekCompletions::BeginChange() {
  std::lock_guard<std::mutex> lock(mutex_);
  change_released_ = false;
  return count_;
}

void DSeekCompletions::ReleaseChange() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    change_released_ = true;
  }
  cv_.notify_all();
}

void DSeekCompletions::Wake() {
  { std::lock_guard<std::mutex> lock(mutex_); }
  cv_.notify_all();
}

void DSeekCompletions::WaitForCompletion(uint64_t before, const Condition& stopped) {
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait(lock, [&] { return count_ != before || stopped(); });
}

bool DSeekCompletions::WaitForChangeCompletion(uint64_t before, std::chrono::milliseconds limit,
                                               const Condition& stopped) {
  std::unique_lock<std::mutex> lock(mutex_);
  return cv_.wait_for(lock, limit,
                      [&] { return count_ != before || change_released_ || stopped(); });
}

bool DSeekCompletions::WaitStep(std::chrono::milliseconds step, const Condition& stopped) {
  std::unique_lock<std::mutex> lock(mutex_);
  return cv_.wait_for(lock, step, stopped);
}

}  // namespace orvex
