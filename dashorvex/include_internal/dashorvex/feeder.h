#ifndef DASHORVEX_FEEDER_H_
#define DASHORVEX_FEEDER_H_

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <queue>
#include <vector>

#include "orvex/track.h"
#include "orvexcore/decoderinputbuffer.h"
#include "orvexcore/trackrenderer_adapter.h"

namespace orvex {

// Moves decoder input buffers from the track source to the renderer: one
// bounded queue and one worker per track type (audio, video, subtitle).
//
// Back-pressure: a producer (the source's thread in OnRecv) blocks once its
// queue holds more than the limit (3), until the worker takes a buffer, or the
// queue is flushed, or the feeder stops. A worker offers the head of its queue
// to the renderer until it is accepted: every 5 ms while refused, and after
// `full_retry_delay` while the renderer's input is full (it then holds seconds
// of media, so a later offer costs nothing and saves most wake-ups). Both
// waits end early when the feeder stops or the queue is flushed, so Stop and
// Seek never wait one out. A buffer whose media is still referenced elsewhere
// is held back until released.
//
// Lifecycle: created stopped (every buffer is dropped); Start brings the
// workers; Stop joins them and may be followed by Start again; Stop(true)
// refuses every later Start. Workers of the types not passed to Start deliver
// one end-of-stream buffer and end, so the renderer sees every track end.
//
// Lock order: mutex_ before a FeedBuffer's mutex, never the reverse. Workers
// and producers take only a FeedBuffer's mutex, so Stop may join the workers
// while holding mutex_.
class DFeeder : public DecoderInputBufferListener {
 public:
  static constexpr std::chrono::milliseconds kFullRetryDelay{20};

  explicit DFeeder(std::chrono::milliseconds full_retry_delay = kFullRetryDelay);
  ~DFeeder() override;
  DFeeder(const DFeeder&) = delete;
  DFeeder& operator=(const DFeeder&) = delete;

  // Takes the buffer; one the feeder does not queue is destroyed at once.
  void OnRecv(DecoderInputBuffer::Ptr buffer) override;

  // Starts the three workers; `tracks` are the types that will be fed.
  bool Start(TrackRendererAdapter* trackrenderer, std::vector<TrackType> tracks);
  // Stops and joins every worker; always true.
  bool Stop();
  // With `user_stop`, the feeder refuses every later Start/SetActiveTrack.
  bool Stop(bool user_stop);
  // Adds one type to a started feeder, restarting its worker if it ended.
  // Before Start (or after Stop) it only records the type as selected.
  bool SetActiveTrack(TrackRendererAdapter* trackrenderer, TrackType type);
  // Queues one end-of-stream buffer for audio, video and subtitle.
  bool SetEos();
  // Drops every queued buffer of `type` and wakes a blocked producer.
  bool Flush(TrackType type);
  // While flushing, buffers of `type` are dropped on arrival; turning it on
  // also empties the queue.
  bool SetTrackFlushing(TrackType type, bool flushing);
  bool IsTrackFlushing(TrackType type);
  // Lets buffers be queued before Start (on) or not (off).
  bool SetPrebufferMode(bool on);
  bool SetMaxSizeOfQueue(TrackType type, int size);
  bool GetMaxSizeOfQueue(TrackType type, int& size);

  // The furthest media time (ms, end of an audio or video buffer) queued for
  // the renderer, or -1 before the first one: the renderer cannot have
  // rendered beyond it. A seek restarts it at its target, as nothing past
  // the target has been queued since (no effect before the first buffer).
  int64_t ReceivedEndMs() const { return received_end_ms_.load(); }
  void RestartReceivedEnd(int64_t from_ms);

 private:
  struct FeedBuffer {
    // mutex guards every other field of this FeedBuffer. It is taken after
    // DFeeder::mutex_ when both are held.
    bool active = false;
    TrackType type = kTrackTypeMax;
    std::mutex mutex;
    // Shared by both sides: the worker waits here for data, the producer for
    // room.
    std::condition_variable cv;
    std::queue<DecoderInputBuffer::Ptr> queue;
    // Replaced and awaited only under DFeeder::mutex_; the worker never
    // touches it.
    std::future<void> task;
    bool flushing = false;
    // Counts Flush and SetTrackFlushing(true): the worker's wait on a refused
    // head ends when it moves (a freed head's address may come back with the
    // next buffer, so the head itself cannot tell).
    uint64_t flushes = 0;
    bool selected = false;
    int max_size_of_queue = 3;
    // Set when a worker is launched, cleared by the worker in its last locked
    // step: tells a worker that is ending (may be awaited) from one that runs.
    bool running = false;
    // End of the fields guarded by mutex.
  };

  bool Push_(DecoderInputBuffer::Ptr buffer);
  void Task_(FeedBuffer* feed_buf);
  // Launches the worker of `feed_buf`; its previous worker must have ended.
  void StartTask_(FeedBuffer& feed_buf);
  static bool IsValidType_(TrackType type);

  const std::chrono::milliseconds full_retry_delay_;
  // Read by the workers while they run; written only while no worker runs
  // (Start, Stop) or atomically replaced by SetActiveTrack.
  std::atomic<TrackRendererAdapter*> trackrenderer_{nullptr};
  int started_ = 0;  // guarded by mutex_
  // Plain on/off switches read without a lock by the workers and producers;
  // Stop also wakes every waiter after setting stop_requested_.
  std::atomic<bool> stop_requested_{true};
  std::atomic<bool> user_stop_{false};
  // mutex_ serialises Start, Stop and SetActiveTrack and guards started_ and
  // tracks_. Held while Stop joins the workers, which never take it.
  std::mutex mutex_;
  std::array<FeedBuffer, kTrackTypeMax> feed_buffers_;
  std::vector<TrackType> tracks_;  // guarded by mutex_
  // Raised by the producers, restarted by the seeking thread; lock-free.
  std::atomic<int64_t> received_end_ms_{-1};
};

}  // namespace orvex

#endif  // DASHORVEX_FEEDER_H_
