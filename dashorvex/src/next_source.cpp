/*
 * Owns a compositor track source together with the feeder registered as its buffer listener;
 * making a new pair first destroys the old one.
 */
#include "dashorvex/next_source.h"

#include "platform/log.h"

namespace orvex {

bool DNextSource::Make(TrackSource::EventListener* listener) {
  Destroy();
  source_ = TrackSource::CreateCompositor();
  if (!source_) {
    LOG_ERROR("programming error: n_tracksource_");
    return false;
  }
  LOG_INFO("PID  tracksource_ crated");
  feeder_.reset(new DFeeder());
  source_->RegisterBufferListener(feeder_.get());
  source_->RegisterListener(listener);
  return true;
}

void DNextSource::Destroy() {
  // The source holds the feeder's raw pointer, so it is let go first.
  TrackSource::Ptr source = std::move(source_);
  source.reset();
  std::unique_ptr<DFeeder> feeder = std::move(feeder_);
  feeder.reset();
}

}  // namespace orvex
