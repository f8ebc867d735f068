// The rule language on its own: which texts pass validation, what a condition
// list parses into, and how a parsed condition evaluates over the figures.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dashorvex/lowlatency.h"
#include "platform/log_capture.h"

namespace {

using orvex::LLCatchup;
using platform::testing::ScopedLogCapture;

// Counts only lines logged at error priority, so a table can ask for none at all or for at least
// one without fixing the text; lines at other priorities do not disturb the check.
size_t ErrorLines(const ScopedLogCapture& logs) {
  size_t n = 0;
  for (const auto& line : logs.Lines()) n += line.prio == LOG_PRIO_ERROR ? 1 : 0;
  return n;
}

// ---- validation -----------------------------------------------------------

struct ValidCase {
  std::string name;
  std::string text;
  // Held as a plain int so that a row can carry a number that names no rule item kind, such as 7
  // in the last row; the test casts it just before the call.
  int type;
  bool valid;
  std::string error;  // expected error line; "" for no error line at all
};

class Validation : public ::testing::TestWithParam<ValidCase> {};

TEST_P(Validation, AcceptsOrRefusesWithItsLine) {
  const ValidCase& c = GetParam();
  ScopedLogCapture logs;
  EXPECT_EQ(LLCatchup::IsValid(c.text, static_cast<LLCatchup::RuleItemNameType>(c.type)), c.valid);
  // A refusal is not bound to log: "1.5" and the empty rate text are turned down with no error
  // line. The empty string therefore demands a count of zero, whether the text is accepted or
  // refused.
  if (c.error.empty()) {
    EXPECT_EQ(ErrorLines(logs), 0u);
  } else {
    EXPECT_TRUE(logs.Contains(c.error, LOG_PRIO_ERROR)) << c.error;
  }
}

constexpr int kState = LLCatchup::kRuleStateName;
constexpr int kCond = LLCatchup::kRuleCondition;
constexpr int kRate = LLCatchup::kRulePlaybackRate;

// Validation is narrower than the parser. "C!=T" is refused here, yet the parse table below reads
// it as comparison 3, so a rule file cannot use it even though the engine can evaluate it. Blanks
// pass in a condition but a tab does not, and a state name must match exactly, down to case and a
// trailing blank.
INSTANTIATE_TEST_SUITE_P(
    Rules, Validation,
    ::testing::Values(
        ValidCase{"StateReady", "Ready", kState, true, ""},
        ValidCase{"StateCatching", "Catching", kState, true, ""},
        ValidCase{"StateLowerCase", "ready", kState, false, "[lltask]\"ready\" invalid kCTU_State"},
        ValidCase{"StateWithBlank", "Ready ", kState, false, "invalid kCTU_State"},
        ValidCase{"ConditionFull", "C > T + S and B < 500", kCond, true, ""},
        ValidCase{"ConditionEmpty", "", kCond, true, ""},
        ValidCase{"ConditionMinus", "C-T>0", kCond, false, "[lltask] Invalid string \"C-T>0\""},
        ValidCase{"ConditionDivide", "C/T>1", kCond, false, "[lltask] Invalid string"},
        ValidCase{"ConditionNotEqual", "C!=T", kCond, false, "[lltask] Invalid string"},
        ValidCase{"ConditionTab", "C>T\t", kCond, false, "[lltask] Invalid string"},
        ValidCase{"Rate125", "1.25x", kRate, true, ""},
        ValidCase{"RateUnknownNumber", "3x", kRate, true, ""},
        ValidCase{"RateXAlone", "x", kRate, true, ""},
        ValidCase{"RateLeadingDot", ".5x", kRate, false,
                  "[lltask]\".5x\" invalid, first or back is dot character"},
        ValidCase{"RateWithoutX", "1.5", kRate, false, ""},
        ValidCase{"RateEmpty", "", kRate, false, ""},
        ValidCase{"RateLetter", "1a5x", kRate, false,
                  "\"1a5x\" invalid, contain other charactors beside dot or numerical character"},
        ValidCase{"UnknownKind", "C>T", 7, false, "[lltask] Invalid RuleItemNameType \"C>T\""}),
    [](const ::testing::TestParamInfo<ValidCase>& info) { return info.param.name; });

// The text goes to an index first and the index to a rate. The whole text is matched, not its
// number: "2.0x" gives 2.0, but "2x" is unknown and gives 1.0.
TEST(RateText, SelectsItsRateAndEveryOtherTextPlaysAtNormalSpeed) {
  const std::vector<std::pair<std::string, double>> table = {
      {"1.0x", 1.0}, {"1.25x", 1.25}, {"1.5x", 1.5}, {"1.75x", 1.75},
      {"2.0x", 2.0}, {"3x", 1.0},     {"x", 1.0},    {"2x", 1.0}};
  for (const auto& [text, rate] : table) {
    EXPECT_EQ(LLCatchup::RateOfIndex(LLCatchup::ParsePlaybackrate(text)), rate) << text;
  }
  // Pins the indexes themselves, which the round trip above cannot see. Unknown texts share index
  // 6, which plays at 1.0.
  EXPECT_EQ(LLCatchup::ParsePlaybackrate("1.25x"), 2);
  EXPECT_EQ(LLCatchup::ParsePlaybackrate("3x"), 6);
}

// ---- parsing --------------------------------------------------------------

std::string Describe(const LLCatchup::OperandItem& item) {
  // Both tables are indexed directly by the enum values, so their order must follow the enums in
  // LLCatchup. A value added or moved there without a change here prints the wrong letter or reads
  // past the end.
  static const char* kTypes[] = {"C", "M", "T", "S", "B", "K", "I"};
  static const char* kOps[] = {"solo", "+", "-", "*", "/", "inv"};
  char out[96];
  // %g drops trailing zeros, so an unused constant prints as 0 and 1.5 as 1.5; the expected texts
  // below rely on this.
  std::snprintf(out, sizeof(out), "{%s %s %s %g %g}", kTypes[item.first], kTypes[item.second],
                kOps[item.op], item.first_constant, item.second_constant);
  return out;
}

std::vector<std::string> Describe(const std::vector<LLCatchup::SingleCond>& list) {
  std::vector<std::string> out;
  for (const auto& c : list) {
    // The comparison is printed as its number. In the table below 0 is >, 1 is >=, 2 is ==, 3 is
    // !=, 4 is <=, 5 is < and 6 is text that forms no known comparison.
    out.push_back(Describe(c.left) + " " + std::to_string(c.compare) + " " + Describe(c.right));
  }
  return out;
}

struct ParseCase {
  std::string name;
  std::string text;
  bool parsed;
  std::vector<std::string> conditions;  // "{left} compare {right}"
};

class Parse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(Parse, GivesTheConditions) {
  const ParseCase& c = GetParam();
  std::vector<LLCatchup::SingleCond> list;
  ScopedLogCapture logs;
  // Must be an ASSERT: after a wrong result the list would be compared against expectations that
  // do not apply. When a refusal is expected, the list is not looked at.
  ASSERT_EQ(LLCatchup::ParseConditionList(c.text, &list), c.parsed);
  if (c.parsed) {
    EXPECT_EQ(Describe(list), c.conditions);
  } else {
    EXPECT_GT(ErrorLines(logs), 0u) << "a refused condition must say why";
  }
}

// Comparison 6 is not a parse failure: "C=>T" parses and simply never holds later. Refusal is for
// a side that cannot be read or a part without a comparison: "C>Tand" leaves nothing after its
// "and", and "C>5>3" leaves "5>3" as the constant. Blanks do not matter around "and", so "andM>=C"
// still starts a third condition.
INSTANTIATE_TEST_SUITE_P(
    Rules, Parse,
    ::testing::Values(
        ParseCase{"SumOnTheRight", "C>T+S", true, {"{C I solo 0 0} 0 {T S + 0 0}"}},
        ParseCase{"ProductWithConstant", "C>T*1.5", true, {"{C I solo 0 0} 0 {T K * 0 1.5}"}},
        ParseCase{"BlanksIgnored", " C >  T ", true, {"{C I solo 0 0} 0 {T I solo 0 0}"}},
        ParseCase{"GreaterEqual", "C>=T", true, {"{C I solo 0 0} 1 {T I solo 0 0}"}},
        ParseCase{"Equal", "C==4600", true, {"{C I solo 0 0} 2 {K I solo 4600 0}"}},
        ParseCase{"NotEqualByTheParser", "C!=T", true, {"{C I solo 0 0} 3 {T I solo 0 0}"}},
        ParseCase{"LessEqualDifference", "C<=T-S", true, {"{C I solo 0 0} 4 {T S - 0 0}"}},
        ParseCase{"ReversedOperator", "C=>T", true, {"{C I solo 0 0} 6 {T I solo 0 0}"}},
        // B cannot start the right side: ">B" is the comparison text.
        ParseCase{"BufferOnTheRight", "T>B", true, {"{T I solo 0 0} 6 {I I solo 0 0}"}},
        ParseCase{"LetterWinsOverDigits", "2T>1.5", true, {"{T I solo 0 0} 0 {K I solo 1.5 0}"}},
        ParseCase{"ThreeConditions",
                  "B<500 and C>T+S andM>=C",
                  true,
                  {"{B I solo 0 0} 5 {K I solo 500 0}", "{C I solo 0 0} 0 {T S + 0 0}",
                   "{M I solo 0 0} 1 {C I solo 0 0}"}},
        ParseCase{"EmptyList", "", true, {}}, ParseCase{"BlanksOnly", "   ", true, {}},
        ParseCase{"NoComparison", "C T", false, {}},
        ParseCase{"NoComparisonInSecond", "C>T andC", false, {}},
        ParseCase{"TrailingAnd", "C>Tand", false, {}}, ParseCase{"DotAlone", ".>C", false, {}},
        // The right side starts at a digit or letter: ">." is the comparison.
        ParseCase{"DotAfterComparison", "C>.", true, {"{C I solo 0 0} 6 {I I solo 0 0}"}},
        ParseCase{"TwoDots", "C>1.2.3", false, {}}, ParseCase{"DotInProduct", "C>T*.", false, {}},
        ParseCase{"SecondComparisonInConstant", "C>5>3", false, {}}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

// ---- evaluation -----------------------------------------------------------

struct EvalCase {
  std::string text;
  bool holds;
  // Overridden where a row needs the edge: "C>T*1.5" compares with 4500, so it holds at 4600 and
  // fails at exactly 4500.
  int64_t cur = 4600;
};

TEST(RunCondition, ComparesTheFiguresAsTheRulesSay) {
  // Target 3000, threshold 1000, maximum 6000, buffer 2000.
  const std::vector<EvalCase> table = {
      {"C>T+S", true},
      {"C>M", false},
      {"C>T*1.5", true},
      {"C>T*1.5", false, 4500},
      {"C<=T", false},
      {"C>T+S and B>500", true},
      {"C>T+S and B<500", false},
      {"", true},
      {"C==4600", true},
      {"C!=4600", false},
      {"C>=4600", true},
      {"C=>T", false},  // invalid comparison never holds
      {"C=T", false},
      {"T>B", false},
      {"2T>T", false},  // 2T is T
      {"C<T/0", true},  // IEEE: 3000/0 is infinity
      {"C>0/0", false},
      {"C!=0/0", false},  // NaN holds for no comparison, "!=" included
      {"C>M", false, -1},  // a figure below 0 is 0, not years
      {"C<=T", true, -1},
  };
  for (const EvalCase& c : table) {
    // A fresh engine for each row, with figures set directly and no init(), so no rule file is
    // needed.
    LLCatchup ll;
    ll.target_latency_ms_ = 3000;
    ll.target_threshold_ms_ = 1000;
    ll.max_latency_ms_ = 6000;
    ll.buffer_time_ms_ = 2000;
    ll.cur_latency_ms_ = c.cur;
    std::vector<LLCatchup::SingleCond> list;
    // Calls the parser without IsValid, which is how rows with "!=" and "/" reach evaluation at
    // all. An empty text gives an empty list, which holds because no condition in it fails.
    ASSERT_TRUE(LLCatchup::ParseConditionList(c.text, &list)) << c.text;
    // The conditions are joined by "and": for "C>T+S and B<500", 4600 > 4000 holds but 2000 < 500
    // does not, so the list fails.
    EXPECT_EQ(ll.RunCondition(list), c.holds) << c.text << " at C=" << c.cur;
  }
}

TEST(RunCondition, AnInvalidOperandCountsAsZeroAndSaysSo) {
  LLCatchup ll;
  ll.cur_latency_ms_ = 10;
  ScopedLogCapture logs;
  // The second argument is the constant that goes with the operand; 5.0 shows that it is not
  // returned for an invalid operand.
  EXPECT_EQ(ll.GetOperandValue(LLCatchup::kOperandInvalid, 5.0), 0.0);
  EXPECT_TRUE(logs.Contains("invalid operand value!", LOG_PRIO_ERROR));
  LLCatchup::OperandItem item;
  item.first = LLCatchup::kCurLatency;
  item.second = LLCatchup::kConstant;
  item.second_constant = 3;
  item.op = LLCatchup::kOperatorInvalid;
  EXPECT_EQ(ll.CalOperandItemValue(item), 0.0);
  // Same operands, now with a valid operator: 10 * 3 = 30 proves that the 0 above came from the
  // operator and not from the figures.
  item.op = LLCatchup::kMultiply;
  EXPECT_EQ(ll.CalOperandItemValue(item), 30.0);
}

}  // namespace
