// Temporary: replaced by the GStreamer track source.
#include "tracksource/tracksource.h"
namespace orvex {
TrackSource::Ptr TrackSource::CreateCompositor() { return nullptr; }
}  // namespace orvex
