// A Clear Key license as an application hands it over: any bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/clearkey_session.h"
#include "quiet_log.h"

ORVEX_FUZZ_QUIET_LOG()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  platform::clearkey::KeyMap keys;
  std::string error;
  const bool ok = platform::clearkey::ParseLicense(text, &keys, &error);
  // Taken whole or not at all.
  if (ok == keys.empty() || ok == !error.empty()) std::abort();
  return 0;
}
