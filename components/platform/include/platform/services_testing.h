#ifndef PLATFORM_SERVICES_TESTING_H_
#define PLATFORM_SERVICES_TESTING_H_

#include <string>

namespace platform {
namespace testing {

// While alive, the platform services answer from `json_config` (same shape as
// the ORVEX_PLATFORM_CONFIG file) instead of the file and defaults. A key
// absent from it is absent. Scopes do not nest.
class ScopedPlatformConfig {
 public:
  explicit ScopedPlatformConfig(const std::string& json_config);
  ~ScopedPlatformConfig();
  ScopedPlatformConfig(const ScopedPlatformConfig&) = delete;
  ScopedPlatformConfig& operator=(const ScopedPlatformConfig&) = delete;
};

// Lets a test (or the command-line player) take the renderer's hardware
// resources away, as the TV's resource manager does.
void SetRendererResourcesLost(bool lost);
// Exported: the renderer, a library of its own, asks it.
__attribute__((visibility("default"))) bool RendererResourcesLost();

}  // namespace testing
}  // namespace platform

#endif  // PLATFORM_SERVICES_TESTING_H_
