// The init data of a protected stream: which manifest boxes are taken, and
// how they join the init segment's.
#include "stream/pssh_boxes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/log_capture.h"

namespace orvex {
namespace stream {
namespace {

// The fixture manifest's boxes: version 1, one KID, no data.
constexpr char kClearKeyB64[] =
    "AAAANHBzc2gBAAAA4nGdWKmFs8l4GrAwr3jTDgAAAAE7KlwenY9HprDB0uP0pbbHAAAAAA==";
constexpr char kCommonB64[] =
    "AAAANHBzc2gBAAAAEHfv7MCyTQKs4zweUuL7SwAAAAE7KlwenY9HprDB0uP0pbbHAAAAAA==";
const std::string kClearKeyId("\xe2\x71\x9d\x58\xa9\x85\xb3\xc9\x78\x1a\xb0\x30\xaf\x78\xd3\x0e",
                              16);
const std::string kCommonId("\x10\x77\xef\xec\xc0\xb2\x4d\x02\xac\xe3\x3c\x1e\x52\xe2\xfb\x4b", 16);
const std::string kKid("\x3b\x2a\x5c\x1e\x9d\x8f\x47\xa6\xb0\xc1\xd2\xe3\xf4\xa5\xb6\xc7", 16);

// Most significant byte first, as MP4 boxes store their numbers: 52 becomes 00 00 00 34 in hex.
std::string U32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// A version 1 box of `system` naming kKid, with `data`.
std::string Box(const std::string& system, const std::string& data = "") {
  // The explicit length 4 keeps the zero bytes after the version, where a plain C string would
  // end. Without data the body has 4 + 16 + 4 + 16 + 4 = 44 bytes, and the size and type fields
  // bring the box to 52.
  const std::string body =
      std::string("\x01\0\0\0", 4) + system + U32(1) + kKid + U32(data.size()) + data;
  return U32(8 + body.size()) + "pssh" + body;
}

// Encodes three bytes at a time into four characters and pads a short last group. A box of 52
// bytes leaves one byte over after 17 groups, so its text ends in two equals signs.
std::string B64(const std::string& bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // The cast to uint8_t comes first because char may be signed; a byte such as 0xe2 would
    // otherwise set all the higher bits of n.
    uint32_t n = static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<uint8_t>(bytes[i + 2]);
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += i + 1 < bytes.size() ? kAlphabet[n >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

mpd::ContentProtection Element(const std::string& pssh) {
  mpd::ContentProtection p;
  p.scheme_id_uri = "urn:uuid:test";
  p.pssh = pssh;
  return p;
}

TEST(PsshBoxesTest, ManifestBoxesDecodedInOrderOnePerSystem) {
  // This element carries a default KID but no pssh text, so it must add nothing to the result and
  // not be an error.
  mpd::ContentProtection generic;
  generic.scheme_id_uri = "urn:mpeg:dash:mp4protection:2011";
  generic.default_kid = "3b2a5c1e-9d8f-47a6-b0c1-d2e3f4a5b6c7";
  // A second Clear Key box (another payload) loses to the first; wrapped
  // text is still base64.
  const std::string wrapped = std::string(kCommonB64).insert(20, "\n    ");
  const std::string boxes = ManifestPsshBoxes(
      {generic, Element(kClearKeyB64), Element(wrapped), Element(B64(Box(kClearKeyId, "extra")))});
  // Four elements give two boxes, in manifest order. The box with "extra" is dropped because its
  // system has been seen, although its payload differs.
  EXPECT_EQ(boxes, Box(kClearKeyId) + Box(kCommonId));
  std::vector<std::string> ids;
  // Reading the joined boxes back shows that they can be parsed as a sequence and yield the system
  // ids in the same order.
  ASSERT_TRUE(PsshSystemIds(boxes, &ids));
  EXPECT_EQ(ids, (std::vector<std::string>{kClearKeyId, kCommonId}));
}

TEST(PsshBoxesTest, TextThatIsNotAPsshBoxIsLeftOut) {
  const std::string good = Box(kCommonId);
  std::string short_data = good;
  // The box has no data, so its last four bytes are the data size, and setting the final one to 1
  // claims a byte that is not there.
  short_data[good.size() - 1] = 1;  // data size 1, no byte of data
  std::string wrong_type = good;
  // The type follows the four size bytes, so index 4 is the "p" of "pssh".
  wrong_type[4] = 'x';
  std::string version2 = good;
  // Index 8, after size and type, is the version byte.
  version2[8] = 2;
  const struct {
    const char* what;
    std::string text;
  } kCases[] = {
      {"not base64", "AAAA*HBzc2g="},
      {"padding inside", "AAAA=AAA"},
      {"truncated base64", "AAAANHBzc2gBA"},
      {"a box cut short", "AAAANHBzc2gBAAAAEHfv7MCyTQKs4zweUuL7Sw=="},
      {"data size past the box", short_data},
      {"not pssh", wrong_type},
      {"unknown version", version2},
      {"a good box then garbage", good + "xyz"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    platform::testing::ScopedLogCapture logs;
    std::string text = c.text;
    if (text.size() >= 32) text = B64(text);  // raw bytes
    // The bad element comes first, so the result shows that it is skipped with a log message while
    // later elements are still read. For a good box followed by garbage the whole text is left
    // out, the good box included.
    EXPECT_EQ(ManifestPsshBoxes({Element(text), Element(kClearKeyB64)}), Box(kClearKeyId));
    EXPECT_TRUE(logs.Contains("cenc:pssh is not base64 of pssh boxes"));
  }
}

TEST(PsshBoxesTest, InitSegmentBoxesFirstManifestOnlyForOtherSystems) {
  // The payloads "init" and "manifest" differ, so the merged bytes show which of two boxes for the
  // same system was kept.
  const std::string init_common = Box(kCommonId, "init");
  const std::string manifest = Box(kClearKeyId) + Box(kCommonId, "manifest");
  const struct {
    const char* what;
    std::string first, second, merged;
  } kCases[] = {
      {"no init boxes", "", manifest, manifest},
      {"no manifest boxes", init_common, "", init_common},
      {"one system in both", init_common, manifest, init_common + Box(kClearKeyId)},
      {"all systems in the init segment", init_common + Box(kClearKeyId, "i"), manifest,
       init_common + Box(kClearKeyId, "i")},
      {"unparsable init data is kept, every manifest box added", "junk", manifest,
       "junk" + manifest},
      {"unparsable manifest data adds nothing", init_common, "junk", init_common},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // The init data is kept byte for byte in front, and a manifest box is appended only if its
    // system does not occur there. Unreadable init data names no system, so all manifest boxes
    // follow it; unreadable manifest data is dropped.
    EXPECT_EQ(MergePsshBoxes(c.first, c.second), c.merged);
  }
}

}  // namespace
}  // namespace stream
}  // namespace orvex
