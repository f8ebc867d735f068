/*
 * Guards the stream settings that several threads share: getters return copies made under the
 * mutex, and setters replace the whole value. Uri takes no lock, and nothing here writes its
 * field.
 */
#include "dashorvex/stream_state.h"

namespace orvex {

std::string DStream::Uri() const { return uri_; }

std::string DStream::SubtitleUri() const {
  MutexLock lock(mutex_);
  return subtitle_uri_;
}

void DStream::SetSubtitleUri(const std::string& uri) {
  MutexLock lock(mutex_);
  subtitle_uri_ = uri;
}

drm::Property DStream::Drm() const {
  MutexLock lock(mutex_);
  return drm_;
}

void DStream::SetDrm(const drm::Property& property) {
  MutexLock lock(mutex_);
  drm_ = property;
}

DStream::ParDar DStream::VideoParDar() const {
  MutexLock lock(mutex_);
  return par_dar_;
}

void DStream::SetVideoParDar(const ParDar& geometry) {
  MutexLock lock(mutex_);
  par_dar_ = geometry;
}

std::shared_future<void> DStream::ConflictRewind() const {
  MutexLock lock(mutex_);
  // The copy shares the same result, so a caller can wait on it without holding the mutex and
  // blocking the setters.
  return conflict_rewind_;
}

void DStream::SetConflictRewind(std::shared_future<void> rewind) {
  MutexLock lock(mutex_);
  conflict_rewind_ = std::move(rewind);
}

}  // namespace orvex
