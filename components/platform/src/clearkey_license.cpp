/*
 * Turns the text of a Clear Key license into a map from key id to key. ParseLicense checks the
 * JSON and has Decode16 convert each id and key; entries gather in a local map that replaces the
 * caller's only after the last one has passed.
 */
#include <json/json.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/clearkey_session.h"

namespace platform {
namespace clearkey {

namespace {

int Base64UrlValue(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// Exactly 16 bytes of base64url (RFC 4648 section 5), padding optional.
bool Decode16(const std::string& text, std::array<uint8_t, 16>* out) {
  std::string body = text;
  if (body.size() == 24 && body.compare(22, 2, "==") == 0) body.resize(22);
  // 16 bytes are 128 bits, which need 22 characters of 6 bits (132) and leave 4 over. This check
  // also bounds the loop: 22 characters write exactly 16 bytes, so `n` stays inside the array.
  if (body.size() != 22) return false;
  std::array<uint8_t, 16> bytes{};
  uint32_t bits = 0;
  int count = 0;
  size_t n = 0;
  for (char c : body) {
    const int v = Base64UrlValue(c);
    if (v < 0) return false;
    // `count` is the number of low bits not yet written: 6 after one character, 12 after two, then
    // 4 once a byte is out. Bits already used are not cleared; the cast to uint8_t drops them.
    bits = (bits << 6) | static_cast<uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes[n++] = static_cast<uint8_t>(bits >> count);
    }
  }
  // The 4 bits left over must be zero, so each key has one spelling.
  if ((bits & ((1u << count) - 1)) != 0) return false;
  *out = bytes;
  return true;
}

}  // namespace

bool ParseLicense(const std::string& text, KeyMap* out, std::string* error) {
  auto fail = [error](const char* why) {
    if (error) *error = why;
    return false;
  };
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  builder["rejectDupKeys"] = true;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string ignored;  // jsoncpp's message may quote the document
  if (!reader->parse(text.data(), text.data() + text.size(), &root, &ignored))
    return fail("license is not JSON");
  if (!root.isObject() || !root.isMember("keys") || !root["keys"].isArray())
    return fail("license has no \"keys\" array");
  const Json::Value& keys = root["keys"];
  if (keys.empty()) return fail("license has no key");
  KeyMap parsed;
  for (const Json::Value& entry : keys) {
    if (!entry.isObject()) return fail("license key entry is not an object");
    // On a const value, operator[] yields null for an absent member, so the isString() tests catch
    // missing fields too.
    const Json::Value& kty = entry["kty"];
    if (!kty.isString() || kty.asString() != "oct") return fail("license key is not \"oct\"");
    const Json::Value& kid = entry["kid"];
    const Json::Value& k = entry["k"];
    if (!kid.isString() || !k.isString()) return fail("license key lacks \"kid\" or \"k\"");
    KeyId id;
    Key key;
    if (!Decode16(kid.asString(), &id)) return fail("license \"kid\" is not 16 bytes of base64url");
    if (!Decode16(k.asString(), &key)) return fail("license \"k\" is not 16 bytes of base64url");
    // A key id repeated within one license takes the later entry's key.
    parsed[id] = key;
  }
  *out = std::move(parsed);
  return true;
}

}  // namespace clearkey
}  // namespace platform
