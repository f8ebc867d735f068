// The two texts that switch low latency on: what each reads, and that a
// garbled one is refused whole instead of half read.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "dashorvex/lowlatency_config.h"

namespace orvex {
namespace dinternal {
namespace {

// A refused text leaves the expected figures at their defaults (unread);
// a figure the text does not give is absent.
struct TextCase {
  const char* name;
  const char* text;
  bool accepted;
  // The defaults let a row stop early: figures left out at its end are expected to be absent.
  // TargetAndMaxWithBlanks gives two numbers and so also checks that neither rate nor flag was
  // read.
  std::optional<int64_t> target = std::nullopt;
  std::optional<int64_t> max = std::nullopt;
  std::optional<float> rate = std::nullopt;
  std::optional<bool> flag = std::nullopt;
};
// Rows are filled by position, so a missing figure needs a placeholder when a later one is given:
// FlagTwoIsOff passes two of these, for max and rate, to get to its flag.
constexpr std::nullopt_t kAbsent = std::nullopt;

// Shared by both parsers and the merge test. For a refused text the caller must have set
// target_latency_ms to -7 before parsing, because that value is checked here. The ASSERT ends this
// helper alone, not the test that called it.
void ExpectParsed(const TextCase& c, bool ok, const LowLatencyConfig& got,
                  const std::string& error) {
  ASSERT_EQ(c.accepted, ok) << c.text << " error: " << error;
  if (!c.accepted) {
    EXPECT_FALSE(error.empty());
    // Refused texts leave the caller's values alone.
    EXPECT_EQ(-7, got.target_latency_ms);
    return;
  }
  // Optionals are compared whole, so an absent figure does not equal a present 0. The Empty
  // property text expects no target although the test stored -7 first, so an accepted text must
  // also clear what it does not give.
  EXPECT_EQ(c.target, got.target_latency_ms);
  EXPECT_EQ(c.max, got.max_latency_ms);
  // Exact comparison works because the rates used (1.25, 1.5 and 2) have exact float values; a row
  // with 1.1 would need the f suffix to match.
  EXPECT_EQ(c.rate, got.max_playback_rate);
  EXPECT_EQ(c.flag, got.flag);
}

// The row's name becomes part of the test name, so it must be unique within its suite and hold no
// blanks or punctuation. Empty can appear in both tables because the suites differ.
std::string CaseName(const ::testing::TestParamInfo<TextCase>& info) { return info.param.name; }

class PropertyText : public ::testing::TestWithParam<TextCase> {};

TEST_P(PropertyText, IsReadOrRefusedWhole) {
  LowLatencyConfig got;
  // Marks the target so that ExpectParsed can tell an untouched result from a rewritten one.
  got.target_latency_ms = -7;
  std::string error;
  const bool ok = ParseLowLatencyConfig(GetParam().text, &got, &error);
  ExpectParsed(GetParam(), ok, got, error);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, PropertyText,
    ::testing::Values(
        TextCase{"AllFour", "TARGET_LATENCY=3000, MAX_LATENCY=6000, MAXPLAYACKRATE=1.5, FLAG=1",
                 true, 3000, 6000, 1.5f, true},
        TextCase{"TargetAndMaxWithBlanks", "TARGET_LATENCY=3000,MAX_LATENCY= 6 000", true, 3000,
                 6000},
        TextCase{"AnyOrderBlanksInside", "FLAG=1,MAX_LATENCY= 6 000,TARGET_LATENCY=3000",
                 true, 3000, 6000, kAbsent, true},
        TextCase{"FlagTwoIsOff", "TARGET_LATENCY=3000,FLAG=2", true, 3000, kAbsent, kAbsent,
                 false},
        TextCase{"NoFlagIsAbsent", "TARGET_LATENCY=3000,MAXPLAYACKRATE=1.25", true, 3000, kAbsent,
                 1.25f},
        TextCase{"KeyWithBlankBeforeEqualsIsAbsent", "TARGET_LATENCY =3000", true},
        TextCase{"Empty", "", true},
        TextCase{"LargestInt64", "TARGET_LATENCY=9223372036854775807", true,
                 9223372036854775807LL},
        TextCase{"Int64Overflow", "TARGET_LATENCY=9223372036854775808,FLAG=1", false},
        TextCase{"LongDigitRunWraps", "MAX_LATENCY=100000000000000000000000", false},
        TextCase{"LetterInInteger", "TARGET_LATENCY=3O00,FLAG=1", false},
        TextCase{"NegativeInteger", "TARGET_LATENCY=-3000,FLAG=1", false},
        TextCase{"EmptyInteger", "MAXPLAYACKRATE=,TARGET_LATENCY=", false},
        TextCase{"EmptyRate", "MAXPLAYACKRATE=,FLAG=1", false},
        TextCase{"EmptyRateAlone", "MAXPLAYACKRATE=", false},
        TextCase{"WordRate", "MAXPLAYACKRATE=fast,FLAG=1", false},
        TextCase{"RateWithTrailingText", "MAXPLAYACKRATE=1.5x,FLAG=1", false},
        TextCase{"InfiniteRate", "MAXPLAYACKRATE=1e999,FLAG=1", false},
        TextCase{"FlagWord", "FLAG=yes", false}),
    CaseName);

// A fixture of its own gives this parser a separate table while reusing the row type and the
// checks.
class EventText : public ::testing::TestWithParam<TextCase> {};

TEST_P(EventText, IsReadOrRefusedWhole) {
  LowLatencyConfig got;
  got.target_latency_ms = -7;
  std::string error;
  const bool ok = ParseLowLatencyEventText(GetParam().text, &got, &error);
  ExpectParsed(GetParam(), ok, got, error);
}

// The text's order is flag, target, max, rate, but a row lists target, max, rate, flag:
// "0&3000&6000&1.5" is expected as 3000, 6000, 1.5, false.
INSTANTIATE_TEST_SUITE_P(
    Cases, EventText,
    ::testing::Values(
        TextCase{"FourFields", "1&3000&6000&1.25", true, 3000, 6000, 1.25f, true},
        TextCase{"FlagZeroIsOff", "0&3000&6000&1.5", true, 3000, 6000, 1.5f, false},
        TextCase{"AnyNonZeroFlagIsOn", "7&3000&6000&1.5", true, 3000, 6000, 1.5f, true},
        TextCase{"BlanksAroundFields", " 1 & 3000&6000 & 2 ", true, 3000, 6000, 2.0f, true},
        TextCase{"ExtraFieldsIgnored", "1&3000&6000&1.5&junk", true, 3000, 6000, 1.5f, true},
        TextCase{"ThreeFields", "1&3000&6000", false},
        TextCase{"Empty", "", false},
        TextCase{"EmptyField", "1&&6000&1.5", false},
        TextCase{"NotANumber", "1&abc&6000&1.25", false},
        TextCase{"TrailingText", "1&3000ms&6000&1.25", false},
        TextCase{"NegativeLatency", "1&-3000&6000&1.25", false},
        TextCase{"Int64Overflow", "1&3000&99999999999999999999&1.25", false},
        TextCase{"FlagOverflow", "99999999999&3000&6000&1.25", false},
        TextCase{"RateNaN", "1&3000&6000&nan", false},
        TextCase{"RateWord", "1&3000&6000&fast", false}),
    CaseName);
// clang-format on

TEST(LowLatencyConfigMerge, TheApplicationsFiguresWinOneByOne) {
  LowLatencyConfig stream;
  std::string stream_error;
  ASSERT_TRUE(ParseLowLatencyEventText("1&3000&4000&2", &stream, &stream_error));
  struct MergeCase {
    const char* application;
    TextCase expected;
  };
  // Each row's expected figures mix both sources. In the first, 2000 and 6000 come from the
  // application, while rate 2 and the set flag come from the stream.
  const MergeCase table[] = {
      {"TARGET_LATENCY=2000,MAX_LATENCY=6000", {"", "", true, 2000, 6000, 2.0f, true}},
      {"MAXPLAYACKRATE=1.5", {"", "", true, 3000, 4000, 1.5f, true}},
      {"FLAG=0", {"", "", true, 3000, 4000, 2.0f, false}},  // the application may say no
      {"", {"", "", true, 3000, 4000, 2.0f, true}},
  };
  for (const MergeCase& c : table) {
    LowLatencyConfig application;
    std::string error;
    ASSERT_TRUE(ParseLowLatencyConfig(c.application, &application, &error));
    // The order of arguments decides who wins: the application goes first. Its FLAG=0 is a present
    // false, which overrides the stream's flag, unlike a flag that was not given.
    const LowLatencyConfig merged = Merged(application, stream);
    SCOPED_TRACE(c.application);
    ExpectParsed(c.expected, true, merged, error);
  }
  // Neither gives a figure: none is in force, the defaults hold.
  const LowLatencyConfig none = Merged({}, {});
  // An optional tests true when it holds a value, so a flag present as false would fail here too.
  EXPECT_FALSE(none.target_latency_ms || none.max_latency_ms || none.max_playback_rate ||
               none.flag);
}

}  // namespace
}  // namespace dinternal
}  // namespace orvex
