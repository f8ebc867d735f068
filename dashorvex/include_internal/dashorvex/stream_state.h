#ifndef DASHORVEX_STREAM_STATE_H_
#define DASHORVEX_STREAM_STATE_H_

#include <atomic>
#include <cstdint>
#include <future>
#include <mutex>
#include <string>

#include "dashorvex/seek_completions.h"
#include "orvex/drm.h"
#include "platform/thread_annotations.h"

namespace orvex {

// What belongs to one stream: made new at every Open, so nothing of the
// previous stream (a pending seek target, a stop position, a side-loaded
// subtitle, one-shot error reports, the stop flag) survives
// into the next one.
//
// Threads: read and written by the application's thread, the message thread,
// the tasks and the components' event threads while the stream is open. The
// player replaces the object only inside Open, when no other thread of the
// player runs (components destroyed, message thread and tasks joined).
// Lock: the flags and numbers are atomics and need none; seek_completions has
// its own lock (see DSeekCompletions); mutex_ protects the
// texts (uri, subtitle uri, DRM property), the picture geometry and the
// conflict's rewind, copied out under it.
class DStream {
 public:
  explicit DStream(std::string uri = {}) : uri_(std::move(uri)) {}
  DStream(const DStream&) = delete;
  DStream& operator=(const DStream&) = delete;

  std::string Uri() const;
  // The sidecar subtitle the source announced, added at prepare.
  std::string SubtitleUri() const;
  void SetSubtitleUri(const std::string& uri);
  drm::Property Drm() const;
  void SetDrm(const drm::Property& property);

  // The picture geometry the source asked for last, given again to a
  // renderer rebuilt after a resource conflict.
  struct ParDar {
    uint64_t pts_ms = 0;
    uint32_t par_num = 0;
    uint32_t par_den = 0;
    uint32_t dar_num = 0;
    uint32_t dar_den = 0;
    int reset = 0;
  };
  ParDar VideoParDar() const;
  void SetVideoParDar(const ParDar& geometry);

  // Resource conflict: where playback stood when the renderer lost its
  // resources (-1: no conflict yet), and the source's rewind to there, which
  // the message thread makes after telling the application. The future is
  // ready once the rewind is done or can no longer happen (its message was
  // dropped); invalid when no rewind was asked for.
  std::atomic<int64_t> conflict_position_ms{-1};
  std::shared_future<void> ConflictRewind() const;
  void SetConflictRewind(std::shared_future<void> rewind);

  // Set by Stop; the stream is over for every thread that looks.
  std::atomic<bool> stop_called{false};
  // Ready once the Stop that set stop_called has stopped everything (set
  // once, by that Stop): a Close on another thread waits for it.
  void SetStopFinished() { stop_finished_.set_value(); }
  const std::shared_future<void>& StopFinished() const { return stop_finished_future_; }

  // The position a seek asked for until the renderer reports it done; -1
  // when no seek is pending.
  std::atomic<int64_t> seek_position_ms{-1};
  // The renderer's seek completions and the waits for them (own lock).
  DSeekCompletions seek_completions;
  std::atomic<bool> suppress_seek_done{false};

  // The change task has failed and does nothing more than report it and
  // return: a new change may wait for it.
  std::atomic<bool> change_task_returning{false};

  // The source stopped sending at its stop position (position written
  // first: readers test the flag, then read the position).
  std::atomic<bool> source_stopped_sending{false};
  std::atomic<uint64_t> source_stop_position_ms{0};

  // The application moved back in time on live: no catch-up until it
  // seeks to live again.
  std::atomic<bool> catch_up_held{false};

  std::atomic<bool> is_buffering{false};
  std::atomic<int> buffering_percent{0};

  std::atomic<double> rate{1.0};
  std::atomic<bool> trickplay_stopped{true};
  std::atomic<uint64_t> multiview_stop_time_ms{0};

  // One-shot error reports; warnings never set them.
  std::atomic<bool> error_reported{false};
  std::atomic<bool> error_msg_reported{false};
  std::atomic<bool> renderer_error_msg_reported{false};

 private:
  std::promise<void> stop_finished_;
  std::shared_future<void> stop_finished_future_ = stop_finished_.get_future().share();
  mutable Mutex mutex_;
  const std::string uri_;
  std::string subtitle_uri_ GUARDED_BY(mutex_);
  drm::Property drm_ GUARDED_BY(mutex_);
  ParDar par_dar_ GUARDED_BY(mutex_);
  std::shared_future<void> conflict_rewind_ GUARDED_BY(mutex_);
};

}  // namespace orvex

#endif  // DASHORVEX_STREAM_STATE_H_
