/*
 * Turns outside JSON text into jsoncpp values under strict rules and writes values back as compact
 * one-line text. ParseJsonObject is the gate: it hands over a value only when the whole text is
 * one object, and otherwise leaves null and a reason. JsonUtils runs that gate once in its
 * constructor and keeps the result, so its later reads and edits work on an object or, after a
 * refusal, on null, where they return nothing and change nothing.
 */
#include "dashorvex/json_utils.h"

#include <climits>
#include <exception>
#include <sstream>

namespace orvex {
namespace utils {

namespace {

const char* TypeName(const Json::Value& value) {
  switch (value.type()) {
    case Json::nullValue: return "null";
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue: return "number";
    case Json::stringValue: return "string";
    case Json::booleanValue: return "boolean";
    case Json::arrayValue: return "array";
    case Json::objectValue: return "object";
  }
  return "unknown";
}

// newStreamWriter() returns a raw pointer the caller owns, hence the unique_ptr. An empty
// indentation makes jsoncpp leave out line breaks as well.
std::unique_ptr<Json::StreamWriter> MakeCompactWriter() {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["commentStyle"] = "None";
  return std::unique_ptr<Json::StreamWriter>(builder.newStreamWriter());
}

}  // namespace

bool ParseJsonObject(const std::string& text, Json::Value* out, std::string* error) {
  *out = Json::Value();
  if (text.size() > kMaxJsonDocumentBytes) {
    *error = "document of " + std::to_string(text.size()) + " bytes is larger than " +
             std::to_string(kMaxJsonDocumentBytes);
    return false;
  }
  Json::CharReaderBuilder builder;
  // Comments are read past, not kept: the answer is plain one-line JSON.
  builder["collectComments"] = false;
  builder["allowComments"] = true;
  builder["stackLimit"] = kMaxJsonDepth;
  // Text after the object refuses the document, so {"a":1} x fails instead of yielding its first
  // part.
  builder["failIfExtra"] = true;
  // Without this {"a":1,"a":2} would parse and silently keep one of the two values.
  builder["rejectDupKeys"] = true;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value parsed;
  std::string errors;
  bool ok = false;
  // The reader reports a nesting beyond stackLimit by throwing.
  try {
    ok = reader->parse(text.data(), text.data() + text.size(), &parsed, &errors);
  } catch (const std::exception& e) {
    errors = e.what();
    ok = false;
  }
  if (!ok) {
    *error = errors.empty() ? "not JSON" : errors;
    while (!error->empty() && (error->back() == '\n' || error->back() == ' ')) error->pop_back();
    return false;
  }
  if (!parsed.isObject()) {
    *error = std::string("top level is ") + TypeName(parsed) + ", not an object";
    return false;
  }
  *out = std::move(parsed);
  return true;
}

// Writes *bandwidth only on success: 2e5 gives 200000 and 0 is accepted, while 1.5, -1 and "5"
// each leave it untouched and set a reason.
bool JsonToBandwidth(const Json::Value& value, int* bandwidth, std::string* error) {
  // isInt() also holds for a whole double such as 2e5, and is false beyond
  // the int range, so asInt() below cannot throw.
  if (!value.isNumeric() || !value.isInt()) {
    *error = value.isNumeric() ? "not a whole number within range"
                               : std::string("a ") + TypeName(value) + ", not a number";
    return false;
  }
  const int number = value.asInt();
  if (number < 0) {
    *error = "negative";
    return false;
  }
  *bandwidth = number;
  return true;
}

bool JsonToText(const Json::Value& value, std::string* text, std::string* error) {
  if (!value.isString()) {
    *error = std::string("a ") + TypeName(value) + ", not a string";
    return false;
  }
  *text = value.asString();
  return true;
}

std::string WriteCompactJson(const Json::Value& value) {
  std::ostringstream out;
  MakeCompactWriter()->write(value, &out);
  return out.str();
}

JsonUtils::JsonUtils(std::string text) : writer(MakeCompactWriter()) {
  valid = ParseJsonObject(text, &value, &error);
  if (valid && value.empty()) {
    error = "empty object";
    valid = false;
  }
  // Back to null, so the isObject() checks in the other methods also cover a refused or empty
  // document.
  if (!valid) value = Json::Value();
}

std::vector<std::string> JsonUtils::GetKeys() const {
  if (!value.isObject()) return {};
  return value.getMemberNames();
}

Json::Value JsonUtils::GetAny(const std::string& key) const {
  if (!value.isObject()) return Json::Value();
  return value.get(key, Json::Value());
}

void JsonUtils::SetAny(const std::string& key, const Json::Value& any) {
  // jsoncpp's operator[] turns a null value into an object, so without this check a refused
  // document would start to fill up while valid stays false.
  if (!value.isObject()) return;
  value[key] = any;
}

void JsonUtils::RemoveEntry(const std::string& key) {
  if (value.isObject()) value.removeMember(key);
}

// Reuses the writer built in the constructor; after a refusal the result is the text null.
std::string JsonUtils::WriteValue() const {
  std::ostringstream out;
  writer->write(value, &out);
  return out.str();
}

}  // namespace utils
}  // namespace orvex
