#include <map>
#include <string>

#include "dashorvex/dashorvex.h"
#include "dashorvex/internal.h"
#include "orvexcore/caf_logger.h"
#include "platform/log.h"

namespace orvex {

namespace {
constexpr const char* kTotalBufferSizeInTime = "total_buffer_size_in_time";
constexpr const char* kTotalBufferSizeInByte = "total_buffer_size_in_byte";
constexpr int kUhdTotalBufferBytes = 60 * 1024 * 1024;
// Beyond these a source would hold more than a TV can spare; such a value is
// a mistake of the caller, not a wish to honour.
constexpr int kMaxBufferTimeMs = 60 * 60 * 1000;
constexpr int kMaxBufferBytes = 1024 * 1024 * 1024;

// The sizes the source is bounded by: a size of zero or less would leave it
// unable to buffer at all.
bool IsValidBufferValue(const std::string& key, int value) {
  if (key == kTotalBufferSizeInTime) return value > 0 && value <= kMaxBufferTimeMs;
  if (key == kTotalBufferSizeInByte) return value > 0 && value <= kMaxBufferBytes;
  return true;  // other keys are the source's own business
}
}  // namespace

bool DashPlayer::SetBufferConfig(const std::pair<std::string, int>& config) {
  const State state = GetState();
  if (state == State::kNone) {
    LOG_DEBUG("Invalid State , current %d", static_cast<int>(state));
    return false;
  }
  const std::string& key = config.first;
  const int value = config.second;
  if (!IsValidBufferValue(key, value)) {
    LOG_ERROR("Invalid config: %s=%d", key.c_str(), value);
    return false;
  }
  LOG_DEBUG("Property [%s] Value[%d]", key.c_str(), value);
  int previous = 0;
  if (track_state_.SetBufferConfig(key, value, &previous)) {
    LOG_INFO("[%s] is already set to [%d]", key.c_str(), previous);
    LOG_INFO("Update it with new value: %d", value);
  }
  return true;
}

void DashPlayer::UpdateBufferingConfig_() {
  // The feasible maximum was just written back by the resolution update.
  const std::string cap = track_state_.Property("ADAPTIVE_INFO_FIXED_MAX_RESOLUTION");
  int width = 0;
  int height = 0;
  if (cap.empty() || !dinternal::ParseResolution(cap, &width, &height)) return;
  if (width > 1920 || height > 1080) {
    LOG_INFO("Set total buffer size as 60MB for UHD content");
    // Kept in the map itself: the memento and a later source change hand
    // on what this source was given.
    int previous = 0;
    track_state_.SetBufferConfig(kTotalBufferSizeInByte, kUhdTotalBufferBytes, &previous);
  }
}

void DashPlayer::SetResumeBufferingConfig_() {
  LOG_ENTER;
  if (tracksource_) tracksource_->SetResumeBufferingConfig();
  LOG_LEAVE;
}

void DashPlayer::SetSeekStartBufferingConfig_() {
  LOG_ENTER;
  if (tracksource_) tracksource_->SetSeekStartBufferingConfig();
  LOG_LEAVE;
}

void DashPlayer::BufferingOperation_(int percent) {
  DStream& stream = *stream_;
  if (!stream.is_buffering.exchange(true)) {
    LOG_ERROR("Start Buffering");
    const State state = GetState();
    Pause_(false);
    // The application keeps seeing playing while the player waits for data.
    if (state == State::kPlaying) state_manager_.SetPlaying(true);
    CafLogger::LogMessage(CafEventType::kBufferingStart, "0%");
  }
  CafLogger::LogMessage(CafEventType::kBufferingStart, "100%");
  bool enough_for_low_latency = false;
  if (latency_->Enabled() && tracksource_) {
    uint64_t buffered_ns = 0;
    tracksource_->GetMqHealth(&buffered_ns);
    const int64_t target_ms = latency_->TargetLatencyMs();
    if (buffered_ns > static_cast<uint64_t>(target_ms) * 1000000ULL) {
      enough_for_low_latency = true;
      LOG_INFO(
          "1stop buffer cause of ll,for cur mq healthis [%llu]ns larger than "
          "target_latency_ms_[%lld]",
          static_cast<unsigned long long>(buffered_ns), static_cast<long long>(target_ms));
    }
  }
  if (percent == 100 || enough_for_low_latency) {
    stream.buffering_percent = 100;
    stream.is_buffering = false;
    LOG_ERROR("End Buffering, percent:%d", percent);
    const State state = GetState();
    if (stream.trickplay_stopped) Resume_(false);
    if (state == State::kPlaying) state_manager_.SetPlaying(false);
  }
}

}  // namespace orvex
