#ifndef TESTS_FAKES_FAKE_FORMAT_H_
#define TESTS_FAKES_FAKE_FORMAT_H_

// How the fakes write arguments into their call logs.

#include <boost/any.hpp>

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace orvex {
namespace testing {
namespace fake_format {

std::string Join(std::initializer_list<std::string> parts);
std::string Num(double value);  // %g
template <typename T>
std::string Int(T value) {
  return std::to_string(static_cast<long long>(value));
}
template <typename K, typename V>
std::string Map(const std::map<K, V>& map);
// "5" for any integral or bool held value, %g for floating point, the text
// for strings; "<type name>" otherwise, "<empty>" when empty.
std::string Any(const boost::any& value);

std::string Text(const std::string& s);
std::string Text(int v);
std::string Text(bool v);
std::string Text(const std::vector<std::string>& v);

template <typename K, typename V>
std::string Map(const std::map<K, V>& map) {
  std::string out = "{";
  bool first = true;
  for (const auto& kv : map) {
    if (!first) out += ";";
    first = false;
    out += Text(kv.first) + "=" + Text(kv.second);
  }
  return out + "}";
}

}  // namespace fake_format
}  // namespace testing
}  // namespace orvex

#endif  // TESTS_FAKES_FAKE_FORMAT_H_
