// Documents given to the data channel: parsed, every member read with the
// conversions the keys use, edited and written back.

#include <cstddef>
#include <cstdint>
#include <string>

#include "dashorvex/json_utils.h"
#include "quiet_log.h"

ORVEX_FUZZ_QUIET_LOG()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  namespace u = orvex::utils;
  u::JsonUtils document(text);
  std::string error;
  for (const std::string& key : document.GetKeys()) {
    const Json::Value value = document.GetAny(key);
    int bandwidth = 0;
    std::string member;
    u::JsonToBandwidth(value, &bandwidth, &error);
    u::JsonToText(value, &member, &error);
    u::WriteCompactJson(value);
    document.SetAny(key + "-copy", value);
    document.RemoveEntry(key);
  }
  document.WriteValue();
  return 0;
}
