#ifndef DASHORVEX_LATENCY_CONTROL_H_
#define DASHORVEX_LATENCY_CONTROL_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "dashorvex/buffer_manager.h"
#include "dashorvex/latency_manager.h"
#include "dashorvex/lowlatency.h"
#include "dashorvex/lowlatency_config.h"
#include "dashorvex/state/dstate_manager.h"
#include "dashorvex/stream_state.h"
#include "dashorvex/task_set.h"
#include "orvex/orvex.h"
#include "orvexcore/trackrenderer_adapter.h"
#include "tracksource/tracksource.h"

namespace orvex {

// Low-latency live playback of one stream: its configuration, the latency
// monitor that reports the latency to the source, and the catch-up task that
// lets the rules choose when and how fast to play.
//
// Made new with every stream (with its DStream), so that the figures, the
// catch-up state and rate and the tasks' flags of one stream never reach
// the next; the player replaces it only when none of its tasks runs.
//
// Threads: Configure on the application's thread or the source's event
// thread; the two tasks on their own threads; the End* calls from Stop, Open
// and the teardown; the read-only figures from any thread.
// Locks: config_mutex_ serialises Configure, so that one configuration's
// rule load, figures and task start are never mixed with another's; taken
// before catch_up_mutex_ and latency_monitor_mutex_; the tasks never take
// it. catch_up_mutex_ protects catch_up_running_ (a task exists that has not
// yet decided to end) and orders every write of low_latency_enabled_ with
// the task's check of it, so a wake through catch_up_cv_ is never lost and a
// configuration either reaches the running task or starts a new one. Held
// only around the checks and the wait, not for a cycle's work (a rate change
// may wait for the state machine). The flag is atomic for its lock-free
// readers (buffering). The same rule holds for the monitor's members (its
// two flags, either keeps it running).
class DLatencyControl {
 public:
  using TaskId = DTaskSet::TaskId;
  using StartTask = std::function<bool(TaskId, const char*, std::function<void()>)>;

  // What the control uses of its player, which outlives it. The component
  // pointers are the player's own: they are read when used.
  struct Context {
    Orvex& player;  // playing time and the rate change of a renderer that cannot
    DStream& stream;
    DStateManager& state_manager;
    DTaskSet& tasks;
    StartTask start_task;
    TrackSource::Ptr& tracksource;
    TrackRendererAdapter::Ptr& trackrenderer;
  };

  explicit DLatencyControl(Context context);
  DLatencyControl(const DLatencyControl&) = delete;
  DLatencyControl& operator=(const DLatencyControl&) = delete;

  // The application's settings win over the stream's hints, figure by
  // figure, whichever came first.
  void Configure(LLCatchup::Origin origin, const dinternal::LowLatencyConfig& config);
  // Clear the task's flag and wake it; it ends after its current cycle.
  void EndCatchUpTask();
  void EndLatencyMonitorTask();
  // After an application's rate above 1.0 on live: the latency monitor
  // returns the rate to 1.0 once the position reaches the live edge
  // (dashorvex_live_edge.cpp).
  void WatchLiveEdge();

  bool Enabled() const { return low_latency_enabled_; }
  bool Catching() const { return ll_.state_ == kCTU_Catching; }
  int64_t CurrentLatencyMs() const { return ll_.cur_latency_ms_; }
  int64_t TargetLatencyMs() const { return ll_.target_latency_ms_; }
  // How much media the source holds, in `unit`.
  uint64_t BufferedStatus(int unit);

 private:
  void CatchUpTask_();
  void LatencyMonitorTask_();
  // Wait for the task's next cycle; false once its flag is off. The monitor
  // then records that it ends; the catch-up task does so once it has
  // restored normal speed (see catch_up_mutex_).
  bool NextCatchUpCycle_();
  bool NextLatencyMonitorCycle_();
  // Starts the latency monitor unless it runs; it runs while low latency
  // or the live-edge watch wants it.
  void StartLatencyMonitor_();
  void CheckLiveEdge_();
  // One cycle of the catch-up task; `catching_since` is the task's clock.
  void CatchUpCycle_(bool capable, std::chrono::steady_clock::time_point* catching_since);
  // The catch-up's rate on the renderer (itself when it can, else by the
  // player's rate change) and then on the source.
  void ApplyCatchUpRate_(bool capable, double rate, bool mute);

  bool StartTask_(TaskId id, const char* name, std::function<void()> work) {
    return start_task_(id, name, std::move(work));
  }
  bool GetPlayingTime(uint64_t* time_ms) { return player_.GetPlayingTime(time_ms); }
  bool SetPlaybackRate(double rate) { return player_.SetPlaybackRate(rate); }

  Orvex& player_;
  DStream* const stream_;
  DStateManager& state_manager_;
  DTaskSet& tasks_;
  const StartTask start_task_;
  TrackSource::Ptr& tracksource_;
  TrackRendererAdapter::Ptr& trackrenderer_;

  std::mutex ll_config_mutex_;
  std::mutex catch_up_mutex_;
  std::condition_variable catch_up_cv_;
  bool catch_up_running_ = false;
  std::atomic<bool> low_latency_enabled_{false};
  std::mutex latency_monitor_mutex_;
  std::condition_variable latency_monitor_cv_;
  bool latency_monitor_running_ = false;
  std::atomic<bool> latency_monitor_enabled_{false};
  std::atomic<bool> live_edge_watch_{false};
  LLCatchup ll_;
  LatencyManager latency_manager_;
  BufferManager buffer_manager_;
};

}  // namespace orvex

#endif  // DASHORVEX_LATENCY_CONTROL_H_
