#ifndef TRACKSOURCE_SRC_STREAM_OUTPUT_GATE_H_
#define TRACKSOURCE_SRC_STREAM_OUTPUT_GATE_H_

// Decides, on a demuxer's output thread, whether a sample may go to the
// buffer listener now: held before Start and while paused, held at and after
// the stop position, dropped once its epoch is stale or the source stops.
// The output threads are ours (never GStreamer's streaming threads), so a
// held sample never blocks a flush: a seek wakes the gate and the sample of
// the old epoch leaves as a drop.
//
// Threads: Wait() on output threads; every other call from any thread.

#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/thread_annotations.h"

namespace orvex {
namespace stream {

class OutputGate {
 public:
  enum class Verdict { kDeliver, kDrop };
  static constexpr uint64_t kNoStopPosition = UINT64_MAX;

  // Blocks while held, paused, or while `pts_ms` is at/after the stop
  // position, until released, stopped or `is_current()` turns false (the
  // flusher calls Wake()). `on_stop_reached` runs once per stop position,
  // without the lock held.
  Verdict Wait(uint64_t pts_ms, const std::function<bool()>& is_current,
               const std::function<void(uint64_t)>& on_stop_reached);

  void SetHeld(bool held);  // before Start
  void SetPaused(bool paused);
  void SetStopPosition(uint64_t position_ms);
  // After a seek the stop position may be reached (and reported) again.
  void RearmStopReport();
  // Re-evaluates every waiter (after an epoch changed).
  void Wake();
  void Stop();
  bool IsStopped() const;
  bool IsPaused() const;

 private:
  // Protects every field below; cv_ waits on it. A leaf lock: nothing is
  // called with it held.
  mutable Mutex mutex_;
  CondVar cv_;
  bool held_ GUARDED_BY(mutex_) = true;
  bool paused_ GUARDED_BY(mutex_) = false;
  bool stopped_ GUARDED_BY(mutex_) = false;
  uint64_t stop_position_ms_ GUARDED_BY(mutex_) = kNoStopPosition;
  bool stop_reported_ GUARDED_BY(mutex_) = false;
};

}  // namespace stream
}  // namespace orvex

#endif  // TRACKSOURCE_SRC_STREAM_OUTPUT_GATE_H_
