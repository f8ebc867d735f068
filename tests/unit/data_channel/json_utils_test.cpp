// The data channel's JSON handling on its own: what is read, what is
// refused, and that nothing it is given can make it throw.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dashorvex/json_utils.h"

namespace orvex {
namespace utils {
namespace {

// Wraps depth arrays in one object, so the text is depth + 1 levels deep: Nested(2) gives
// {"k":[[]]}.
std::string Nested(int depth) {
  std::string text = "{\"k\":";
  for (int i = 0; i < depth; ++i) text += "[";
  for (int i = 0; i < depth; ++i) text += "]";
  return text + "}";
}

struct RefusedDocument {
  const char* what;
  std::string text;
};

TEST(JsonUtilsTest, RefusedDocuments_AreInvalidWithAReasonAndWriteNull) {
  // The NUL row needs its explicit length of 9, since a plain literal would end after the five
  // characters {"a": and test truncation instead.
  const std::vector<RefusedDocument> cases = {
      {"empty text", ""},
      {"not JSON", "{max-bandwidth: 1"},
      {"trailing garbage", "{\"a\":1} x"},
      {"array at the top", "[{\"max-bandwidth\":1}]"},
      {"number at the top", "42"},
      {"string at the top", "\"max-bandwidth\""},
      {"null at the top", "null"},
      {"empty object", "{}"},
      {"duplicate key", "{\"a\":1,\"a\":2}"},
      {"nested too deep", Nested(kMaxJsonDepth + 5)},
      {"nested far too deep", Nested(100000)},
      {"10 MB document",
       "{\"mpegh-metadata\":\"" + std::string(10 * 1024 * 1024, 'x') + "\"}"},
      {"NUL inside", std::string("{\"a\":\0 1}", 9)},
  };
  for (const RefusedDocument& c : cases) {
    SCOPED_TRACE(c.what);
    JsonUtils json(c.text);
    EXPECT_FALSE(json.Valid());
    EXPECT_FALSE(json.Error().empty());
    EXPECT_TRUE(json.GetKeys().empty());
    // The same null that a valid document gives for a missing member, so callers need Valid() to
    // tell the two apart.
    EXPECT_TRUE(json.GetAny("a").isNull());
    json.SetAny("a", Json::Value(1));  // ignored on an invalid document
    EXPECT_EQ("null", json.WriteValue());
  }
}

TEST(JsonUtilsTest, Document_IsReadEditedAndWrittenBackCompactInNameOrder) {
  JsonUtils json("// a setting\n{\"b\": 2, \"a\": {\"x\": [1, 2]}, \"c\": \"t\"}");
  ASSERT_TRUE(json.Valid()) << json.Error();
  // The input order was b, a, c; keys come back sorted.
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), json.GetKeys());
  EXPECT_EQ(2, json.GetAny("b").asInt());
  EXPECT_TRUE(json.GetAny("missing").isNull());
  // SetAny replaces an existing member and adds an absent one, as with d below. Removing a name
  // that is not there changes nothing.
  json.SetAny("b", Json::Value("\"quoted\""));
  json.SetAny("d", Json::Value(-1));
  json.RemoveEntry("a");
  json.RemoveEntry("missing");
  EXPECT_EQ("{\"b\":\"\\\"quoted\\\"\",\"c\":\"t\",\"d\":-1}", json.WriteValue());
}

// Counting the outer object, the accepted text has kMaxJsonDepth - 1 levels and the refused one
// kMaxJsonDepth + 2.
TEST(JsonUtilsTest, NestingUpToTheLimit_IsRead) {
  Json::Value value;
  std::string error;
  EXPECT_TRUE(ParseJsonObject(Nested(kMaxJsonDepth - 2), &value, &error)) << error;
  EXPECT_FALSE(ParseJsonObject(Nested(kMaxJsonDepth + 1), &value, &error));
  // The first call filled value, so a null here shows that a failed parse resets its output.
  EXPECT_TRUE(value.isNull());
}

struct BandwidthCase {
  const char* json;  // the member's value
  bool accepted;
  // Compared only for accepted rows; the 0 in the others is a filler.
  int bandwidth;
};

// The value counts, not its spelling: 2e5 and 200000.0 are whole and pass, 2.5 does not.
// 2147483647 is the largest int, and one more is refused rather than wrapped. Strings, booleans
// and null are not converted.
TEST(JsonUtilsTest, Bandwidth_IsAWholeNonNegativeIntOnly) {
  const std::vector<BandwidthCase> cases = {
      {"0", true, 0},
      {"200000", true, 200000},
      {"2147483647", true, 2147483647},
      {"2e5", true, 200000},
      {"200000.0", true, 200000},
      {"-1", false, 0},
      {"-2147483648", false, 0},
      {"2147483648", false, 0},
      {"1e20", false, 0},
      {"18446744073709551615", false, 0},
      {"2.5", false, 0},
      {"\"200000\"", false, 0},
      {"true", false, 0},
      {"null", false, 0},
      {"[200000]", false, 0},
      {"{\"v\":200000}", false, 0},
  };
  for (const BandwidthCase& c : cases) {
    SCOPED_TRACE(c.json);
    JsonUtils json(std::string("{\"max-bandwidth\":") + c.json + "}");
    ASSERT_TRUE(json.Valid()) << json.Error();
    // No accepted row yields -7, so finding it afterwards proves that a refusal left the output
    // untouched.
    int bandwidth = -7;
    std::string error;
    EXPECT_EQ(c.accepted, JsonToBandwidth(json.GetAny("max-bandwidth"), &bandwidth, &error));
    if (c.accepted) {
      EXPECT_EQ(c.bandwidth, bandwidth);
    } else {
      EXPECT_EQ(-7, bandwidth);
      EXPECT_FALSE(error.empty());
    }
  }
}

TEST(JsonUtilsTest, Text_IsAStringOnly) {
  std::string text;
  std::string error;
  EXPECT_TRUE(JsonToText(Json::Value("meta"), &text, &error));
  EXPECT_EQ("meta", text);
  for (const Json::Value& value :
       {Json::Value(1), Json::Value(true), Json::Value(), Json::Value(Json::arrayValue),
        Json::Value(Json::objectValue)}) {
    // Set again for each value, so every refusal is checked separately for leaving the output
    // alone.
    text = "kept";
    EXPECT_FALSE(JsonToText(value, &text, &error));
    EXPECT_EQ("kept", text);
  }
}

}  // namespace
}  // namespace utils
}  // namespace orvex
