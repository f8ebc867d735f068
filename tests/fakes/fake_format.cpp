/*
 * Turns call arguments into short text so that tests can compare logged calls as plain strings.
 * Join puts commas between ready-made parts, while Num, Text and Any produce the parts from
 * numbers, lists and boost::any values.
 */
#include "fakes/fake_format.h"

#include <cstdint>
#include <cstdio>

namespace orvex {
namespace testing {
namespace fake_format {

std::string Join(std::initializer_list<std::string> parts) {
  std::string out;
  bool first = true;
  for (const auto& p : parts) {
    if (!first) out += ",";
    first = false;
    out += p;
  }
  return out;
}

// Six significant digits are kept: 1.0 gives "1", 0.25 gives "0.25" and 1234567 gives
// "1.23457e+06".
std::string Num(double value) {
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%g", value);
  return buf;
}

std::string Text(const std::string& s) { return s; }
std::string Text(int v) { return std::to_string(v); }
// A string literal passed to Text lands here, because pointer to bool beats the conversion to
// std::string.
std::string Text(bool v) { return v ? "1" : "0"; }
std::string Text(const std::vector<std::string>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) out += (i ? "," : "") + v[i];
  return out + "]";
}

namespace {
template <typename T>
bool Try(const boost::any& value, std::string* out) {
  // The pointer form of any_cast yields null on a type mismatch instead of throwing.
  if (const T* p = boost::any_cast<T>(&value)) {
    *out = std::to_string(*p);
    return true;
  }
  return false;
}
}  // namespace

std::string Any(const boost::any& value) {
  if (value.empty()) return "<empty>";
  std::string out;
  if (const bool* b = boost::any_cast<bool>(&value)) return *b ? "1" : "0";
  // any_cast matches the exact held type and never widens, so each integer type needs its own
  // attempt.
  if (Try<int>(value, &out) || Try<unsigned>(value, &out) || Try<int64_t>(value, &out) ||
      Try<uint64_t>(value, &out) || Try<long long>(value, &out) ||
      Try<unsigned long long>(value, &out) || Try<int16_t>(value, &out) ||
      Try<uint16_t>(value, &out) || Try<int8_t>(value, &out) || Try<uint8_t>(value, &out)) {
    return out;
  }
  if (const double* d = boost::any_cast<double>(&value)) return Num(*d);
  if (const float* f = boost::any_cast<float>(&value)) return Num(*f);
  if (const std::string* s = boost::any_cast<std::string>(&value)) return *s;
  // A held null pointer becomes empty text, since std::string cannot be built from null.
  if (const char* const* s = boost::any_cast<const char*>(&value)) return *s ? *s : "";
  return std::string("<") + value.type().name() + ">";
}

}  // namespace fake_format
}  // namespace testing
}  // namespace orvex
