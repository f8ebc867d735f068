#ifndef PLATFORM_PLATFORM_CONFIG_H_
#define PLATFORM_PLATFORM_CONFIG_H_

#include <json/json.h>

#include <string>

namespace platform {
namespace config {

// The document the services answer from: the test override when one is
// installed, else the built-in defaults with the ORVEX_PLATFORM_CONFIG file
// merged over them (re-read on every call, so an edited file takes effect).
Json::Value Current();

// The built-in defaults (documented in services.h).
Json::Value Defaults();

// Installs (or, with nullptr, removes) the test override.
void SetOverride(const Json::Value* document);

// Parses `text`; on failure logs "`what`: ..." at error level and returns
// false.
bool Parse(const std::string& text, const char* what, Json::Value* out);

}  // namespace config
}  // namespace platform

#endif  // PLATFORM_PLATFORM_CONFIG_H_
