/*
 * Holds the text and lookup helpers: number parsing, splitting, compact JSON, the warning test and
 * the values tied to a playback rate. There are two grades of parsing. ParseLeadingInt64, and
 * ParseResolution on top of it, accept text after the number, while the ParseDecimal overloads
 * demand that the whole trimmed text is one number. When a parser returns false it has left the
 * caller's outputs untouched.
 */
#include "dashorvex/internal.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>

#include "platform/log.h"

namespace orvex {
namespace dinternal {

namespace {
// Decimal int with leading blanks and a sign; trailing text ignored.
bool ToInt(const std::string& text, int* value) {
  int64_t v = 0;
  // The range is checked in 64 bits before narrowing: 3000000000 parses but is refused as an int.
  if (!ParseLeadingInt64(text, &v) || v < INT_MIN || v > INT_MAX) return false;
  *value = static_cast<int>(v);
  return true;
}

}  // namespace

bool ParseLeadingInt64(const std::string& text, int64_t* value) {
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so a stale ERANGE would make
  // a good number fail.
  errno = 0;
  long long v = std::strtoll(begin, &end, 10);
  // `end` still at `begin` means no digits were found: "12abc" gives 12, "abc" fails.
  if (end == begin || errno == ERANGE) return false;
  *value = static_cast<int64_t>(v);
  return true;
}

// Splits at the first capital X: "1920X1080" gives 1920 and 1080, while a lower-case x is refused.
// Both halves must parse before either output is written.
bool ParseResolution(std::string text, int* width, int* height) {
  size_t x = text.find('X');
  if (x == std::string::npos) {
    LOG_ERROR("Wrong Value %s", text.c_str());
    return false;
  }
  std::string w_text = text.substr(0, x);
  std::string h_text = text.substr(x + 1);
  int w = 0;
  int h = 0;
  if (!ToInt(w_text, &w) || !ToInt(h_text, &h)) {
    LOG_ERROR("Invalid argument %s", w_text.c_str());
    return false;
  }
  *width = w;
  *height = h;
  return true;
}

}  // namespace dinternal
}  // namespace orvex

// ---- Error classification and report texts ----

namespace orvex {
namespace dinternal {

namespace {

// Built once at library load.
const std::map<ErrorType, bool> kWarnings = {
    {ErrorType::kNotSupportedAudioCodec, true},
    {ErrorType::kNotSupportedVideoCodec, true},
    {ErrorType::kNotSupportedSubtitle, true},
};

// The number inside `text` once surrounding blanks are gone; empty if none.
std::string Trimmed(const std::string& text) {
  size_t first = 0;
  size_t last = text.size();
  while (first < last && std::isspace(static_cast<unsigned char>(text[first]))) ++first;
  while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1]))) --last;
  return text.substr(first, last - first);
}

bool ParseSigned(const std::string& text, long long min, long long max, long long* value) {
  const std::string number = Trimmed(text);
  if (number.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(number.c_str(), &end, 10);
  // `end` must have reached the terminator, so "12 3" and "12px" fail where ParseLeadingInt64
  // would return 12.
  if (*end != '\0' || errno == ERANGE || v < min || v > max) return false;
  *value = v;
  return true;
}

bool ParseUnsigned(const std::string& text, unsigned long long max, unsigned long long* value) {
  const std::string number = Trimmed(text);
  // strtoull accepts a minus sign and negates: refuse it here.
  if (number.empty() || !std::isdigit(static_cast<unsigned char>(number[0]))) return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(number.c_str(), &end, 10);
  if (*end != '\0' || errno == ERANGE || v > max) return false;
  *value = v;
  return true;
}

}  // namespace

// An error missing from the table is not a warning.
bool IsWarning(const ErrorType& error) {
  const auto it = kWarnings.find(error);
  return it != kWarnings.end() && it->second;
}

std::string WriteCompactJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  // Json::Value keeps object members ordered by key, so they come out sorted.
  return Json::writeString(builder, value) + "\n";
}

// Empty parts are kept, so "a,,b" split at a comma gives three parts, and text without the
// separator comes back as a single part.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t pos = text.find(separator, start);
    if (pos == std::string::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, pos - start));
    start = pos + 1;
  }
}

// The type of `value` picks the overload, and with it the accepted range.
bool ParseDecimal(const std::string& text, int* value) {
  long long v = 0;
  if (!ParseSigned(text, INT_MIN, INT_MAX, &v)) return false;
  *value = static_cast<int>(v);
  return true;
}

bool ParseDecimal(const std::string& text, int64_t* value) {
  long long v = 0;
  if (!ParseSigned(text, LLONG_MIN, LLONG_MAX, &v)) return false;
  *value = static_cast<int64_t>(v);
  return true;
}

bool ParseDecimal(const std::string& text, uint32_t* value) {
  unsigned long long v = 0;
  if (!ParseUnsigned(text, UINT32_MAX, &v)) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

bool ParseDecimal(const std::string& text, uint64_t* value) {
  unsigned long long v = 0;
  if (!ParseUnsigned(text, ULLONG_MAX, &v)) return false;
  *value = static_cast<uint64_t>(v);
  return true;
}

bool ParseDecimal(const std::string& text, float* value) {
  const std::string number = Trimmed(text);
  if (number.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const float v = std::strtof(number.c_str(), &end);
  // strtof also reads "inf" and "nan", so the finite check is needed on top of the range error.
  if (*end != '\0' || errno == ERANGE || !std::isfinite(v)) return false;
  *value = v;
  return true;
}

// Exact comparison works because these rates are powers of two, which a double holds exactly. Any
// other rate, such as 3.0 or -2.0, is logged and gets the default.
int64_t GetSeekPos(double rate) {
  if (rate == 2.0) return 5000;
  if (rate == 4.0) return 9000;
  if (rate == 8.0 || rate == 16.0) return 10000;
  LOG_ERROR("Unknown playback rate, return default 10000ms");
  return 10000;
}

// Matches rates exactly, as GetSeekPos does: 4.0 gives 2450, but 4.5 falls through to 300.
int GetWaiting(double rate) {
  if (rate == 2.0) return 2500;
  if (rate == 4.0) return 2450;
  if (rate == 8.0 || rate == 16.0) return 300;
  LOG_ERROR("Unknown playback rate, return default 300ms");
  return 300;
}

}  // namespace dinternal
}  // namespace orvex
