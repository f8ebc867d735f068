/*
 * Turns KID:KEY pairs in hex into the JSON of a Clear Key license. Checking and converting share
 * the same parser, so a pair that passes the check is also one that ends up in the license.
 */
#include "clear_key.h"

#include <json/json.h>

#include <cctype>
#include <cstdint>

namespace orvex_play {

namespace {

// 16 bytes from 32 hex digits, dashes ignored; false for anything else.
bool HexBytes(const std::string& text, std::string* bytes) {
  std::string digits;
  for (char c : text) {
    if (c == '-') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    digits += c;
  }
  if (digits.size() != 32) return false;
  bytes->clear();
  for (size_t i = 0; i < digits.size(); i += 2)
    bytes->push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return true;
}

// Collects bits and emits a character for every six. A 16-byte key has 128 bits: 21 characters use
// 126, and the last 2 are shifted left by 4 to form the 22nd.
std::string Base64Url(const std::string& bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (unsigned char c : bytes) {
    bits = (bits << 8) | c;
    count += 8;
    while (count >= 6) {
      count -= 6;
      out += kAlphabet[(bits >> count) & 63];
    }
  }
  if (count > 0) out += kAlphabet[(bits << (6 - count)) & 63];
  return out;  // unpadded, as Clear Key licenses write it
}

bool Split(const std::string& pair, std::string* kid, std::string* key) {
  const size_t colon = pair.find(':');
  if (colon == std::string::npos) return false;
  return HexBytes(pair.substr(0, colon), kid) && HexBytes(pair.substr(colon + 1), key);
}

}  // namespace

bool IsKeyPair(const std::string& text) {
  std::string kid, key;
  return Split(text, &kid, &key);
}

std::string LicenseFromKeyPairs(const std::vector<std::string>& pairs) {
  Json::Value root;
  root["keys"] = Json::Value(Json::arrayValue);
  for (const std::string& pair : pairs) {
    std::string kid, key;
    // A malformed pair is left out without notice, so callers should check with IsKeyPair first.
    if (!Split(pair, &kid, &key)) continue;
    Json::Value entry;
    entry["kty"] = "oct";
    entry["kid"] = Base64Url(kid);
    entry["k"] = Base64Url(key);
    root["keys"].append(entry);
  }
  Json::StreamWriterBuilder writer;
  // An empty indentation puts the whole license on one line.
  writer["indentation"] = "";
  return Json::writeString(writer, root);
}

}  // namespace orvex_play
