#ifndef TRACKSOURCE_TRACKSOURCE_TESTING_H_
#define TRACKSOURCE_TRACKSOURCE_TESTING_H_

#include <functional>

#include "tracksource/tracksource.h"

namespace orvex {
namespace testing {

using TrackSourceFactory = std::function<TrackSource::Ptr()>;

// While alive, TrackSource::CreateCompositor() returns what `factory` makes
// instead of the GStreamer source. Scopes do not nest.
class ScopedTrackSourceFactory {
 public:
  explicit ScopedTrackSourceFactory(TrackSourceFactory factory);
  ~ScopedTrackSourceFactory();
  ScopedTrackSourceFactory(const ScopedTrackSourceFactory&) = delete;
  ScopedTrackSourceFactory& operator=(const ScopedTrackSourceFactory&) = delete;
};

}  // namespace testing
}  // namespace orvex

#endif  // TRACKSOURCE_TRACKSOURCE_TESTING_H_
