// The rule file: where it is read, what a load leaves behind, that a bad file
// changes nothing, and the decisions taken on what was loaded.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "dashorvex/lowlatency.h"
#include "platform/log_capture.h"
#include "platform/services_testing.h"
#include "rule_file_fixture.h"

namespace {

using lltest::RuleFile;
using lltest::RuleFileTest;
using lltest::WorkedExample;
using orvex::CatchUpStatue;
using orvex::kCTU_Catching;
using orvex::kCTU_Invalid;
using orvex::kCTU_Ready;
using orvex::LLCatchup;
using platform::testing::ScopedLogCapture;
using platform::testing::ScopedPlatformConfig;

TEST(RuleFilePath, IsBesideTheConfigurationUnderTheResourcePathElseTheFixedPath) {
  {
    ScopedPlatformConfig with_path(R"({"resource_path": "/opt/x/res/"})");
    EXPECT_EQ(LLCatchup::RuleFilePath(), "/opt/x/res/video_player_ruvion/dashorvex.json");
  }
  {
    ScopedPlatformConfig without_path("{}");
    EXPECT_EQ(LLCatchup::RuleFilePath(),
              "/opt/usr/apps/com.quessa.tv.tarvo-daemon/res/dashorvex.json");
  }
}

// One catch-up cycle as the catch-up task runs it.
CatchUpStatue Cycle(LLCatchup& ll, int64_t latency, int64_t buffer, double* rate) {
  ll.cur_latency_ms_ = latency;
  ll.buffer_time_ms_ = buffer;
  ll.state_ = ll.changeState();
  *rate = ll.state_ == kCTU_Catching ? ll.changeRate() : 1.0;
  return ll.state_;
}

TEST_F(RuleFileTest, WorkedExampleCatchesUpAt125AndEndsAtTheEndingLatency) {
  WriteRules(WorkedExample());
  LLCatchup ll;
  ASSERT_TRUE(ll.init());
  EXPECT_EQ(ll.target_latency_ms_, 3000);
  EXPECT_EQ(ll.target_threshold_ms_, 1000);
  EXPECT_EQ(ll.max_latency_ms_, 6000);
  EXPECT_EQ(ll.catchup_ending_latency_ms_, 3200);
  EXPECT_EQ(ll.schedule_interval_ms_, 3000);

  double rate = 0;
  // 4600 > 3000 + 1000: catching; 4600 > 4500 but not > 6000: 1.25x.
  EXPECT_EQ(Cycle(ll, 4600, 2000, &rate), kCTU_Catching);
  EXPECT_EQ(rate, 1.25);
  // Neither ending rule holds, but 3100 is at or below the ending latency.
  EXPECT_EQ(Cycle(ll, 3100, 2000, &rate), kCTU_Ready);
  EXPECT_EQ(rate, 1.0);
}

TEST_F(RuleFileTest, FiguresAreReadAsIntegersAndMissingOnesAreZero) {
  WriteRules(R"({"schedule-interval-ms": 2500.9, "target-latency-ms": -1.5,
                 "max-playback-rate": 2, "max-mute-playback-rate": 1.9})");
  LLCatchup ll;
  ll.rate_ = 1.75;
  ASSERT_TRUE(ll.init());
  EXPECT_EQ(ll.schedule_interval_ms_, 2500);
  EXPECT_EQ(ll.target_latency_ms_, -1);
  EXPECT_EQ(ll.max_playback_rate_, 2.0);
  EXPECT_EQ(ll.max_mute_playback_rate_, 1.0);
  EXPECT_EQ(ll.max_latency_ms_, 0);
  EXPECT_EQ(ll.target_threshold_ms_, 0);
  EXPECT_EQ(ll.catchup_ending_latency_ms_, 0);
  EXPECT_EQ(ll.rate_, 1.0);
  // No rule sets at all: never catches up, and catching would play at 1.0.
  ll.cur_latency_ms_ = 100000;
  EXPECT_EQ(ll.changeState(), kCTU_Ready);
  EXPECT_EQ(ll.changeRate(), 1.0);
}

TEST_F(RuleFileTest, ReloadReplacesTheRulesInsteadOfAddingToThem) {
  WriteRules(WorkedExample());
  LLCatchup ll;
  ASSERT_TRUE(ll.init());
  WriteRules(RuleFile(R"("target-latency-ms": 3000, "max-latency-ms": 6000)",
                      {{"Ready", "C>M", "Catching"}}, {}));
  ASSERT_TRUE(ll.init());
  EXPECT_EQ(ll.target_threshold_ms_, 0);
  // The old first rule (C>T+S) would catch up here; the new one does not.
  ll.cur_latency_ms_ = 4600;
  ll.buffer_time_ms_ = 2000;
  EXPECT_EQ(ll.changeState(), kCTU_Ready);
  // The old rate rules are gone with it.
  ll.cur_latency_ms_ = 7000;
  EXPECT_EQ(ll.changeRate(), 1.0);
}

// ---- refused files --------------------------------------------------------

struct RefusedCase {
  std::string name;
  std::string bytes;  // "<none>": no file
  std::string error;
};

class RefusedFile : public RuleFileTest, public ::testing::WithParamInterface<RefusedCase> {};

// Every refused file leaves the engine exactly as the previous good load
// left it: figures, rules and rate, nothing of the new file mixed in.
TEST_P(RefusedFile, IsRefusedWithALineAndKeepsTheEarlierRules) {
  const RefusedCase& c = GetParam();
  WriteRules(WorkedExample());
  LLCatchup ll;
  ASSERT_TRUE(ll.init());
  ll.rate_ = 1.25;
  if (c.bytes == "<none>") {
    std::filesystem::remove(RulePath());
  } else {
    WriteRules(c.bytes);
  }
  {
    ScopedLogCapture logs;
    EXPECT_FALSE(ll.init());
    EXPECT_TRUE(logs.Contains(c.error, LOG_PRIO_ERROR)) << c.error;
  }
  EXPECT_EQ(ll.rate_, 1.25);
  EXPECT_EQ(ll.target_latency_ms_, 3000);
  EXPECT_EQ(ll.target_threshold_ms_, 1000);
  EXPECT_EQ(ll.catchup_ending_latency_ms_, 3200);
  double rate = 0;
  // The bad files' first rules (C>0 and friends) would catch up at 3500.
  EXPECT_EQ(Cycle(ll, 3500, 2000, &rate), kCTU_Ready);
  EXPECT_EQ(Cycle(ll, 4600, 2000, &rate), kCTU_Catching);
  EXPECT_EQ(rate, 1.25);
  EXPECT_EQ(Cycle(ll, 7000, 2000, &rate), kCTU_Catching);
  EXPECT_EQ(rate, 2.0);
}

// A file that is good up to one place: figures differ from the worked example
// and the first rules would catch up at any latency at 1.75x.
const char kOtherFigures[] =
    R"("target-latency-ms": 100, "target-threshold-ms": 0, "catchup-ending-latency": 0)";
std::string GoodThen(const lltest::StateRule& state, const lltest::RateRule& rate) {
  return RuleFile(kOtherFigures, {{"Ready", "C>0", "Catching"}, state}, {{"C>0", "1.75x"}, rate});
}
std::string WithTask(const std::string& task) {
  return std::string("{") + kOtherFigures + R"(, "CTU(Catch-up) task": )" + task + "}";
}
std::string Huge() {
  std::string text = WithTask("{}");
  text.insert(1, std::string(1024 * 1024, ' '));
  return text;
}

const char kParseError[] = "Parse config file error \"";

INSTANTIATE_TEST_SUITE_P(
    Rules, RefusedFile,
    ::testing::Values(
        RefusedCase{"Missing", "<none>", "Parse config file error \"cannot open"},
        RefusedCase{"Empty", "", kParseError},
        RefusedCase{"NotJson", "{ \"target-latency-ms\": 3000, ", kParseError},
        RefusedCase{"ArrayRoot", "[]", "the document is not a JSON object"},
        RefusedCase{"DeepNesting", std::string(100000, '[') + std::string(100000, ']'),
                    kParseError},
        RefusedCase{"Huge", Huge(), "is not a rule file of at most 1 MiB"},
        RefusedCase{"NumberAsText", R"({"target-latency-ms": "3000"})",
                    "\"target-latency-ms\" is not a 64-bit integer"},
        RefusedCase{"NumberTooLarge", R"({"max-latency-ms": 1e30})",
                    "\"max-latency-ms\" is not a 64-bit integer"},
        RefusedCase{"NumberAboveInt64", R"({"max-latency-ms": 18446744073709551615})",
                    "\"max-latency-ms\" is not a 64-bit integer"},
        RefusedCase{"NumberAsBool", R"({"catchup-ending-latency": true})",
                    "\"catchup-ending-latency\" is not a 64-bit integer"},
        RefusedCase{"TaskNotObject", WithTask("[]"), "\"CTU(Catch-up) task\" is not an object"},
        RefusedCase{"SetNotObject", WithTask(R"({"catchup-state-change": []})"),
                    "\"catchup-state-change\" is not an object"},
        RefusedCase{"DataNotArray", WithTask(R"({"catchup-state-change": {"data": {}}})"),
                    "\"catchup-state-change\" data is not an array"},
        RefusedCase{"RuleWithNumber",
                    WithTask(R"({"catchup-state-change": {"data": [["Ready", 5, "Catching"]]}})"),
                    "\"catchup-state-change\" rule 1 is not an array of 3 strings"},
        RefusedCase{"RuleAsText",
                    WithTask(R"({"catchup-state-change": {"data": ["Ready C>0 Catching"]}})"),
                    "rule 1 is not an array of 3 strings"},
        RefusedCase{"RuleTooShort",
                    WithTask(R"({"catchup-state-change": {"data": [["Ready", "C>0"]]}})"),
                    "rule 1 is not an array of 3 strings"},
        RefusedCase{
            "RateRuleTooLong",
            WithTask(
                R"({"playback-rate-change in Catching state": {"data": [["C>0", "2.0x", "x"]]}})"),
            "\"playback-rate-change in Catching state\" rule 1 is not an array of 2 strings"},
        // Good up to the second rule: the half-way load must not stick.
        RefusedCase{"SecondRuleBadState", GoodThen({"Catching", "C<T", "Done"}, {"C>0", "1.0x"}),
                    "[lltask]\"Done\" invalid kCTU_State"},
        RefusedCase{"SecondRuleBadCharacter",
                    GoodThen({"Catching", "C-T<0", "Ready"}, {"C>0", "1.0x"}),
                    "[lltask] Invalid string \"C-T<0\""},
        RefusedCase{"SecondRuleNoComparison",
                    GoodThen({"Catching", "C T", "Ready"}, {"C>0", "1.0x"}),
                    "[lltask] condition \"CT\" has no comparison"},
        RefusedCase{"SecondRuleDotConstant",
                    GoodThen({"Catching", "C < T + .", "Ready"}, {"C>0", "1.0x"}),
                    "[lltask] \".\" is not a number"},
        RefusedCase{"SecondRateRuleDot", GoodThen({"Catching", "C<T", "Ready"}, {"C>0", ".5x"}),
                    "invalid, first or back is dot character"},
        RefusedCase{"SecondRateRuleWithoutX",
                    GoodThen({"Catching", "C<T", "Ready"}, {"C>0", "1.5"}),
                    "[lltask] rate rule 2 refused"}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

// ---- decisions ------------------------------------------------------------

struct StateCase {
  std::string name;
  std::string file;
  CatchUpStatue from;
  int64_t latency;
  int64_t buffer;
  CatchUpStatue to;
  int64_t target = -1;  // configured over the file's; -1 keeps the file's
};

class StateDecision : public RuleFileTest, public ::testing::WithParamInterface<StateCase> {};

TEST_P(StateDecision, FollowsTheRulesByPositionThenTheEndingCheck) {
  const StateCase& c = GetParam();
  WriteRules(c.file);
  LLCatchup ll;
  ASSERT_TRUE(ll.init());
  if (c.target >= 0) ll.target_latency_ms_ = c.target;
  ll.state_ = c.from;
  ll.cur_latency_ms_ = c.latency;
  ll.buffer_time_ms_ = c.buffer;
  EXPECT_EQ(ll.changeState(), c.to);
  EXPECT_EQ(ll.state_, c.to);
}

// Rule 1 holds but the latency is already at the ending latency (5000).
std::string HighEnding() {
  return RuleFile(
      R"("target-latency-ms": 3000, "target-threshold-ms": 2000, "catchup-ending-latency": 5000)",
      {{"Ready", "C>T", "Catching"}}, {});
}
// Only rule 1: catching ends by the ending check alone.
std::string OneRule() {
  return RuleFile(
      R"("target-latency-ms": 3000, "target-threshold-ms": 100, "catchup-ending-latency": 3100)",
      {{"Ready", "C>T", "Catching"}}, {});
}
// A negative ending latency is 0: catching ends only by the rules.
std::string NegativeEnding() {
  return RuleFile(R"("target-latency-ms": 3000, "catchup-ending-latency": -1)",
                  {{"Ready", "C>T", "Catching"}}, {});
}
// The shipped figures: the ending latency (3100) is tuned for a 3000 target.
std::string EndingAboveTarget() {
  return RuleFile(
      R"("target-latency-ms": 3000, "target-threshold-ms": 200, "catchup-ending-latency": 3100)",
      {{"Ready", "C>T+S", "Catching"}, {"Catching", "C<=T", "Ready"}}, {});
}
// The names in a rule do not steer: rule 2 says Ready -> Catching, yet it is
// the rule that ends catching.
std::string NamesIgnored() {
  return RuleFile(R"("target-latency-ms": 3000)",
                  {{"Catching", "C>T", "Ready"}, {"Ready", "B<500", "Catching"}}, {});
}

INSTANTIATE_TEST_SUITE_P(
    Rules, StateDecision,
    ::testing::Values(
        StateCase{"ReadyRuleOneHolds", WorkedExample(), kCTU_Ready, 4600, 2000, kCTU_Catching},
        StateCase{"ReadyAtThreshold", WorkedExample(), kCTU_Ready, 4000, 2000, kCTU_Ready},
        StateCase{"CatchingRuleTwo", WorkedExample(), kCTU_Catching, 3000, 2000, kCTU_Ready},
        StateCase{"CatchingRuleThree", WorkedExample(), kCTU_Catching, 4600, 400, kCTU_Ready},
        StateCase{"CatchingGoesOn", WorkedExample(), kCTU_Catching, 4600, 2000, kCTU_Catching},
        StateCase{"CatchingAtEnding", WorkedExample(), kCTU_Catching, 3200, 2000, kCTU_Ready},
        StateCase{"CatchingAboveEnding", WorkedExample(), kCTU_Catching, 3201, 2000, kCTU_Catching},
        StateCase{"InvalidStateStays", WorkedExample(), kCTU_Invalid, 9000, 0, kCTU_Invalid},
        StateCase{"EntersAndLeavesInOneCall", HighEnding(), kCTU_Ready, 4600, 2000, kCTU_Ready},
        StateCase{"MissingRulesNeverHold", OneRule(), kCTU_Catching, 3500, 0, kCTU_Catching},
        StateCase{"MissingRulesEndingCheck", OneRule(), kCTU_Catching, 3100, 0, kCTU_Ready},
        StateCase{"NegativeEndingIsZero", NegativeEnding(), kCTU_Ready, 9000, 2000, kCTU_Catching},
        // Ahead of the clock: the latency is 0, never read as years.
        StateCase{"AheadOfTheClockStaysReady", WorkedExample(), kCTU_Ready, -1000, 2000, kCTU_Ready},
        StateCase{"AheadOfTheClockEndsCatching", OneRule(), kCTU_Catching, -1000, 2000, kCTU_Ready},
        // A target below the ending latency: catching ends at target + S.
        StateCase{"LowTargetGoesOnPastTheFilesEnding", EndingAboveTarget(), kCTU_Catching, 3000,
                  2000, kCTU_Catching, 2000},
        StateCase{"LowTargetAboveTargetPlusThreshold", EndingAboveTarget(), kCTU_Catching, 2201,
                  2000, kCTU_Catching, 2000},
        StateCase{"LowTargetEndsAtTargetPlusThreshold", EndingAboveTarget(), kCTU_Catching, 2200,
                  2000, kCTU_Ready, 2000},
        // Just below the ending latency, the file's ending is the nearer one.
        StateCase{"TargetJustBelowEndingKeepsIt", EndingAboveTarget(), kCTU_Catching, 3100, 2000,
                  kCTU_Ready, 3050},
        StateCase{"FilesOwnTargetKeepsItsEnding", EndingAboveTarget(), kCTU_Catching, 3101, 2000,
                  kCTU_Catching},
        StateCase{"PositionNotNames", NamesIgnored(), kCTU_Ready, 4000, 2000, kCTU_Catching},
        StateCase{"PositionNotNamesEnd", NamesIgnored(), kCTU_Catching, 4000, 100, kCTU_Ready}),
    [](const ::testing::TestParamInfo<StateCase>& info) { return info.param.name; });

TEST_F(RuleFileTest, RateIsTheFirstRuleThatHoldsElseNormal) {
  WriteRules(RuleFile(R"("target-latency-ms": 3000, "max-latency-ms": 6000)", {},
                      {{"C>M", "2.0x"}, {"C>T*1.5", "1.25x"}, {"C>T", "3x"}}));
  LLCatchup ll;
  ASSERT_TRUE(ll.init());
  const std::vector<std::pair<int64_t, double>> table = {{7000, 2.0}, {6000, 1.25}, {4501, 1.25},
                                                         {4500, 1.0}, {3001, 1.0},  {2000, 1.0}};
  for (const auto& [latency, rate] : table) {
    ll.rate_ = 1.5;
    ll.cur_latency_ms_ = latency;
    EXPECT_EQ(ll.changeRate(), rate) << latency;
    EXPECT_EQ(ll.rate_, rate) << latency;
  }
}

TEST_F(RuleFileTest, RateNeverExceedsTheConfiguredMaximum) {
  WriteRules(RuleFile(R"("target-latency-ms": 3000, "max-latency-ms": 6000)", {},
                      {{"C>M", "2.0x"}, {"C>T", "1.25x"}}));
  LLCatchup ll;
  ASSERT_TRUE(ll.init());
  struct CapCase {
    double cap;
    int64_t latency;
    double rate;
  };
  // 0 (the file without the figure) caps nothing; a cap below normal speed
  // would slow a stream that is behind: catching never goes below 1.0.
  const std::vector<CapCase> table = {{1.5, 7000, 1.5},  {1.5, 4000, 1.25}, {1.1, 4000, 1.1},
                                      {2.0, 7000, 2.0},  {0.0, 7000, 2.0},  {0.5, 7000, 1.0},
                                      {1.0, 7000, 1.0},  {1.5, 2000, 1.0}};
  for (const CapCase& c : table) {
    ll.max_playback_rate_ = c.cap;
    ll.cur_latency_ms_ = c.latency;
    EXPECT_EQ(ll.changeRate(), c.rate) << c.cap << " at " << c.latency;
  }
}

TEST(EndingLatency, IsTheFilesUnlessTheTargetIsBelowItThenNoMoreThanTargetPlusThreshold) {
  struct EndingCase {
    int64_t target, threshold, ending, expected;
  };
  const std::vector<EndingCase> table = {
      {3000, 200, 3100, 3100},  // the file's own pair
      {2000, 200, 3100, 2200},  // a lower target: just above it
      {2000, 0, 3100, 2000},
      {4000, 200, 3100, 3100},  // a higher target: rule 2 ends first anyway
      {-5, 200, 3100, 200},     // figures below 0 are 0
      {3000, 200, -1, 0},
      {100, INT64_MAX, 3000, 3000},  // no overflow
  };
  for (const EndingCase& c : table) {
    LLCatchup ll;
    ll.target_latency_ms_ = c.target;
    ll.target_threshold_ms_ = c.threshold;
    ll.catchup_ending_latency_ms_ = c.ending;
    EXPECT_EQ(ll.EndingLatencyMs(), c.expected) << c.target << " " << c.threshold << " " << c.ending;
  }
}

// ---- the shipped file -----------------------------------------------------

TEST_F(RuleFileTest, ShippedRulesHoldTheTargetAndEndAt125WithSound) {
  std::filesystem::copy_file(ORVEX_DEFAULT_RULE_FILE, RulePath());
  LLCatchup ll;
  ASSERT_TRUE(ll.init());
  EXPECT_EQ(ll.target_latency_ms_, 3000);
  EXPECT_GT(ll.schedule_interval_ms_, 0);
  EXPECT_GT(ll.catchup_ending_latency_ms_, ll.target_latency_ms_);

  double rate = 0;
  // Small drift around the target never changes the rate.
  EXPECT_EQ(Cycle(ll, 3200, 3000, &rate), kCTU_Ready);
  // Three seconds behind: faster the farther behind, the last second at
  // 1.25x, down to just above the target.
  EXPECT_EQ(Cycle(ll, 6000, 3000, &rate), kCTU_Catching);
  EXPECT_EQ(rate, 1.75);
  EXPECT_EQ(Cycle(ll, 7000, 3000, &rate), kCTU_Catching);
  EXPECT_EQ(rate, 2.0);
  EXPECT_EQ(Cycle(ll, 4500, 3000, &rate), kCTU_Catching);
  EXPECT_EQ(rate, 1.5);
  EXPECT_EQ(Cycle(ll, 3900, 3000, &rate), kCTU_Catching);
  EXPECT_EQ(rate, 1.25);
  EXPECT_EQ(Cycle(ll, 3150, 3000, &rate), kCTU_Catching);
  EXPECT_EQ(rate, 1.25);
  EXPECT_EQ(Cycle(ll, 3100, 3000, &rate), kCTU_Ready);
  EXPECT_EQ(rate, 1.0);
  // A nearly empty buffer stops catching before playback stalls.
  EXPECT_EQ(Cycle(ll, 6000, 3000, &rate), kCTU_Catching);
  EXPECT_EQ(Cycle(ll, 5000, 250, &rate), kCTU_Ready);

  // A 2000 ms target, below the file's ending latency: the same bands
  // around it, and catching ends at 2100, not at the file's 3100.
  ll.target_latency_ms_ = 2000;
  EXPECT_EQ(Cycle(ll, 2200, 3000, &rate), kCTU_Ready);
  EXPECT_EQ(Cycle(ll, 2600, 3000, &rate), kCTU_Catching);
  EXPECT_EQ(rate, 1.25);
  EXPECT_EQ(Cycle(ll, 2101, 3000, &rate), kCTU_Catching);
  EXPECT_EQ(rate, 1.25);
  EXPECT_EQ(Cycle(ll, 2100, 3000, &rate), kCTU_Ready);
}

// ---- threads --------------------------------------------------------------

// Reloads on one thread while the catch-up task decides on another: every
// decision comes from one whole file.
TEST_F(RuleFileTest, ReloadWhileDecidingSeesOneFileOrTheOther) {
  const std::string a =
      RuleFile(R"("target-latency-ms": 1000)", {{"Ready", "C>T", "Catching"}}, {{"C>T", "1.25x"}});
  const std::string b = RuleFile(R"("target-latency-ms": 1000)", {{"Ready", "C>T", "Catching"}},
                                 {{"C>T", "1.5x"}, {"C>0", "2.0x"}});
  WriteRules(a);
  LLCatchup ll;
  ASSERT_TRUE(ll.init());
  ll.cur_latency_ms_ = 5000;
  constexpr int kRounds = 200;
  int loads_ok = 0;
  std::thread loader([&] {
    for (int i = 0; i < kRounds; ++i) {
      WriteRules(i % 2 ? a : b);
      loads_ok += ll.init() ? 1 : 0;
    }
  });
  std::vector<double> rates;
  for (int i = 0; i < kRounds; ++i) {
    ll.state_ = kCTU_Ready;
    EXPECT_EQ(ll.changeState(), kCTU_Catching);
    rates.push_back(ll.changeRate());
  }
  loader.join();
  EXPECT_EQ(loads_ok, kRounds);
  for (double r : rates) EXPECT_TRUE(r == 1.25 || r == 1.5) << r;
}

}  // namespace
