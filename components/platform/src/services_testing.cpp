#include "platform/services_testing.h"

#include <atomic>

#include "platform_config.h"

namespace platform {
namespace testing {

ScopedPlatformConfig::ScopedPlatformConfig(const std::string& json_config) {
  Json::Value document;
  // Broken test input falls back to the defaults, as a broken file does.
  if (!config::Parse(json_config, "platform config override", &document)) {
    document = config::Defaults();
  }
  config::SetOverride(&document);
}

ScopedPlatformConfig::~ScopedPlatformConfig() { config::SetOverride(nullptr); }

namespace {
std::atomic<bool> g_resources_lost{false};
}  // namespace

void SetRendererResourcesLost(bool lost) { g_resources_lost.store(lost); }
bool RendererResourcesLost() { return g_resources_lost.load(); }

}  // namespace testing
}  // namespace platform
