#ifndef ORVEXCORE_DEFAULT_RENDERER_BACKEND_H_
#define ORVEXCORE_DEFAULT_RENDERER_BACKEND_H_

#include <memory>

#include "orvexcore/trackrenderer_adapter.h"

namespace orvex {

// The backend TrackRendererAdapter::Create() builds when no test factory is
// installed. Never null.
std::unique_ptr<TrackRendererBackend> CreateDefaultTrackRendererBackend();

}  // namespace orvex

#endif  // ORVEXCORE_DEFAULT_RENDERER_BACKEND_H_
