#include <string>

#include "dashorvex/dashorvex.h"
#include "dashorvex/internal.h"
#include "orvexcore/performance_checker.h"
#include "platform/log.h"

namespace orvex {

namespace {
constexpr const char* kTotalBufferSizeInByte = "total_buffer_size_in_byte";
constexpr int kUhdTotalBufferBytes = 60 * 1024 * 1024;
}  // namespace

void DashPlayer::UpdateBufferingConfig_() {
  // The feasible maximum was just written back by the resolution update.
  auto it = properties_.find("ADAPTIVE_INFO_FIXED_MAX_RESOLUTION");
  if (it == properties_.end() || it->second.empty()) return;
  int width = 0;
  int height = 0;
  if (!dinternal::ParseResolution(it->second, &width, &height)) return;
  if (width > 1920 || height > 1080) {
    LOG_INFO("Set total buffer size as 60MB for UHD content");
    buffer_config_[kTotalBufferSizeInByte] = kUhdTotalBufferBytes;
  }
}

void DashPlayer::SetResumeBufferingConfig_() {
  performance_checker::MarkPthreadName("SetResumeBufferingConfig_");
  LOG_ENTER;
  if (tracksource_) tracksource_->SetResumeBufferingConfig();
  LOG_LEAVE;
}

}  // namespace orvex
