#ifndef TRACKSOURCE_SRC_DELIVERY_GATE_H_
#define TRACKSOURCE_SRC_DELIVERY_GATE_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace orvex {
namespace internal {

// Decides, on a streaming thread, whether a sample may go to the buffer
// listener now. Holding a streaming thread here is what holds the download:
// the demuxer stops fetching once its queues are full.
class DeliveryGate {
 public:
  enum class Verdict {
    kDeliver,
    kDrop,       // flushing or stopped: discard the sample
  };
  static constexpr uint64_t kNoStopPosition = UINT64_MAX;

  // Blocks while paused, or while `pts_ms` is at/after the stop position,
  // until released, stopped, or flushed (`*epoch` moved away from
  // `expected`; the flusher calls Wake()). `on_stop_reached` runs once per
  // stop position, without the lock held.
  template <typename OnStopReached>
  Verdict Wait(uint64_t pts_ms, const std::atomic<uint64_t>* epoch, uint64_t expected,
               OnStopReached on_stop_reached) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (stopped_ || epoch->load() != expected) return Verdict::kDrop;
      bool beyond_stop = stop_position_ms_ != kNoStopPosition && pts_ms >= stop_position_ms_;
      if (beyond_stop && !stop_reported_) {
        stop_reported_ = true;
        uint64_t position = stop_position_ms_;
        lock.unlock();
        on_stop_reached(position);
        lock.lock();
        continue;
      }
      if (!paused_ && !beyond_stop) return Verdict::kDeliver;
      cv_.wait(lock);
    }
  }

  void SetPaused(bool paused);
  void SetStopPosition(uint64_t position_ms);
  // After a seek the stop position may be reached (and reported) again.
  void RearmStopReport();
  // Re-evaluates every waiter (after an epoch changed).
  void Wake();
  uint64_t StopPosition() const;
  void Stop();
  void Reset();  // for a new pipeline
  bool IsStopped() const;

 private:
  // Protects every field below; cv_ waits on it.
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool paused_ = false;
  bool stopped_ = false;
  uint64_t stop_position_ms_ = kNoStopPosition;
  bool stop_reported_ = false;
  // End of variables protected by mutex_.
};

}  // namespace internal
}  // namespace orvex

#endif  // TRACKSOURCE_SRC_DELIVERY_GATE_H_
