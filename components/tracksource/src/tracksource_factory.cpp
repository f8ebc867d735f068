// TrackSource::CreateCompositor() and the test seam that replaces its product.
#include <mutex>
#include <utility>

#include "tracksource/tracksource.h"
#include "tracksource/tracksource_testing.h"
#include "tracksource_default.h"

namespace orvex {
namespace {

// Protects g_factory: installed and removed by test scopes while player
// threads may be creating sources.
std::mutex g_factory_mutex;
testing::TrackSourceFactory g_factory;

}  // namespace

TrackSource::Ptr TrackSource::CreateCompositor() {
  testing::TrackSourceFactory factory;
  {
    std::lock_guard<std::mutex> lock(g_factory_mutex);
    factory = g_factory;
  }
  // Call the factory outside the lock: it may be slow or create sources itself.
  if (factory) {
    TrackSource::Ptr source = factory();
    if (source) return source;
  }
  return internal::CreateDefaultTrackSource();
}

namespace testing {

ScopedTrackSourceFactory::ScopedTrackSourceFactory(TrackSourceFactory factory) {
  std::lock_guard<std::mutex> lock(g_factory_mutex);
  g_factory = std::move(factory);
}

ScopedTrackSourceFactory::~ScopedTrackSourceFactory() {
  TrackSourceFactory old;
  {
    std::lock_guard<std::mutex> lock(g_factory_mutex);
    old = std::move(g_factory);
    g_factory = nullptr;
  }
}

}  // namespace testing
}  // namespace orvex
