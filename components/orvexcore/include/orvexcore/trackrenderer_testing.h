#ifndef ORVEXCORE_TRACKRENDERER_TESTING_H_
#define ORVEXCORE_TRACKRENDERER_TESTING_H_

#include <functional>
#include <memory>

#include "orvexcore/trackrenderer_adapter.h"

namespace orvex {
namespace testing {

using TrackRendererFactory = std::function<std::unique_ptr<TrackRendererBackend>()>;

// While alive, TrackRendererAdapter::Create() builds its backend with
// `factory` instead of the GStreamer one. Scopes do not nest.
class ScopedTrackRendererFactory {
 public:
  explicit ScopedTrackRendererFactory(TrackRendererFactory factory);
  ~ScopedTrackRendererFactory();
  ScopedTrackRendererFactory(const ScopedTrackRendererFactory&) = delete;
  ScopedTrackRendererFactory& operator=(const ScopedTrackRendererFactory&) = delete;
};

}  // namespace testing
}  // namespace orvex

#endif  // ORVEXCORE_TRACKRENDERER_TESTING_H_
