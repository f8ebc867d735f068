// The value texts of streaming properties and the source's low-latency
// event text, through every parser that reads one.

#include <cstddef>
#include <cstdint>
#include <string>

#include "dashorvex/internal.h"
#include "dashorvex/lowlatency_config.h"
#include "quiet_log.h"

ORVEX_FUZZ_QUIET_LOG()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built with an explicit length, as the input has no terminator and may hold zero bytes.
  const std::string text(reinterpret_cast<const char*>(data), size);
  namespace di = orvex::dinternal;
  int width = 0, height = 0;
  di::ParseResolution(text, &width, &height);
  di::LowLatencyConfig config;
  std::string error;
  di::ParseLowLatencyConfig(text, &config, &error);
  // Gets `config` as the call above left it, not a fresh one.
  di::ParseLowLatencyEventText(text, &config, &error);
  int64_t i64 = 0;
  di::ParseLeadingInt64(text, &i64);
  int i = 0;
  uint32_t u32 = 0;
  uint64_t u64 = 0;
  float f = 0;
  // The type of the second argument selects the conversion, so the same text is tried as int,
  // int64_t, uint32_t, uint64_t and float.
  di::ParseDecimal(text, &i);
  di::ParseDecimal(text, &i64);
  di::ParseDecimal(text, &u32);
  di::ParseDecimal(text, &u64);
  di::ParseDecimal(text, &f);
  for (char separator : {',', '|', 'X'}) di::Split(text, separator);
  return 0;
}
