/*
 * Drives one player through open, prepare, start, stop and close, and checks its state, the
 * listener's events, the captured log and the calls that reach the fake source and renderer. A
 * successful Open builds a new source and renderer, so a test that needs special source behaviour
 * scripts it before Open. Tests that catch a prepare half way block the source inside Prepare,
 * wait until that call has been entered, and then act from the test thread. Prepare results from
 * PrepareAsync arrive on the prepare task and queued messages on the message thread, so tests wait
 * for an event before they read what it implies.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <new>

#include "fakes/fake_track_renderer.h"
#include "orvexcore/trackrenderer_testing.h"
#include "player_fixture.h"
#include "tracksource/tracksource_testing.h"

namespace orvex {
namespace testing {
namespace {

using ::testing::ElementsAre;

// Bounds the wait on the future in the test that runs Prepare on a second thread. The wait ends as
// soon as the future is ready, so a passing run does not spend this time.
constexpr auto kWait = std::chrono::seconds(10);

TEST_F(PlayerTest, Lifecycle_OpenPrepareAsyncStartStopCloseOpen) {
  ASSERT_TRUE(player_->Open("http://127.0.0.1/a.mpd"));
  EXPECT_EQ(player_->GetState(), State::kIdle);
  ASSERT_TRUE(player_->PrepareAsync());
  // PrepareAsync returns before the work is done, so the event must have arrived before its thread
  // can be checked.
  ASSERT_TRUE(listener_.WaitFor("OnPrepareDone:1"));
  // Reported by the state machine on the preparing thread, not the message thread.
  EXPECT_EQ(listener_.Events().front().thread, "PrepareTask_");
  // The report comes from the transition's action, before the machine enters
  // Ready; Start serialises with that transition and has a row only from Ready.
  ASSERT_TRUE(player_->Start());
  EXPECT_EQ(player_->GetState(), State::kPlaying);
  // Read without waiting: the playing callback must have run by the time Start returns.
  EXPECT_EQ(listener_.CountOf("OnStateChangedToPlaying"), 1u);
  EXPECT_EQ(renderer()->CountOf("Start"), 1u);
  EXPECT_FALSE(player_->Start()) << "no Start row from Playing";

  ASSERT_TRUE(player_->Stop());
  EXPECT_EQ(player_->GetState(), State::kIdle);
  EXPECT_EQ(renderer()->CountOf("Stop"), 1u);
  EXPECT_EQ(source()->CountOf("Stop"), 1u);
  EXPECT_FALSE(source()->destroyed()) << "Stop keeps the components";
  EXPECT_TRUE(logs_.Contains("Stop MsgTask"));
  EXPECT_FALSE(player_->Start()) << "only Close gets through after Stop";

  ASSERT_TRUE(player_->Close());
  EXPECT_EQ(player_->GetState(), State::kNone);
  EXPECT_TRUE(source()->destroyed());
  EXPECT_TRUE(renderer()->destroyed());
  // Source first, renderer last.
  EXPECT_LT(fakes_.Log().IndexOf("source.Destroy"), fakes_.Log().IndexOf("renderer.Destroy"));

  // Close brought the player back to kNone, from which Open is accepted again. The counts go from
  // one to two because the second Open makes new components instead of reusing the destroyed ones.
  ASSERT_TRUE(player_->Open("http://127.0.0.1/b.mpd"));
  EXPECT_EQ(fakes_.SourceCount(), 2u);
  EXPECT_EQ(fakes_.RendererCount(), 2u);
  // A new message thread delivers again.
  peer_->Post(dmsg::MakeEos(&listener_, nullptr));
  ASSERT_TRUE(listener_.WaitFor("OnEos"));
  EXPECT_EQ(listener_.Events().back().thread, "MsgTask_");
}

TEST_F(PlayerTest, StopTwice_SecondOnlyLogs_CloseTwice_SecondDoesNothing) {
  ASSERT_TRUE(OpenPrepareAndStart());
  ASSERT_TRUE(player_->Stop());
  // The first Stop has already logged this line, so its count is the baseline. The second Stop
  // returns true but must leave the count as it is. The two spaces in the text are part of the
  // match.
  const size_t closing = logs_.Count("Closing  renderer, feeder and tracksource...");
  EXPECT_TRUE(player_->Stop());
  EXPECT_EQ(logs_.Count("Closing  renderer, feeder and tracksource..."), closing);
  EXPECT_EQ(renderer()->CountOf("Stop"), 1u);
  ASSERT_TRUE(player_->Close());
  EXPECT_TRUE(player_->Close());
  EXPECT_EQ(player_->GetState(), State::kNone);
  // The fake can still be asked after Close, since the fixture hands it out as a shared pointer. A
  // second Destroy would show here as 2.
  EXPECT_EQ(renderer()->CountOf("Destroy"), 1u);
}

TEST_F(PlayerTest, DestroyingPlayingPlayer_EndsEveryThreadAndTearsDownInOrder) {
  ASSERT_TRUE(OpenPrepareAndStart());
  // These copies share ownership, so the fakes can still be asked after the player is gone. The
  // this-> is needed because the new local hides the method of the same name within its own
  // initialiser.
  auto source = this->source();
  auto renderer = this->renderer();
  player_.reset();
  EXPECT_TRUE(source->destroyed());
  EXPECT_TRUE(renderer->destroyed());
  EXPECT_TRUE(logs_.Contains("Stop MsgTask"));
  // Both fakes write to one log with their own prefix, which lets the order be compared across
  // them: the renderer stops, then the source is destroyed, then the renderer.
  EXPECT_LT(fakes_.Log().IndexOf("renderer.Stop"), fakes_.Log().IndexOf("source.Destroy"));
  EXPECT_LT(fakes_.Log().IndexOf("source.Destroy"), fakes_.Log().IndexOf("renderer.Destroy"));
}

TEST_F(PlayerTest, DestroyingNeverOpenedPlayer_DoesNothing) {
  player_.reset();
  EXPECT_EQ(fakes_.SourceCount(), 0u);
  // Without an Open there is no message thread to end, so the destructor must skip that step and
  // its log line.
  EXPECT_FALSE(logs_.Contains("Closing message handler thread task..."));
}

TEST_F(PlayerTest, Stop_DuringBlockedSynchronousPrepare_UnblocksItAndReturns) {
  // The script has to be in place before Open, because Open creates the source it applies to.
  fakes_.ScriptNextSource([](FakeTrackSource& s) { s.Gate().Block("Prepare"); });
  ASSERT_TRUE(player_->Open("http://127.0.0.1/a.mpd"));
  // The synchronous Prepare blocks its caller, so it runs on another thread and leaves this one
  // free to call Stop.
  std::future<bool> prepare = std::async(std::launch::async, [this] { return player_->Prepare(); });
  // Makes sure Stop meets a Prepare that is already inside the source, not one that has yet to
  // begin.
  ASSERT_TRUE(source()->WaitForCall("Prepare"));
  EXPECT_TRUE(player_->Stop());
  ASSERT_EQ(prepare.wait_for(kWait), std::future_status::ready);
  EXPECT_FALSE(prepare.get());
  // The interrupted source prepare ends the sequence, so the renderer is never prepared and no
  // success is reported.
  EXPECT_EQ(renderer()->CountOf("Prepare"), 0u);
  EXPECT_EQ(listener_.CountOf("OnPrepareDone:1"), 0u);
  EXPECT_TRUE(player_->Close());
  EXPECT_EQ(player_->GetState(), State::kNone);
}

TEST_F(PlayerTest, Stop_DuringBlockedAsyncPrepare_WaitsForTheTaskAndReportsNothing) {
  fakes_.ScriptNextSource([](FakeTrackSource& s) { s.Gate().Block("Prepare"); });
  ASSERT_TRUE(player_->Open("http://127.0.0.1/a.mpd"));
  ASSERT_TRUE(player_->PrepareAsync());
  ASSERT_TRUE(source()->WaitForCall("Prepare"));
  // Stop returns after the prepare task has ended, so the event count below is final and needs no
  // extra wait.
  EXPECT_TRUE(player_->Stop());
  EXPECT_TRUE(logs_.Contains("Wait , Wait Prepare() Done..."));
  // A stopped player does not report the failed prepare.
  EXPECT_EQ(listener_.CountOf("OnPrepareDone:0"), 0u);
}

TEST_F(PlayerTest, PrepareAsync_WhileAPrepareRuns_IsRefusedAtOnce) {
  fakes_.ScriptNextSource([](FakeTrackSource& s) { s.Gate().Block("Prepare"); });
  ASSERT_TRUE(player_->Open("http://127.0.0.1/a.mpd"));
  ASSERT_TRUE(player_->PrepareAsync());
  ASSERT_TRUE(source()->WaitForCall("Prepare"));
  // The source is still blocked here and is released on the next line. A call that waited for the
  // first prepare, instead of refusing, would hang the test.
  EXPECT_FALSE(player_->PrepareAsync());
  source()->Gate().Release("Prepare");
  ASSERT_TRUE(listener_.WaitFor("OnPrepareDone:1"));
  EXPECT_EQ(source()->CountOf("Prepare"), 1u);
}

TEST_F(PlayerTest, AsyncPrepareFailure_ReportsOnPrepareDoneFalseFromTheTask) {
  fakes_.ScriptNextSource([](FakeTrackSource& s) {
    // The source's Prepare returns false here instead of blocking, so the task runs to its end and
    // reports the failure itself.
    s.Configure([](FakeTrackSource::Script& sc) { sc.prepare_result = false; });
  });
  ASSERT_TRUE(player_->Open("http://127.0.0.1/a.mpd"));
  ASSERT_TRUE(player_->PrepareAsync());
  ASSERT_TRUE(listener_.WaitFor("OnPrepareDone:0"));
  EXPECT_EQ(listener_.Events().front().thread, "PrepareTask_");
  EXPECT_TRUE(logs_.Contains("tracksource prepare was failed"));
  EXPECT_EQ(player_->GetState(), State::kIdle);
}

TEST_F(PlayerTest, PrebufferMode_ReportsPrepareDoneOnce_AndStartPreparesTheRenderer) {
  player_->SetPrebufferMode(true);
  ASSERT_TRUE(player_->Open("http://127.0.0.1/a.mpd"));
  ASSERT_TRUE(player_->PrepareAsync());
  ASSERT_TRUE(listener_.WaitFor("OnPrepareDone:1"));
  EXPECT_TRUE(logs_.Contains("Prebuffering case Prepare Done, call OnPrepareDone(True)"));
  // The state is not read here: the report comes from inside the transition.
  EXPECT_EQ(renderer()->CountOf("Prepare"), 0u);

  ASSERT_TRUE(player_->Start());
  // In this mode the renderer's Prepare is put off until Start: its count is 0 after the prepare
  // report and 1 now.
  EXPECT_EQ(renderer()->CountOf("Prepare"), 1u);
  EXPECT_EQ(player_->GetState(), State::kPlaying);
  ASSERT_TRUE(player_->Stop());
  // The state machine's prepare-done was silent in prebuffer mode.
  EXPECT_EQ(listener_.CountOf("OnPrepareDone:1"), 1u);
}

TEST_F(PlayerTest, Start_WhileInternallyPaused_ReturnsTrueWithoutStartingRenderer) {
  ASSERT_TRUE(OpenAndPrepare());
  // Sets the pause bit directly. Start then still moves the state to kPlaying, but leaves the
  // renderer alone.
  peer_->SetInternalPause();
  EXPECT_TRUE(player_->Start());
  EXPECT_EQ(renderer()->CountOf("Start"), 0u);
  EXPECT_EQ(player_->GetState(), State::kPlaying);
}

TEST_F(PlayerTest, PrepareRefusals_BeforeOpenAndTwice) {
  EXPECT_FALSE(player_->Prepare());
  ASSERT_TRUE(OpenAndPrepare());
  // Baseline for the refused second Prepare, which must not hand the source its address again.
  const size_t adds = source()->CountOf("AddSource2");
  EXPECT_FALSE(player_->Prepare());
  EXPECT_EQ(source()->CountOf("AddSource2"), adds);
  EXPECT_EQ(player_->GetState(), State::kReady);
}

TEST_F(PlayerTest, Open_OnAnOpenPlayer_FailsAndKeepsTheFirstSet) {
  ASSERT_TRUE(OpenAndPrepare());
  EXPECT_FALSE(player_->Open("http://127.0.0.1/b.mpd"));
  EXPECT_TRUE(logs_.Contains("tracksource or trackrenderer already exist"));
  EXPECT_EQ(fakes_.SourceCount(), 1u);
  EXPECT_EQ(fakes_.RendererCount(), 1u);
  EXPECT_EQ(player_->GetState(), State::kReady);
  EXPECT_TRUE(player_->Start()) << "the open player still works";
}

TEST_F(PlayerTest, RegisterListener_Twice_KeepsTheFirst) {
  RecordingListener second;
  // The fixture has already registered its own listener, so this call is the second one. It logs
  // an error and the first listener goes on receiving the events.
  player_->RegisterListener(&second, nullptr);
  EXPECT_TRUE(logs_.Contains("!eventlistener_", LOG_PRIO_ERROR));
  ASSERT_TRUE(OpenAndPrepare());
  EXPECT_EQ(listener_.CountOf("OnPrepareDone:1"), 1u);
  EXPECT_TRUE(second.Events().empty());
}

TEST_F(PlayerTest, Open_WhenTheBuiltTrackSourceCannotBeMade_FailsWithoutThreads) {
  // The fakes' source factory is replaced by one that runs out of memory.
  {
    // The exception must not leave Open: it has to come out as a false return, with the renderer
    // and message thread of the failed attempt cleaned up.
    ScopedTrackSourceFactory failing([]() -> TrackSource::Ptr { throw std::bad_alloc(); });
    EXPECT_FALSE(player_->Open("http://127.0.0.1/a.mpd"));
  }
  EXPECT_EQ(player_->GetState(), State::kNone);
  EXPECT_TRUE(logs_.Contains("Stop MsgTask")) << "the message thread was ended";
  EXPECT_TRUE(fakes_.renderer()->destroyed()) << "no half-made set is kept";
  EXPECT_TRUE(player_->Close());
}

TEST_F(PlayerTest, TimeoutTask_ReportsANetworkErrorOncePerOpen) {
  fakes_.ScriptNextSource([](FakeTrackSource& s) { s.Gate().Block("Prepare"); });
  ASSERT_TRUE(player_->Open("http://127.0.0.1/a.mpd"));
  ASSERT_TRUE(player_->PrepareAsync());
  ASSERT_TRUE(source()->WaitForCall("Prepare"));
  const std::string network_error =
      "OnError:" + std::to_string(static_cast<int>(ErrorType::kNetworkError));
  // Runs the timeout on the test thread while Prepare is held, so both 20 ms limits expire. Each
  // logs its own error line, but the listener gets one error for this Open.
  peer_->RunPrepareTimeout(std::chrono::milliseconds(20));
  peer_->RunPrepareTimeout(std::chrono::milliseconds(20));
  EXPECT_EQ(logs_.Count("Prepare Timeout!!", LOG_PRIO_ERROR), 2u);
  // A marker queued after both timeouts: once it arrives, nothing else is due.
  peer_->Post(dmsg::MakeEos(&listener_, nullptr));
  ASSERT_TRUE(listener_.WaitFor("OnEos"));
  EXPECT_EQ(listener_.CountOf(network_error), 1u);
  EXPECT_EQ(listener_.Events().front().thread, "MsgTask_");

  source()->Gate().Release("Prepare");
  ASSERT_TRUE(listener_.WaitFor("OnPrepareDone:1"));
  // The prepare has finished by now, so the task logs its done line instead of a third timeout.
  peer_->RunPrepareTimeout(std::chrono::milliseconds(10000));
  EXPECT_TRUE(logs_.Contains("TimeoutTask_ done ~"));
}

TEST_F(PlayerTest, VersionBanner_OnOpen) {
  ASSERT_TRUE(player_->Open("http://127.0.0.1/a.mpd"));
  EXPECT_TRUE(logs_.Contains("Delivery Branch : kanvi Version 2023_6_28_00_00", LOG_PRIO_INFO));
  // Either line passes, so the test does not depend on version information being present where it
  // runs.
  EXPECT_TRUE(logs_.Contains("Version : ") || logs_.Contains("Error - No Version information"));
}

}  // namespace
}  // namespace testing
}  // namespace orvex
