#ifndef DASHORVEX_JSON_UTILS_H_
#define DASHORVEX_JSON_UTILS_H_

#include <json/json.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace orvex {
namespace utils {

// Longest document the data channel reads, and deepest nesting: settings
// are a handful of members, so anything far larger is refused before it
// can cost memory or stack.
constexpr size_t kMaxJsonDocumentBytes = 1024 * 1024;
constexpr int kMaxJsonDepth = 32;

// Parses `text` as one JSON object (comments allowed). False, with the
// reason in `error`, for text that is too large, not JSON, nested too deep
// or not an object; `out` is then null. Never throws.
bool ParseJsonObject(const std::string& text, Json::Value* out, std::string* error);

// Member conversions of the data channel. False, with the reason, when the
// value does not have the type and range the key needs; never throws.
// A bandwidth is a whole number from 0 to INT_MAX (bit/s).
bool JsonToBandwidth(const Json::Value& value, int* bandwidth, std::string* error);
bool JsonToText(const Json::Value& value, std::string* text, std::string* error);

// Compact one-line JSON text of `value`, without a trailing newline.
std::string WriteCompactJson(const Json::Value& value);

// One parsed document, edited in place and written back. Not copied: each
// call of the data channel makes its own.
class JsonUtils {
 public:
  explicit JsonUtils(std::string text);
  JsonUtils(const JsonUtils&) = delete;
  JsonUtils& operator=(const JsonUtils&) = delete;

  // Parsed as an object with at least one member.
  bool Valid() const { return valid; }
  // Why the text was refused (empty when valid).
  const std::string& Error() const { return error; }
  // Member names in the document's order (sorted by name).
  std::vector<std::string> GetKeys() const;
  // A copy of the member; null when absent or when the document is invalid.
  Json::Value GetAny(const std::string& key) const;
  // Replaces (or creates) the member; ignored on an invalid document.
  void SetAny(const std::string& key, const Json::Value& any);
  void RemoveEntry(const std::string& key);
  // The document as compact text ("null" for an invalid one).
  std::string WriteValue() const;

 private:
  Json::Value value;
  std::unique_ptr<Json::StreamWriter> writer;
  bool valid = false;
  std::string error;
};

}  // namespace utils
}  // namespace orvex

#endif  // DASHORVEX_JSON_UTILS_H_
