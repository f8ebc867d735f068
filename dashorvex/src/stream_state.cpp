#include "dashorvex/stream_state.h"

namespace orvex {

std::string DStream::Uri() const { return uri_; }

std::string DStream::SubtitleUri() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return subtitle_uri_;
}

void DStream::SetSubtitleUri(const std::string& uri) {
  std::lock_guard<std::mutex> lock(mutex_);
  subtitle_uri_ = uri;
}

drm::Property DStream::Drm() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return drm_;
}

void DStream::SetDrm(const drm::Property& property) {
  std::lock_guard<std::mutex> lock(mutex_);
  drm_ = property;
}

}  // namespace orvex
