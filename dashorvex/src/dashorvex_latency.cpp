// Low-latency live playback: the configuration, the latency monitor that
// reports the latency to the source every 50 ms, and the catch-up task that
// lets the rules in ll_ choose when and how fast to play.

#include <algorithm>
#include <chrono>
#include <string>

#include "dashorvex/latency_control.h"
#include "dashorvex/lowlatency_config.h"
#include "platform/log.h"

namespace orvex {

namespace {

constexpr std::chrono::milliseconds kLatencyMonitorPeriod{50};
// A rule file without an interval would make the task spin; one of hours
// would overflow the clock's arithmetic and is a mistake either way.
constexpr int64_t kMinScheduleIntervalMs = 50;
constexpr int64_t kMaxScheduleIntervalMs = 60000;
// Faster than this the catch-up plays without sound.
constexpr double kMaxAudibleCatchUpRate = 1.25;
// Internal states up to Ready: the stream is not playing yet.
constexpr int kLastNotPlayingInternalState = 4;

unsigned long long AsUnsigned(int64_t value) { return static_cast<unsigned long long>(value); }

// Below 0 is 0, as everywhere in the catch-up.
double Seconds(int64_t ms) { return static_cast<double>(std::max<int64_t>(0, ms)) / 1000.0; }

}  // namespace

DLatencyControl::DLatencyControl(Context context)
    : player_(context.player),
      stream_(&context.stream),
      state_manager_(context.state_manager),
      tasks_(context.tasks),
      start_task_(std::move(context.start_task)),
      tracksource_(context.tracksource),
      trackrenderer_(context.trackrenderer) {}

uint64_t DLatencyControl::BufferedStatus(int unit) {
  return buffer_manager_.GetTotalBufferCurrStatus(tracksource_.get(), trackrenderer_.get(), unit);
}

void DLatencyControl::Configure(LLCatchup::Origin origin,
                                const dinternal::LowLatencyConfig& config) {
  LOG_ENTER;
  std::lock_guard<std::mutex> lock_config(ll_config_mutex_);
  if (stream_->stop_called) return;
  if (!tracksource_) {
    // The tasks measure a stream; before Open there is none, and a task
    // started now would outlive the next Open's wait for the old ones.
    LOG_ERROR("low latency needs an open stream; settings ignored");
    return;
  }
  // Loading the rules sets the rate back to 1.0; while catching, the
  // renderer still plays the old rate, and the next decision must compare
  // with that one or a choice of 1.0 would never be applied.
  const double applied_rate = ll_.rate_;
  if (!ll_.init()) {
    LOG_ERROR("ll init failed!");
    return;
  }
  if (ll_.state_ == kCTU_Catching) ll_.rate_ = applied_rate;
  // The stream announces its hints at every prepare; what the application
  // set stays in force over them.
  const dinternal::LowLatencyConfig in_force = ll_.Configure(origin, config);
  if (in_force.target_latency_ms) ll_.target_latency_ms_ = *in_force.target_latency_ms;
  ll_.max_latency_ms_ = in_force.max_latency_ms.value_or(0);
  if (in_force.max_playback_rate) {
    ll_.max_playback_rate_ = static_cast<double>(*in_force.max_playback_rate);
  }
  const bool flag = in_force.flag.value_or(false);
  LOG_DEBUG(
      "going to set lowlatency settings from application with value targetlatency=%lld, "
      "maxlatency=%lld, maxplaybackrate=%lf, flag=%d",
      static_cast<long long>(ll_.target_latency_ms_.load()),
      static_cast<long long>(ll_.max_latency_ms_.load()), ll_.max_playback_rate_.load(),
      flag ? 1 : 0);

  // A task that found its flag off has ended for good; a later "on" starts
  // a new one instead of updating figures nobody reads any more.
  bool start_catch_up = false;
  {
    std::lock_guard<std::mutex> lock(catch_up_mutex_);
    low_latency_enabled_ = flag;
    start_catch_up = !catch_up_running_;
    catch_up_running_ = true;
  }
  catch_up_cv_.notify_all();  // an "off" ends the task now, not a period later
  if (start_catch_up) {
    tasks_.Wait(TaskId::kCatchUp);  // the previous one has nothing left but to return
    if (StartTask_(TaskId::kCatchUp, "CatchUpTask_", [this] { CatchUpTask_(); })) {
      LOG_INFO("CatchUpTask_ thread created");
    } else {
      std::lock_guard<std::mutex> lock(catch_up_mutex_);
      catch_up_running_ = false;
    }
  } else {
    LOG_INFO("CatchUpTask_ thread already created,just update param");
  }

  {
    std::lock_guard<std::mutex> lock(latency_monitor_mutex_);
    latency_monitor_enabled_ = flag;
  }
  StartLatencyMonitor_();
  LOG_LEAVE;
}

void DLatencyControl::EndCatchUpTask() {
  {
    std::lock_guard<std::mutex> lock(catch_up_mutex_);
    low_latency_enabled_ = false;
  }
  catch_up_cv_.notify_all();
}

void DLatencyControl::EndLatencyMonitorTask() {
  {
    std::lock_guard<std::mutex> lock(latency_monitor_mutex_);
    latency_monitor_enabled_ = false;
    live_edge_watch_ = false;
  }
  latency_monitor_cv_.notify_all();
}

void DLatencyControl::StartLatencyMonitor_() {
  bool start = false;
  {
    std::lock_guard<std::mutex> lock(latency_monitor_mutex_);
    start = !latency_monitor_running_;
    latency_monitor_running_ = true;
  }
  latency_monitor_cv_.notify_all();  // an "off" ends the task now
  if (!start) {
    LOG_INFO("LatencyMonitorTask_ thread already created,just update param");
    return;
  }
  tasks_.Wait(TaskId::kLatencyMonitor);  // the previous one has nothing left but to return
  if (StartTask_(TaskId::kLatencyMonitor, "LatencyMonitorTask_",
                 [this] { LatencyMonitorTask_(); })) {
    LOG_INFO("LatencyMonitorTask_ thread created");
  } else {
    std::lock_guard<std::mutex> lock(latency_monitor_mutex_);
    latency_monitor_running_ = false;
  }
}

bool DLatencyControl::NextLatencyMonitorCycle_() {
  std::unique_lock<std::mutex> lock(latency_monitor_mutex_);
  auto wanted = [this] { return latency_monitor_enabled_ || live_edge_watch_; };
  latency_monitor_cv_.wait_for(lock, kLatencyMonitorPeriod, [&wanted] { return !wanted(); });
  if (wanted()) return true;
  latency_monitor_running_ = false;
  return false;
}

void DLatencyControl::LatencyMonitorTask_() {
  LOG_ENTER;
  while (NextLatencyMonitorCycle_()) {
    if (live_edge_watch_) CheckLiveEdge_();
    if (!latency_monitor_enabled_) continue;
    const uint64_t buffered_ms = buffer_manager_.GetTotalBufferCurrStatus(
        tracksource_.get(), trackrenderer_.get(), BufferManager::kUnitMs);
    LOG_INFO("buffer_time is %lld", static_cast<long long>(buffered_ms));
    uint64_t playing_ms = 0;
    if (!GetPlayingTime(&playing_ms)) {
      LOG_ERROR("GetPlayingTime failed");
      continue;
    }
    const int64_t latency = latency_manager_.CalCurrLatencyMs(tracksource_, playing_ms);
    LOG_INFO("send latency \"%lld\"to streamingengine", static_cast<long long>(latency));
    tracksource_->SetCurrentLatency(latency);
  }
  LOG_LEAVE;
}

bool DLatencyControl::NextCatchUpCycle_() {
  std::unique_lock<std::mutex> lock(catch_up_mutex_);
  if (!low_latency_enabled_) return false;
  if (ll_.max_latency_ms_ == 0) ll_.max_latency_ms_ = 2 * ll_.target_latency_ms_;
  const int64_t interval = std::min(
      kMaxScheduleIntervalMs, std::max(kMinScheduleIntervalMs, ll_.schedule_interval_ms_.load()));
  catch_up_cv_.wait_for(lock, std::chrono::milliseconds(interval),
                        [this] { return !low_latency_enabled_; });
  return low_latency_enabled_;
}

void DLatencyControl::CatchUpTask_() {
  LOG_ENTER;
  LOG_INFO("Schedule maxnum interval is %llu(unit: millisecond)",
           AsUnsigned(ll_.schedule_interval_ms_));
  const bool capable = trackrenderer_ && trackrenderer_->rate_change_capable;
  std::chrono::steady_clock::time_point catching_since{};
  while (true) {
    while (NextCatchUpCycle_()) CatchUpCycle_(capable, &catching_since);
    // Switched off while catching: the stream must not stay fast. A stopping
    // player stops the renderer anyway.
    if (ll_.state_ == kCTU_Catching && !stream_->stop_called) {
      ll_.state_ = kCTU_Ready;
      ll_.rate_ = 1.0;
      ApplyCatchUpRate_(capable, 1.0, false);
      LOG_INFO("[LLTASK] back to normal playback rate ");
    }
    // Only here, with nothing left to do, may a new configuration count on
    // a new task; one that came in meanwhile found this one still running.
    std::lock_guard<std::mutex> lock(catch_up_mutex_);
    if (low_latency_enabled_) continue;
    catch_up_running_ = false;
    break;
  }
  LOG_LEAVE;
}

void DLatencyControl::ApplyCatchUpRate_(bool capable, double rate, bool mute) {
  if (capable) {
    // The renderer reports an instant rate change as a seek completion; the
    // application asked for no seek and hears of none.
    DStream& stream = *stream_;
    stream.suppress_seek_done = true;
    if (!trackrenderer_->SetPlaybackRate(rate, mute)) stream.suppress_seek_done = false;
  } else {
    SetPlaybackRate(rate);
  }
  tracksource_->SetCatchUpRate(rate);
}

void DLatencyControl::CatchUpCycle_(bool capable,
                                    std::chrono::steady_clock::time_point* catching_since) {
  if (state_manager_.GetInternalState() <= kLastNotPlayingInternalState) {
    LOG_INFO(" not playing state , skip");
    if (ll_.state_ != kCTU_Ready) {
      ll_.state_ = kCTU_Ready;
      ApplyCatchUpRate_(capable, 1.0, false);
    }
    return;
  }
  uint64_t playing_ms = 0;
  if (!GetPlayingTime(&playing_ms)) {
    LOG_INFO(" GetPlayingTime failed");
    return;
  }
  ll_.cur_latency_ms_ = latency_manager_.CalCurrLatencyMs(tracksource_, playing_ms);
  ll_.buffer_time_ms_ = static_cast<int64_t>(buffer_manager_.GetTotalBufferCurrStatus(
      tracksource_.get(), trackrenderer_.get(), BufferManager::kUnitMs));

  const CatchUpStatue previous_state = ll_.state_;
  const double previous_rate = ll_.rate_;
  // Held after the application went back in time: Ready, whatever the rules.
  CatchUpStatue state = kCTU_Ready;
  if (stream_->catch_up_held) {
    ll_.state_ = kCTU_Ready;
  } else {
    state = ll_.changeState();
  }
  const auto now = std::chrono::steady_clock::now();
  bool ended = false;
  if (state == kCTU_Catching) {
    const double rate = ll_.changeRate();
    if (previous_state == kCTU_Ready) *catching_since = now;
    if (rate != previous_rate) ApplyCatchUpRate_(capable, rate, rate > kMaxAudibleCatchUpRate);
  } else if (state == kCTU_Ready) {
    ll_.rate_ = 1.0;
    if (previous_state == kCTU_Catching) {
      ApplyCatchUpRate_(capable, 1.0, false);
      LOG_INFO("[LLTASK] back to normal playback rate ");
      ended = true;
    }
  }

  std::string elapsed;
  if (previous_state != kCTU_Ready || state != kCTU_Ready) {
    elapsed =
        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now - *catching_since)
                           .count()) +
        "s";
  }
  LOG_INFO(
      "[LLTASK] state[%s], rate[%.2fx], Latency {curr[%.3f], target[%.3f], threshold[%.3f], "
      "ending-latency[%.3f], max[%.3f]}, Buffer[%.3f], elapsed [%s]%s",
      ll_.state_ == kCTU_Ready ? "Ready   " : "Catching", ll_.rate_.load(),
      Seconds(ll_.cur_latency_ms_), Seconds(ll_.target_latency_ms_),
      Seconds(ll_.target_threshold_ms_), Seconds(ll_.EndingLatencyMs()),
      Seconds(ll_.max_latency_ms_), Seconds(ll_.buffer_time_ms_), elapsed.c_str(),
      ended ? "done" : "");
}

}  // namespace orvex
