#include <map>
#include <string>

#include "dashorvex/dashorvex.h"
#include "dashorvex/internal.h"
#include "platform/log.h"

namespace orvex {

namespace {
constexpr const char* kTotalBufferSizeInByte = "total_buffer_size_in_byte";
constexpr int kUhdTotalBufferBytes = 60 * 1024 * 1024;
}  // namespace

std::map<std::string, int> DashPlayer::StreamBufferConfig_() {
  std::map<std::string, int> config = track_state_.BufferConfig();
  // The feasible maximum was just written back by the resolution update.
  const std::string cap = track_state_.Property("ADAPTIVE_INFO_FIXED_MAX_RESOLUTION");
  int width = 0;
  int height = 0;
  if (cap.empty() || !dinternal::ParseResolution(cap, &width, &height)) return config;
  if (width > 1920 || height > 1080) {
    LOG_INFO("Set total buffer size as 60MB for UHD content");
    config[kTotalBufferSizeInByte] = kUhdTotalBufferBytes;
  }
  return config;
}

void DashPlayer::SetResumeBufferingConfig_() {
  LOG_ENTER;
  if (tracksource_) tracksource_->SetResumeBufferingConfig();
  LOG_LEAVE;
}

}  // namespace orvex
