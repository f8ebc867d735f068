// Pause mask, seek clamps and the seek operation.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "platform/log_capture.h"
#include "player_events_fixture.h"

namespace orvex {
namespace testing {
namespace {

using ::testing::ElementsAre;

// The application steps go through the public Pause and Resume; the internal ones use the
// underscore calls, as buffering does. The two kinds set and clear separate bits of the pause
// mask.
enum class Step { kAppPause, kAppResume, kInternalPause, kInternalResume };

// A sequence of pause and resume steps with what must hold after the last one. Renderer counts
// cover the whole test, so they also show that reaching the starting state adds no pause or
// resume.
struct PauseCase {
  const char* name;
  bool started;  // Start() before the steps (else only prepared)
  std::vector<Step> steps;
  bool last_result;
  State state;
  const char* mask;  // application bit first
  size_t renderer_pauses;
  size_t renderer_resumes;
};

class PauseMaskTest : public PlayerEventsTest, public ::testing::WithParamInterface<PauseCase> {
 protected:
  bool Run(Step step) {
    switch (step) {
      case Step::kAppPause:
        return player_->Pause();
      case Step::kAppResume:
        return player_->Resume();
      case Step::kInternalPause:
        // The false argument marks the pause as internal, so it sets the second bit of the mask
        // and leaves the application's bit alone.
        return DashPlayerPeer(*player_).Pause_(false);
      case Step::kInternalResume:
        return DashPlayerPeer(*player_).Resume_(false);
    }
    // Each enumerator returns from inside the switch; this return covers values outside the enum.
    return false;
  }
};

// The renderer is paused by the first reason and resumed when the last is gone. Internal pause,
// application resume, internal resume gives masks "01", "01" and "00", with one renderer pause and
// one resume. A player that is only prepared already holds the application bit, so an internal
// pause there gives "11" without touching the renderer.
TEST_P(PauseMaskTest, PauseReasons_HoldTheRendererUntilTheLastOneGoes) {
  const PauseCase& c = GetParam();
  if (c.started) {
    ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  } else {
    ASSERT_NO_FATAL_FAILURE(OpenAndPrepare());
  }
  bool result = false;
  // Only the last step's result is kept, because earlier steps merely set the scene. An internal
  // resume under an application pause, for instance, must return false.
  for (Step step : c.steps) result = Run(step);
  EXPECT_EQ(c.last_result, result);
  // The reported state follows the application's bit alone: with mask "01" it reads kPlaying
  // although the renderer is still paused.
  EXPECT_EQ(c.state, player_->GetState());
  EXPECT_EQ(c.mask, DashPlayerPeer(*player_).PauseMask());
  EXPECT_EQ(c.renderer_pauses, renderer_->CountOf("Pause"));
  EXPECT_EQ(c.renderer_resumes, renderer_->CountOf("Resume"));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, PauseMaskTest,
    ::testing::Values(
        PauseCase{"InternalPauseWhileReady", false, {Step::kInternalPause},
                  true, State::kReady, "11", 0, 0},
        PauseCase{"AppResumeWhileBufferingReadsPlaying", true,
                  {Step::kInternalPause, Step::kAppResume},
                  true, State::kPlaying, "01", 1, 0},
        PauseCase{"BufferingEndAfterAppResumeResumes", true,
                  {Step::kInternalPause, Step::kAppResume, Step::kInternalResume},
                  true, State::kPlaying, "00", 1, 1},
        PauseCase{"InternalResumeUnderAppPauseStaysPaused", true,
                  {Step::kInternalPause, Step::kAppPause, Step::kInternalResume},
                  false, State::kPaused, "10", 1, 0},
        PauseCase{"AppPauseThenResume", true, {Step::kAppPause, Step::kAppResume},
                  true, State::kPlaying, "00", 1, 1},
        PauseCase{"AppResumeUnderInternalPauseKeepsRendererPaused", true,
                  {Step::kAppPause, Step::kInternalPause, Step::kAppResume},
                  true, State::kPlaying, "01", 1, 0}),
    [](const ::testing::TestParamInfo<PauseCase>& info) { return info.param.name; });
// clang-format on

TEST_F(PlayerEventsTest, Pause_WithStopSending_PausesTheSourceOrFailsWithItUnchanged) {
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  // After this report an internal pause has to pause the source as well, which is what gives
  // pause_result a say in the outcome.
  FromSource([](TrackSource::EventListener& l) { l.OnStopSendingBuffer(50000); });
  source_->Configure([](FakeTrackSource::Script& s) { s.pause_result = false; });
  platform::testing::ScopedLogCapture logs;
  EXPECT_FALSE(DashPlayerPeer(*player_).Pause_(false));
  EXPECT_TRUE(logs.Contains("source pause failed, returning", LOG_PRIO_ERROR));
  // The mask must stay clear when the source refuses. A bit left behind would make the player
  // believe it is paused while the renderer plays on.
  EXPECT_EQ("00", DashPlayerPeer(*player_).PauseMask());

  source_->Configure([](FakeTrackSource::Script& s) { s.pause_result = true; });
  // Taken after the failed attempt, so that attempt's own call to the source does not count
  // towards the one expected next.
  const size_t source_pauses = source_->CountOf("Pause");
  EXPECT_TRUE(DashPlayerPeer(*player_).Pause_(false));
  EXPECT_EQ(source_pauses + 1, source_->CountOf("Pause"));
  EXPECT_EQ("01", DashPlayerPeer(*player_).PauseMask());
}

// The rate passed to the seek and the arguments each component should record. A rate of -2 reaches
// the renderer as it is, while the source is given 1.
struct RateCase {
  double rate;
  const char* renderer_seek;
  const char* source_seek;
};

class SeekRateTest : public PlayerEventsTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(SeekRateTest, SeekOperation_SeeksRendererThenSourceBetweenPauseAndResume) {
  const RateCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  // Start-up may leave calls of the same names in the shared log; without clearing it, the
  // positions compared below could belong to those.
  calls_->Clear();
  ASSERT_TRUE(DashPlayerPeer(*player_).Seek_(5000, c.rate));
  EXPECT_EQ(c.renderer_seek, renderer_->Log().LastArgs("Seek"));
  EXPECT_EQ(c.source_seek, source_->Log().LastArgs("Seek"));
  const int renderer_seek = calls_->IndexOf("renderer.Seek");
  const int source_pause = calls_->IndexOf("source.Pause");
  const int source_seek = calls_->IndexOf("source.Seek");
  const int source_resume = calls_->IndexOf("source.Resume");
  // A negative position would still satisfy the less-than chain below, so the first one is checked
  // by itself. Once it is at least 0, the chain forces the later ones to be real positions too.
  EXPECT_GE(renderer_seek, 0);
  EXPECT_LT(renderer_seek, source_pause);
  EXPECT_LT(source_pause, source_seek);
  EXPECT_LT(source_seek, source_resume);
}

// The fake records the renderer's two-argument seek as the three-argument one
// without mute, so the renderer line shows the rate it was handed.
INSTANTIATE_TEST_SUITE_P(Rates, SeekRateTest,
                         ::testing::Values(RateCase{1.0, "5000,1,0", "5000,1"},
                                           RateCase{4.0, "5000,4,0", "5000,4"},
                                           RateCase{-2.0, "5000,-2,0", "5000,1"}));

// The renderer is asked first, so its refusal ends the seek while the source is still at its old
// position and the two stay in step.
TEST_F(PlayerEventsTest, SeekOperation_RendererRefusal_FailsBeforeTheSourceMoves) {
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  renderer_->Configure([](FakeTrackRenderer::Script& s) { s.results["Seek"] = false; });
  platform::testing::ScopedLogCapture logs;
  EXPECT_FALSE(player_->Seek(5000));
  EXPECT_TRUE(logs.Contains("Seek Failed", LOG_PRIO_ERROR));
  EXPECT_EQ(0u, source_->CountOf("Seek"));
  uint64_t time_ms = 1;
  // While a seek is pending GetPlayingTime answers with the requested position. Reading the
  // renderer's 700 instead of 5000 proves that the failed seek was forgotten.
  renderer_->Configure([](FakeTrackRenderer::Script& s) { s.playing_time_ms = 700; });
  EXPECT_TRUE(player_->GetPlayingTime(&time_ms));
  EXPECT_EQ(700u, time_ms);  // no seek target left behind
}

// The position asked for and the one both components should receive, for a given IS_DVB_DASH
// value.
struct WindowCase {
  const char* is_dvb_dash;
  uint64_t requested;
  uint64_t target;
};

class LiveWindowTest : public PlayerEventsTest, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(LiveWindowTest, Seek_OnLiveDvbDash_IsClampedIntoTheWindow) {
  const WindowCase& c = GetParam();
  source_->Configure([&c](FakeTrackSource::Script& s) {
    s.live = true;
    s.streaming_properties["IS_DVB_DASH"] = c.is_dvb_dash;
    // The window runs from 1000 to 61000 ms, written as start and end with a bar between them.
    s.streaming_properties["GET_LIVE_DURATION"] = "1000|61000";
  });
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  ASSERT_TRUE(player_->Seek(c.requested));
  EXPECT_EQ(std::to_string(c.target) + ",1,0", renderer_->Log().LastArgs("Seek"));
  EXPECT_EQ(std::to_string(c.target) + ",1", source_->Log().LastArgs("Seek"));
  // Until the seek completes the application sees the position it asked for.
  uint64_t time_ms = 0;
  EXPECT_TRUE(player_->GetPlayingTime(&time_ms));
  EXPECT_EQ(c.requested, time_ms);
}

// Beyond the end, 70000 is pulled back to 61000. At the start the limit lies 5000 ms inside the
// window, so both 500 and 1000 become 6000, while 30000 is left alone. Clamping needs the exact
// value "1": with "0" or "yes", 70000 passes unchanged.
INSTANTIATE_TEST_SUITE_P(Windows, LiveWindowTest,
                         ::testing::Values(WindowCase{"1", 70000, 61000},
                                           WindowCase{"1", 500, 6000}, WindowCase{"1", 1000, 6000},
                                           WindowCase{"1", 61000, 61000},
                                           WindowCase{"1", 30000, 30000},
                                           WindowCase{"0", 70000, 70000},
                                           WindowCase{"yes", 70000, 70000}));

// Separates the player's own duration check from the source's verdict on the position. error_log
// is null where no error line is expected.
struct RangeCase {
  const char* name;
  uint64_t position;
  bool valid_for_source;
  bool accepted;
  const char* error_log;
};

class SeekRangeTest : public PlayerEventsTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(SeekRangeTest, Seek_OnDemand_OnlyWithinTheDuration) {
  const RangeCase& c = GetParam();
  source_->Configure(
      [&c](FakeTrackSource::Script& s) { s.valid_seek_position = c.valid_for_source; });
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  platform::testing::ScopedLogCapture logs;
  EXPECT_EQ(c.accepted, player_->Seek(c.position));
  // A refused position must not reach the renderer at all, and an accepted one must reach it
  // exactly once.
  EXPECT_EQ(c.accepted ? 1u : 0u, renderer_->CountOf("Seek"));
  if (c.error_log) {
    EXPECT_TRUE(logs.Contains(c.error_log, LOG_PRIO_ERROR)) << c.error_log;
  }
}

// The fixture's duration is 60000 ms and the end itself is allowed, so 60001 is the first value
// refused. 1 << 63 becomes negative when read as a signed 64-bit number, which is how the log
// prints it. 30000 lies within the duration, so there the source alone causes the refusal.
INSTANTIATE_TEST_SUITE_P(
    Cases, SeekRangeTest,
    ::testing::Values(
        RangeCase{"AtTheEnd", 60000, true, true, nullptr},
        RangeCase{"PastTheEnd", 60001, true, false, "Seek Failed Invalid Seek point[60001]"},
        RangeCase{"TopBitSetIsNegative", 1ULL << 63, true, false,
                  "Seek Failed Invalid Seek point[-9223372036854775808]"},
        RangeCase{"RefusedBySource", 30000, false, false, "Invalid seek position [30000]"}),
    [](const ::testing::TestParamInfo<RangeCase>& info) { return info.param.name; });

// Nothing can be sought before Prepare, so the player accepts the position, keeps it and passes it
// on as RESUME_TIME when it adds the source.
TEST_F(PlayerEventsTest, Seek_BeforePrepare_IsHandedToTheSourceAsResumeTime) {
  ASSERT_TRUE(player_->Open(kUri));
  ASSERT_TRUE(player_->Seek(5000));
  EXPECT_EQ(0u, renderer_->CountOf("Seek"));
  ASSERT_TRUE(player_->Prepare());
  EXPECT_NE(std::string::npos, source_->Log().LastArgs("AddSource2").find("RESUME_TIME=5000"));
}

TEST_F(PlayerEventsTest, Seek_WhileTheRendererHasNotCompleted_IsRefused) {
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  ASSERT_TRUE(player_->Seek(30000));
  EXPECT_FALSE(player_->Seek(40000));
  // The fake renderer does not complete a seek by itself, so the first one stays pending until
  // this report, and the same request for 40000 then succeeds.
  FromRenderer([](TrackRendererAdapter::EventListener& l) { l.OnSeekDone(); });
  EXPECT_TRUE(player_->Seek(40000));
  EXPECT_EQ("40000,1", source_->Log().LastArgs("Seek"));
}

// A renderer that completes its seek before the seek's operation has
// returned (here: while the source still seeks) must not leave the player
// seeking forever.
TEST_F(PlayerEventsTest, Seek_CompletedWhileItsOperationRuns_LeavesNoSeekPending) {
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  renderer_->Configure([](FakeTrackRenderer::Script& s) { s.playing_time_ms = 12345; });
  // The gate must be closed before the seek starts, or the source's Seek could return before the
  // report is raised.
  source_->Gate().Block("Seek");
  std::future<bool> seek = std::async(std::launch::async, [this] { return player_->Seek(30000); });
  // From here the operation is known to be inside the source's Seek. The renderer's report below
  // is delivered in full before the gate opens, which fixes the order without any sleeps.
  ASSERT_TRUE(source_->WaitForCall("Seek"));
  FromRenderer([](TrackRendererAdapter::EventListener& l) { l.OnSeekDone(); });
  source_->Gate().Release("Seek");
  ASSERT_TRUE(seek.get());

  uint64_t time_ms = 0;
  EXPECT_TRUE(player_->GetPlayingTime(&time_ms));
  // A completion that was lost would leave the seek pending and this would read the target, 30000.
  // The further seek below would then be refused as well.
  EXPECT_EQ(12345u, time_ms);
  EXPECT_TRUE(player_->Seek(40000));
}

}  // namespace
}  // namespace testing
}  // namespace orvex
