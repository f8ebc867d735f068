/*
 * Walks strings of concatenated pssh boxes, checks their structure and joins boxes from two
 * sources without repeating a system id. Manifest text is base64-decoded first, then
 * PsshSystemIds() validates the whole run before a single byte of it is copied. The copying loops
 * walk the same string again with BoxAt(), in step with the id list.
 */
#include "stream/pssh_boxes.h"

#include <algorithm>
#include <cstdint>

#define ORVEX_LOG_TAG "ORVEX_PSSH"
#include "platform/log.h"

namespace orvex {
namespace stream {
namespace {

constexpr size_t kHeader = 8 + 4 + 16;  // size, type, version and flags, system id

uint32_t ReadU32(const std::string& s, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3]));
}

// The size of the well-formed pssh box at `at`, 0 when there is none: every
// length field must agree with the box size, so a box never reaches into the
// next one.
size_t BoxAt(const std::string& s, size_t at) {
  // Callers keep `at` below s.size(), so this cannot wrap. The smallest box is 32 bytes: 28 of
  // header and 4 of data length.
  const size_t left = s.size() - at;
  if (left < kHeader + 4) return 0;
  const size_t size = ReadU32(s, at);
  if (size < kHeader + 4 || size > left || s.compare(at + 4, 4, "pssh") != 0) return 0;
  const uint8_t version = static_cast<uint8_t>(s[at + 8]);
  if (version > 1) return 0;
  uint64_t used = kHeader;
  if (version == 1) {
    const uint64_t kids = ReadU32(s, at + used);
    // Computed in 64 bits so that a huge count cannot wrap. Two key ids give 28 + 4 + 32 = 64, and
    // the box then needs at least 68 bytes for the data length read below.
    used += 4 + 16 * kids;
    if (used + 4 > size) return 0;
  }
  used += 4 + static_cast<uint64_t>(ReadU32(s, at + used));
  return used == size ? size : 0;
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard base64; white space (an XML text may be wrapped) is skipped,
// '=' may only end it.
bool DecodeBase64(const std::string& text, std::string* out) {
  out->clear();
  uint32_t bits = 0;
  int held = 0;
  size_t padding = 0;
  size_t digits = 0;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    if (c == '=') {
      ++padding;
      continue;
    }
    const int v = Base64Value(c);
    if (v < 0 || padding > 0) return false;
    ++digits;
    bits = bits << 6 | static_cast<uint32_t>(v);
    held += 6;
    // Two digits hold 12 bits: one byte leaves and 4 bits stay for the next digit.
    if (held >= 8) {
      held -= 8;
      out->push_back(static_cast<char>(bits >> held & 0xff));
    }
  }
  // One digit over a group of four has too few bits for a byte. Padding may be missing, but if
  // present it must fill the group: "QQ" and "QQ==" pass, "QQ=" fails.
  if (digits % 4 == 1 || padding > 2 || (padding > 0 && (digits + padding) % 4 != 0)) return false;
  return true;
}

}  // namespace

bool PsshSystemIds(const std::string& boxes, std::vector<std::string>* ids) {
  ids->clear();
  for (size_t at = 0; at < boxes.size();) {
    const size_t size = BoxAt(boxes, at);
    // A zero size would also keep the loop from advancing. Ids found so far stay in `ids`, so
    // callers must not use them after false.
    if (size == 0) return false;
    ids->push_back(boxes.substr(at + 12, 16));
    at += size;
  }
  return true;
}

std::string ManifestPsshBoxes(const std::vector<mpd::ContentProtection>& elements) {
  std::string all;
  std::vector<std::string> seen;
  for (const mpd::ContentProtection& element : elements) {
    if (element.pssh.empty()) continue;
    std::string boxes;
    std::vector<std::string> ids;
    if (!DecodeBase64(element.pssh, &boxes) || boxes.empty() || !PsshSystemIds(boxes, &ids)) {
      LOG_WARN("ContentProtection %s: cenc:pssh is not base64 of pssh boxes; left out",
               element.scheme_id_uri.c_str());
      continue;
    }
    // The run was validated above, so BoxAt() is non-zero for each id here.
    for (size_t at = 0, i = 0; i < ids.size(); ++i) {
      const size_t size = BoxAt(boxes, at);
      if (std::find(seen.begin(), seen.end(), ids[i]) == seen.end()) {
        seen.push_back(ids[i]);
        all.append(boxes, at, size);
      }
      at += size;
    }
  }
  return all;
}

std::string MergePsshBoxes(const std::string& first, const std::string& second) {
  std::vector<std::string> have;
  std::vector<std::string> more;
  if (second.empty() || !PsshSystemIds(second, &more)) return first;
  // Init data that does not parse names no system: every box of `second` goes.
  if (!PsshSystemIds(first, &have)) have.clear();
  std::string merged = first;
  for (size_t at = 0, i = 0; i < more.size(); ++i) {
    const size_t size = BoxAt(second, at);
    if (std::find(have.begin(), have.end(), more[i]) == have.end()) {
      // Also drops a system repeated within `second`; repeats within `first` are kept.
      have.push_back(more[i]);
      merged.append(second, at, size);
    }
    at += size;
  }
  return merged;
}

}  // namespace stream
}  // namespace orvex
