#ifndef TRACKSOURCE_SRC_TRACKSOURCE_DEFAULT_H_
#define TRACKSOURCE_SRC_TRACKSOURCE_DEFAULT_H_

#include "tracksource/tracksource.h"

namespace orvex {
namespace internal {

// The source CreateCompositor() returns when no test factory is installed.
TrackSource::Ptr CreateDefaultTrackSource();

}  // namespace internal
}  // namespace orvex

#endif  // TRACKSOURCE_SRC_TRACKSOURCE_DEFAULT_H_
