// The trick-play task: fast forward and rewind by repeated seeks, a fixed
// step apart, each shown for the step's time.

#include <algorithm>
#include <chrono>
#include <cmath>

#include "dashorvex/dashorvex.h"
#include "dashorvex/internal.h"
#include "platform/log.h"

namespace orvex {

namespace {
// A target this far past the end is no longer "near the end": trick play
// gives up there, as at the start.
constexpr int64_t kBeyondEndMs = 8000;
// Where a fast forward stops before the end.
constexpr int64_t kNearEndMarginMs = 2000;
// The shortest pause between two seeks, so each shows at least one frame.
constexpr std::chrono::milliseconds kMinStepWait{10};
}  // namespace

void DashPlayer::TrickPlayTask_() {
  DStream& stream = *stream_;
  int64_t duration = 0;
  if (!GetDuration(&duration)) duration = 0;
  LOG_DEBUG("Start");
  const int64_t step = dinternal::GetSeekPos(std::fabs(stream.rate.load()));
  LOG_INFO("Trick play speed [%lf],seek_interval [%lld ms] ", stream.rate.load(),
           static_cast<long long>(step));
  SetSeekStartBufferingConfig_();

  while (!stream.trickplay_stopped) {
    uint64_t now_ms = 0;
    GetPlayingTime(&now_ms);
    const double rate = stream.rate;
    int64_t target = static_cast<int64_t>(now_ms) + (rate < 0 ? -step : step);
    LOG_DEBUG("##Target POS [%lld ms]", static_cast<long long>(target));
    if (target < 0 || target - duration >= kBeyondEndMs) {
      LOG_DEBUG("##Invalid Target POS [%lld ms] exiting trickplay mode after seek to 0",
                static_cast<long long>(target));
      if (!Seek_(0, rate)) LOG_ERROR("seek Failed");
      stream.trickplay_stopped = true;
      break;
    }
    if (target > duration) {
      target = std::max<int64_t>(0, duration - kNearEndMarginMs);
      LOG_DEBUG("##seeking near to EOF [%lld ms]", static_cast<long long>(target));
    }
    const auto seek_started = std::chrono::steady_clock::now();
    const uint64_t completions_before = stream.seek_completions.Count();
    if (!Seek_(static_cast<uint64_t>(target), rate) || stream.stop_called) {
      LOG_ERROR("seek Failed, quit trickplay");
      stream.trickplay_stopped = true;
      break;
    }
    WaitForTrickPlaySeekDone_(completions_before);
    WaitForTrickPlayStep_(seek_started);
  }

  stream.rate = 1.0;
  Resume_(false);
  state_manager_.SetPlaying(false);
  SetResumeBufferingConfig_();
  LOG_LEAVE;
}

void DashPlayer::WaitForTrickPlaySeekDone_(uint64_t completions_before) {
  DStream& stream = *stream_;
  stream.seek_completions.WaitForCompletion(
      completions_before, [&stream] { return stream.trickplay_stopped || stream.stop_called; });
}

void DashPlayer::WaitForTrickPlayStep_(std::chrono::steady_clock::time_point seek_started) {
  DStream& stream = *stream_;
  const int waiting_ms = dinternal::GetWaiting(std::fabs(stream.rate.load()));
  int elapsed_ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - seek_started)
                                        .count());
  // In steps, each logged; a stop ends the wait at once. The first check
  // comes after a step, so each seek shows for at least one.
  while (!stream.seek_completions.WaitStep(
      kMinStepWait, [&stream] { return stream.trickplay_stopped || stream.stop_called; })) {
    elapsed_ms += static_cast<int>(kMinStepWait.count());
    LOG_DEBUG("##waiting_ms is [%d ms]   elapsed_ms is [%d ms]", waiting_ms, elapsed_ms);
    if (elapsed_ms >= waiting_ms) {
      LOG_DEBUG("##Go to next seek, wait done");
      return;
    }
  }
}

}  // namespace orvex
