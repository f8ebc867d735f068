// The two texts that configure low latency. Both arrive from outside the
// player (an application's property, a stream's manifest), so every value is
// checked in full before anything is used: a garbled text must not switch
// catch-up on with figures nobody asked for.

#include "dashorvex/lowlatency_config.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <vector>

namespace orvex {
namespace dinternal {

namespace {

// The value after `key` up to the next comma, blanks dropped; false when the
// key does not occur.
bool ItemValue(const std::string& text, const char* key, std::string* value) {
  // The first occurrence of the key counts; a later duplicate is not looked at.
  const size_t pos = text.find(key);
  if (pos == std::string::npos) return false;
  value->clear();
  // Blanks inside the value go too, so "TARGET_LATENCY=3 000,FLAG=1" yields "3000". A key with
  // nothing after it still returns true with an empty value, which Digits and Rate then refuse.
  for (size_t i = pos + std::char_traits<char>::length(key); i < text.size() && text[i] != ',';
       ++i) {
    if (text[i] != ' ') value->push_back(text[i]);
  }
  return true;
}

// Takes digits alone, so a sign, a dot or an empty text is refused and the result cannot be
// negative.
bool Digits(const std::string& digits, int64_t* out) {
  if (digits.empty()) return false;
  int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    const int digit = c - '0';
    // Tested before the multiplication, because signed overflow is undefined. With
    // 922337203685477580 read so far, a next digit 7 just reaches the int64_t maximum and passes,
    // while 8 lowers the bound to 922337203685477579 and is refused.
    if (value > (std::numeric_limits<int64_t>::max() - digit) / 10) return false;
    value = value * 10 + digit;
  }
  *out = value;
  return true;
}

// from_chars: the process locale must not change what "1.5" means.
bool Rate(const std::string& text, float* out) {
  if (text.empty()) return false;
  float value = 0.0f;
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, value, std::chars_format::general);
  // The end check refuses a number with a tail, such as "1.5x". The finite check is needed because
  // from_chars also accepts "inf" and "nan".
  if (result.ec != std::errc() || result.ptr != end || !std::isfinite(value)) return false;
  *out = value;
  return true;
}

// Strips the ends only: " 3000 " becomes "3000", but "3 000" keeps its blank and WholeInteger
// refuses it.
std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The range comes from T, so 3000000000 is refused for an int and accepted for an int64_t. A
// leading minus is accepted, which leaves the check for negative values to the caller.
template <typename T>
bool WholeInteger(const std::string& field, T* out) {
  const std::string text = Trimmed(field);
  if (text.empty()) return false;
  T value = 0;
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, value, 10);
  if (result.ec != std::errc() || result.ptr != end) return false;
  *out = value;
  return true;
}

}  // namespace

// Each field is chosen on its own: an application that sets just the target still gets the
// stream's maximum, rate and flag.
LowLatencyConfig Merged(const LowLatencyConfig& application, const LowLatencyConfig& stream) {
  LowLatencyConfig merged;
  merged.target_latency_ms = application.target_latency_ms ? application.target_latency_ms
                                                           : stream.target_latency_ms;
  merged.max_latency_ms =
      application.max_latency_ms ? application.max_latency_ms : stream.max_latency_ms;
  merged.max_playback_rate =
      application.max_playback_rate ? application.max_playback_rate : stream.max_playback_rate;
  merged.flag = application.flag ? application.flag : stream.flag;
  return merged;
}

// Keys may come in any order, and one that is absent leaves its field as a new LowLatencyConfig
// has it. The values gather in a local config, so one bad item refuses the whole text and leaves
// *out unchanged.
bool ParseLowLatencyConfig(const std::string& value, LowLatencyConfig* out, std::string* error) {
  LowLatencyConfig config;
  std::string item;
  int64_t number = 0;
  if (ItemValue(value, "TARGET_LATENCY=", &item)) {
    if (!Digits(item, &number)) {
      *error = "TARGET_LATENCY is not a decimal number of milliseconds: \"" + item + "\"";
      return false;
    }
    config.target_latency_ms = number;
  }
  if (ItemValue(value, "MAX_LATENCY=", &item)) {
    if (!Digits(item, &number)) {
      *error = "MAX_LATENCY is not a decimal number of milliseconds: \"" + item + "\"";
      return false;
    }
    config.max_latency_ms = number;
  }
  if (ItemValue(value, "MAXPLAYACKRATE=", &item)) {
    float rate = 0.0f;
    if (!Rate(item, &rate)) {
      *error = "MAXPLAYACKRATE is not a decimal rate: \"" + item + "\"";
      return false;
    }
    config.max_playback_rate = rate;
  }
  if (ItemValue(value, "FLAG=", &item)) {
    if (!Digits(item, &number)) {
      *error = "FLAG is not a decimal number: \"" + item + "\"";
      return false;
    }
    // Here 1 alone means on; 0 and 2 both give false. ParseLowLatencyEventText differs and takes
    // any nonzero flag as on.
    config.flag = number == 1;
  }
  *out = config;
  return true;
}

// Fields go by position: flag, target, maximum, rate. "1&3000&8000&1.5" gives flag true, 3000 ms,
// 8000 ms and 1.5.
bool ParseLowLatencyEventText(const std::string& text, LowLatencyConfig* out, std::string* error) {
  std::vector<std::string> fields;
  size_t start = 0;
  // Stops after the fourth field, so anything behind a fourth '&' is ignored.
  while (fields.size() < 4) {
    const size_t amp = text.find('&', start);
    fields.push_back(text.substr(start, amp == std::string::npos ? amp : amp - start));
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  if (fields.size() < 4) {
    *error = "fewer than four fields";
    return false;
  }
  int flag = 0;
  int64_t target = 0;
  int64_t maximum = 0;
  float rate = 0.0f;
  if (!WholeInteger(fields[0], &flag)) {
    *error = "the flag is not a decimal int";
    return false;
  }
  // WholeInteger lets a minus through, so "-1" has to be refused here.
  if (!WholeInteger(fields[1], &target) || target < 0 || !WholeInteger(fields[2], &maximum) ||
      maximum < 0) {
    *error = "a latency is not a non-negative decimal number of milliseconds";
    return false;
  }
  if (!Rate(Trimmed(fields[3]), &rate)) {
    *error = "the rate is not a decimal number";
    return false;
  }
  // Reached only when all four fields have parsed, so a refused text never leaves *out half
  // filled.
  out->target_latency_ms = target;
  out->max_latency_ms = maximum;
  out->max_playback_rate = rate;
  out->flag = flag != 0;
  return true;
}

}  // namespace dinternal
}  // namespace orvex
