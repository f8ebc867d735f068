// Playback rate changes: the renderer's own speeds, seeks at a rate, refusals.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "rate_fixture.h"

namespace orvex {
namespace testing {
namespace {

// Follows a requested rate to one of its outcomes: refused, handed to the renderer's own rate
// change, or carried out as a seek to the current position at that rate, with the source asked
// first for fast rates. The tests judge the route by the arguments the fakes recorded. Completions
// may arrive on another thread, so raised calls are joined before their effects are counted. The
// player must be prepared first, and a change that fails must leave the old rate in effect.
enum class Form { kOneArgument, kWithError, kBySeek };

struct RefusedRate {
  const char* name;
  double rate;
};

class RefusedRateTest : public RateTest,
                        public ::testing::WithParamInterface<std::tuple<RefusedRate, Form>> {};

// Six rates times three call forms give 18 tests. NaN needs care in any rewrite of the check: it
// compares false with every bound, so a test such as rate < minimum lets it through.
TEST_P(RefusedRateTest, IsRefusedAsInvalidAndTouchesNothing) {
  const RefusedRate& c = std::get<0>(GetParam());
  const Form form = std::get<1>(GetParam());
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  // Both results start at the opposite of the expected outcome, so a call that leaves them alone
  // fails the checks.
  ErrorType error = ErrorType::kNone;
  bool result = true;
  switch (form) {
    case Form::kOneArgument:
      result = player_->SetPlaybackRate(c.rate);
      // 1.0 is already in effect, so this succeeds without a renderer call and keeps the zero
      // counts below valid.
      ASSERT_TRUE(player_->SetPlaybackRate(1.0, &error));  // reads the last error back
      error = ErrorType::kNone;
      ASSERT_FALSE(player_->SetPlaybackRate(c.rate, &error));
      break;
    case Form::kWithError:
      result = player_->SetPlaybackRate(c.rate, &error);
      break;
    case Form::kBySeek:
      result = player_->SetPlaybackRateBySeek(c.rate);
      // The by-seek form has no error argument, so the same rate is sent again through the form
      // that reports one.
      ASSERT_FALSE(player_->SetPlaybackRate(c.rate, &error));
      break;
  }
  EXPECT_FALSE(result);
  EXPECT_EQ(ErrorType::kInvalidParameter, error);
  EXPECT_TRUE(logs_.Contains("Not a valid PlaybackRate"));
  EXPECT_EQ(0u, renderer_->CountOf("SetPlaybackRate"));
  EXPECT_EQ(0u, renderer_->CountOf("Seek"));
  EXPECT_EQ(0u, source_->CountOf("SetPlaybackRate"));
  // The first digit is the application's pause, the second the player's internal hold; a refusal
  // takes neither.
  EXPECT_EQ("00", DashPlayerPeer(*player_).PauseMask());
  EXPECT_EQ(1.0, DashPlayerPeer(*player_).rate());
  EXPECT_EQ(State::kPlaying, player_->GetState());
}

// Yields names such as NegativeZero_BySeek. The enum value indexes kForms, so the strings must
// keep the order of Form.
std::string RefusedRateName(const ::testing::TestParamInfo<std::tuple<RefusedRate, Form>>& info) {
  static const char* const kForms[] = {"OneArgument", "WithError", "BySeek"};
  return std::string(std::get<0>(info.param).name) + "_" +
         kForms[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedRateTest,
    ::testing::Combine(
        ::testing::Values(RefusedRate{"Zero", 0.0}, RefusedRate{"NegativeZero", -0.0},
                          RefusedRate{"BelowTheSmallest", 0.00005},
                          RefusedRate{"NaN", std::numeric_limits<double>::quiet_NaN()},
                          RefusedRate{"Infinite", std::numeric_limits<double>::infinity()},
                          RefusedRate{"MinusInfinite", -std::numeric_limits<double>::infinity()}),
        ::testing::Values(Form::kOneArgument, Form::kWithError, Form::kBySeek)),
    RefusedRateName);

TEST_F(RateTest, BeforePrepare_IsRefusedAsInvalidState) {
  ASSERT_TRUE(player_->Open("http://127.0.0.1:1/manifest.mpd"));
  ErrorType error = ErrorType::kNone;
  EXPECT_FALSE(player_->SetPlaybackRate(1.5, &error));
  EXPECT_EQ(ErrorType::kInvalidState, error);
  EXPECT_FALSE(player_->SetPlaybackRateBySeek(4.0));
  EXPECT_FALSE(player_->SetPlaybackRate(-4.0, &error));
  EXPECT_EQ(ErrorType::kInvalidState, error);
  EXPECT_TRUE(logs_.Contains("Not ready to trick play"));
  EXPECT_EQ(0u, renderer_->CountOf("SetPlaybackRate"));
}

struct RendererRateCase {
  const char* name;
  bool capable;
  double rate;
  std::vector<std::string> renderer_rates;  // SetPlaybackRate arguments
  std::vector<std::string> renderer_seeks;  // Seek arguments
  std::vector<std::string> source_seeks;
  std::vector<std::string> source_rates;  // the source's SetPlaybackRate
};

class RendererRateTest : public RateTest, public ::testing::WithParamInterface<RendererRateCase> {
};

// At 7000 ms, 0.5 on a capable renderer is a plain rate call, while 0.25 is too slow for one and
// becomes the seek 7000,0.25,0. For such a slow seek the source still seeks at 1; at 3.0 it is
// told the rate and seeks at 3 as well.
TEST_P(RendererRateTest, GoesToTheRendererOrThroughASeekAtTheRate) {
  const RendererRateCase& c = GetParam();
  renderer_->Configure([&](FakeTrackRenderer::Script& s) { s.rate_change_capable = c.capable; });
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  PlayingAt(7000);
  ASSERT_TRUE(player_->SetPlaybackRate(c.rate));
  renderer_->JoinRaised();
  EXPECT_EQ(c.renderer_rates, RendererArgs("SetPlaybackRate"));
  EXPECT_EQ(c.renderer_seeks, RendererArgs("Seek"));
  EXPECT_EQ(c.source_seeks, SourceArgs("Seek"));
  EXPECT_EQ(c.source_rates, SourceArgs("SetPlaybackRate"));
  EXPECT_EQ(c.rate, DashPlayerPeer(*player_).rate());
  EXPECT_EQ(State::kPlaying, player_->GetState());
  // The same rate again is already in effect.
  const size_t calls = renderer_->Calls().size();
  EXPECT_TRUE(player_->SetPlaybackRate(c.rate));
  EXPECT_EQ(calls, renderer_->Calls().size());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, RendererRateTest,
    ::testing::Values(
        RendererRateCase{"CapableHalf", true, 0.5, {"0.5,0"}, {}, {}, {}},
        RendererRateCase{"CapableOneAndAHalf", true, 1.5, {"1.5,0"}, {}, {}, {}},
        RendererRateCase{"NotCapableSeeksAtTheRate", false, 1.5, {}, {"7000,1.5,0"}, {"7000,1"}, {}},
        RendererRateCase{"CapableButTooSlowSeeks", true, 0.25, {}, {"7000,0.25,0"}, {"7000,1"}, {}},
        RendererRateCase{"FastSeeksAndTellsTheSource", true, 3.0, {}, {"7000,3,0"}, {"7000,3"},
                         {"3"}}),
    [](const ::testing::TestParamInfo<RendererRateCase>& info) { return info.param.name; });
// clang-format on

TEST_F(RateTest, RateChange_SwallowsItsOwnCompletionOnly) {
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  ASSERT_TRUE(player_->SetPlaybackRate(2.0));
  // The renderer completes the change like a seek: not the application's.
  ASSERT_TRUE(renderer_->Raise([](TrackRendererAdapter::EventListener& l) { l.OnSeekDone(); }));
  // The first completion must be consumed by the rate change before the application's seek starts,
  // or the two could be confused.
  renderer_->JoinRaised();
  ASSERT_TRUE(player_->Seek(3000));
  ASSERT_TRUE(listener_.WaitFor("OnSeekDone", 1));
  // WaitFor is satisfied by the first report; the join lets a surplus one arrive before the exact
  // count.
  renderer_->JoinRaised();
  EXPECT_EQ(1u, listener_.CountOf("OnSeekDone"));
}

TEST_F(RateTest, RendererRefusingTheRate_FailsAndKeepsTheRate) {
  renderer_->Configure([](FakeTrackRenderer::Script& s) { s.results["SetPlaybackRate"] = false; });
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  ErrorType error = ErrorType::kNone;
  EXPECT_FALSE(player_->SetPlaybackRate(1.5, &error));
  EXPECT_EQ(ErrorType::kInvalidParameter, error);
  EXPECT_EQ(1.0, DashPlayerPeer(*player_).rate());
  // No completion is coming: the application's next seek is reported.
  ASSERT_TRUE(player_->Seek(3000));
  // If the failed change still expected a completion, it would swallow this one and the wait would
  // time out.
  EXPECT_TRUE(listener_.WaitFor("OnSeekDone", 1));
}

TEST_F(RateTest, SourceRefusingAFastRate_ReturnsItsError) {
  source_->Configure([](FakeTrackSource::Script& s) {
    s.set_playback_rate_result = ErrorType::kNotSupportedFormat;
    s.trick_play_mode = 0;
  });
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  ErrorType error = ErrorType::kNone;
  EXPECT_FALSE(player_->SetPlaybackRate(3.0, &error));
  EXPECT_EQ(ErrorType::kNotSupportedFormat, error);
  EXPECT_FALSE(player_->SetPlaybackRateBySeek(4.0));
  // The source is asked before anything is moved: its refusal comes back unchanged and no seek
  // reaches the renderer.
  EXPECT_EQ(0u, renderer_->CountOf("Seek"));
  EXPECT_EQ("00", DashPlayerPeer(*player_).PauseMask());
}

TEST_F(RateTest, SeekFailing_FailsTheRateChangeWithoutAnError) {
  renderer_->Configure([](FakeTrackRenderer::Script& s) {
    s.rate_change_capable = false;
    s.results["Seek"] = false;
  });
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  // Starts as kUnknown so that kNone proves the call wrote it. A failed seek gives false with
  // kNone, so callers must go by the return value.
  ErrorType error = ErrorType::kUnknown;
  EXPECT_FALSE(player_->SetPlaybackRate(1.5, &error));
  EXPECT_EQ(ErrorType::kNone, error);
  EXPECT_TRUE(logs_.Contains("Seek Failed"));
  EXPECT_EQ(1.0, DashPlayerPeer(*player_).rate());
}

TEST_F(RateTest, BySeekWithinNormalSpeeds_SeeksOnlyForOneAndTwo) {
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  PlayingAt(4000);
  // 1.5 by seek returns true but changes nothing; true here does not mean the rate is in effect.
  EXPECT_TRUE(player_->SetPlaybackRateBySeek(1.5));
  EXPECT_EQ(0u, renderer_->CountOf("Seek"));
  EXPECT_EQ(1.0, DashPlayerPeer(*player_).rate());
  EXPECT_TRUE(player_->SetPlaybackRateBySeek(2.0));
  renderer_->JoinRaised();
  EXPECT_EQ(std::vector<std::string>{"4000,2,0"}, RendererArgs("Seek"));
  EXPECT_EQ(2.0, DashPlayerPeer(*player_).rate());
  EXPECT_EQ(0u, listener_.CountOf("OnSeekDone"));
}

TEST_F(RateTest, WithError_ChoosesTrickPlayOnlyWhenTheSourceSeeksForIt) {
  // With mode 0 in place of the fixture's 2, a fast rate is one seek at the rate rather than the
  // repeating task.
  source_->Configure([](FakeTrackSource::Script& s) { s.trick_play_mode = 0; });
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  PlayingAt(4000);
  ErrorType error = ErrorType::kUnknown;
  ASSERT_TRUE(player_->SetPlaybackRate(3.0, &error));
  EXPECT_EQ(ErrorType::kNone, error);
  renderer_->JoinRaised();
  EXPECT_EQ(std::vector<std::string>{"4000,3,0"}, RendererArgs("Seek"));
  EXPECT_FALSE(DashPlayerPeer(*player_).TrickPlayRunning());
  // Trick play makes this call when it starts, so a zero count also rules out a task that ran and
  // already ended.
  EXPECT_EQ(0u, source_->CountOf("SetSeekStartBufferingConfig"));
}

}  // namespace
}  // namespace testing
}  // namespace orvex
