// Resource conflict, suspend, restore and the memento on the shared fakes.
// The fake renderer behaves as the TV's does: once stopped after losing its
// resources it reports the lost state until it is prepared again.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "support/player_harness.h"

namespace orvex {
namespace testing {
namespace {

// Takes the player through losing and regaining the renderer's resources, being suspended, and
// saving its state. A conflict stops the renderer, pauses the source, tells the application and
// rewinds the source to the playing time, fixed here at 4000 ms; Restore then rebuilds the
// renderer or, when nothing was lost, only shows it and checks the state. Both fakes write to one
// log, so tests note its length and compare the order of later calls. The player must be prepared
// before a conflict is raised.
constexpr uint64_t kConflictAtMs = 4000;

class ResourceTest : public ::testing::Test {
 protected:
  ResourceTest() {
    fakes_.ScriptEverySource([](FakeTrackSource& s) {
      s.Configure([](FakeTrackSource::Script& sc) {
        sc.tracks = TracksBuilder().Video(1280, 720).Audio().Build();
        sc.duration_ms = 60000;
      });
    });
    fakes_.ScriptEveryRenderer([](FakeTrackRenderer& r) {
      r.Configure([](FakeTrackRenderer::Script& sc) { sc.playing_time_ms = kConflictAtMs; });
      FakeTrackRenderer* raw = &r;
      // Clears the lost state when the renderer is prepared again; without it the player would
      // still see a conflicted renderer after Restore.
      r.OnCall("Prepare", [raw] {
        raw->Configure([](FakeTrackRenderer::Script& sc) { sc.state = 0; });
      });
    });
  }

  void OpenPrepare() {
    ASSERT_TRUE(player_->Open("http://127.0.0.1:1/manifest.mpd"));
    ASSERT_TRUE(player_->Prepare());
  }
  void OpenPrepareStart() {
    ASSERT_NO_FATAL_FAILURE(OpenPrepare());
    ASSERT_TRUE(player_->Start());
    ASSERT_EQ(State::kPlaying, player_->GetState());
  }
  // The renderer loses its resources and says so from its own thread; the
  // player has told the application and rewound the source when this returns.
  void Conflict() {
    auto renderer = fakes_.renderer();
    FakeTrackRenderer* raw = renderer.get();  // the hook lives in the fake: no owning capture
    // Installed only for a conflict, so an ordinary Stop in a test does not make the renderer
    // report lost resources.
    renderer->OnCall("Stop", [raw] {
      raw->Configure([](FakeTrackRenderer::Script& sc) {
        sc.state = TrackRendererAdapter::kStateResourceConflicted;
      });
    });
    ASSERT_TRUE(renderer->Raise([](TrackRendererAdapter::EventListener& l) {
      l.OnResourceConflicted();
    }));
    // Needs a listener on the player; the test without one raises the event itself. The source's
    // seek is the last step awaited, so an order check on the log afterwards sees the full
    // sequence.
    ASSERT_TRUE(listener_.WaitFor("OnResourceConflicted"));
    ASSERT_TRUE(fakes_.source()->WaitForCall("Seek"));
  }
  int Index(const std::string& name, size_t from = 0) { return fakes_.Log().IndexOf(name, from); }

  // Declared first because the references below bind into it. player_ refers to the harness's
  // pointer itself, so a test can swap the player.
  PlayerHarness h_;
  FakeComponents& fakes_ = h_.components();
  platform::testing::ScopedLogCapture& logs_ = h_.logs;
  RecordingListener& listener_ = h_.listener;
  std::unique_ptr<DashPlayer>& player_ = h_.player;
};

TEST_F(ResourceTest, ConflictWhilePlaying_StopsTheDataPathTellsAndRewinds) {
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  const size_t from = fakes_.Log().Calls().size();
  ASSERT_NO_FATAL_FAILURE(Conflict());
  const int stop = Index("renderer.Stop", from);
  const int pause = Index("source.Pause", from);
  const int seek = Index("source.Seek", from);
  ASSERT_GE(stop, 0);
  EXPECT_LT(stop, pause);
  EXPECT_LT(pause, seek);
  EXPECT_EQ("4000,1", fakes_.source()->Log().LastArgs("Seek"));
  // The state is the application's to change, through Restore.
  EXPECT_EQ(State::kPlaying, player_->GetState());
  EXPECT_EQ(0u, listener_.CountOf("OnError"));
}

TEST_F(ResourceTest, ConflictWithoutListener_StopsButNeitherTellsNorRewinds) {
  // A new player replaces the harness's one and is given no listener.
  player_ = std::make_unique<DashPlayer>();
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  auto renderer = fakes_.renderer();
  ASSERT_TRUE(renderer->Raise([](TrackRendererAdapter::EventListener& l) {
    l.OnResourceConflicted();
  }));
  // With nobody to tell, pausing the source is the last step to wait for; the renderer's Stop is
  // counted before the application's own Stop below.
  ASSERT_TRUE(fakes_.source()->WaitForCall("Pause"));
  EXPECT_EQ(1u, renderer->CountOf("Stop"));
  renderer->JoinRaised();
  EXPECT_TRUE(player_->Stop());  // joins the conflict task and the message thread
  // Counted after Stop has joined the threads, so no late seek can slip past.
  EXPECT_EQ(0u, fakes_.source()->CountOf("Seek"));
}

TEST_F(ResourceTest, RestorePlaying_RebuildsFromTheConflictAndReappliesTheRate) {
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  ASSERT_TRUE(player_->SetPlaybackRate(1.5));
  ASSERT_NO_FATAL_FAILURE(Conflict());
  const size_t from = fakes_.Log().Calls().size();
  ASSERT_TRUE(player_->Restore(State::kPlaying));

  const int set_track = Index("renderer.SetTrack", from);
  const int resume_source = Index("source.Resume", from);
  const int prepare = Index("renderer.Prepare", from);
  const int rate = Index("renderer.SetPlaybackRate", from);
  const int visible = Index("renderer.SetDisplayVisible", from);
  const int resume = Index("renderer.Resume", from);
  ASSERT_GE(set_track, 0);
  EXPECT_LT(set_track, resume_source);
  EXPECT_LT(resume_source, prepare);
  // The rate is reapplied between prepare and resume, so playback picks up at 1.5 instead of
  // starting at normal speed.
  EXPECT_LT(prepare, rate);
  EXPECT_LT(rate, visible);
  EXPECT_LT(visible, resume);
  auto renderer = fakes_.renderer();
  EXPECT_EQ("1.5,0", renderer->Log().LastArgs("SetPlaybackRate"));
  EXPECT_EQ("1", renderer->Log().LastArgs("SetDisplayVisible"));
  // Both tracks again, and a timeline that starts where playback stopped.
  EXPECT_NE(std::string::npos, renderer->Log().LastArgs("SetTrack").find("audio"));
  EXPECT_NE(std::string::npos, renderer->Log().LastArgs("SetTrack").find("video"));
  bool start_time = false;
  // The last start time listed decides, so the rebuild's 4000 counts and not the value of the
  // first prepare; none at all leaves the flag false.
  for (const auto& attr : renderer->Attributes())
    if (attr.first == static_cast<int>(TrackRendererAdapter::Attribute::kStartTime))
      start_time = attr.second == "4000";
  EXPECT_TRUE(start_time);
  EXPECT_EQ(State::kPlaying, player_->GetState());
  EXPECT_EQ(1.5, DashPlayerPeer(*player_).rate());
  EXPECT_TRUE(logs_.Contains("Restore track-renderer after resource conflict."));
}

TEST_F(ResourceTest, RestoreFromTheConflictCallback_DoesNotWaitForItself) {
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  // Restore runs inside the conflict callback, so it must not join the task that is delivering
  // that callback. The bounded wait below turns a deadlock into a failed check.
  std::future<std::string> restored =
      listener_.CallFrom("OnResourceConflicted", [this] { return player_->Restore(State::kPlaying); });
  ASSERT_NO_FATAL_FAILURE(Conflict());
  ASSERT_EQ(std::future_status::ready, restored.wait_for(RecordingListener::kTimeout));
  EXPECT_EQ("true", restored.get());
  EXPECT_EQ(State::kPlaying, player_->GetState());
}

TEST_F(ResourceTest, FailedRebuild_ReturnsFalseAndLeavesTheRendererStopped) {
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  ASSERT_NO_FATAL_FAILURE(Conflict());
  fakes_.renderer()->Configure(
      [](FakeTrackRenderer::Script& sc) { sc.results["Prepare"] = false; });
  EXPECT_FALSE(player_->Restore(State::kPlaying));
  EXPECT_TRUE(logs_.Contains("RestoreTrackRenderer_ fail!!", LOG_PRIO_ERROR));
  auto renderer = fakes_.renderer();
  auto source = fakes_.source();
  EXPECT_EQ(0u, renderer->CountOf("Resume"));
  // The lost state must still be reported after the failed attempt, or the next Restore would skip
  // the rebuild.
  EXPECT_EQ(TrackRendererAdapter::kStateResourceConflicted, renderer->GetScript().state);
  // Nothing fed meanwhile; the source waits at the conflict's position.
  EXPECT_EQ(2u, source->CountOf("Seek"));
  EXPECT_EQ("4000,1", source->Log().LastArgs("Seek"));
  // Looks past the source's first Resume: the failed rebuild has to pause the source again and
  // only then send it back to 4000.
  EXPECT_GT(source->Log().IndexOf("Seek", source->Log().IndexOf("Resume")),
            source->Log().IndexOf("Pause", source->Log().IndexOf("Resume")));

  // Once the resources are back a second Restore rebuilds and plays.
  renderer->Configure([](FakeTrackRenderer::Script& sc) { sc.results.erase("Prepare"); });
  EXPECT_TRUE(player_->Restore(State::kPlaying));
  EXPECT_EQ(State::kPlaying, player_->GetState());
  // The failed attempt added none, so this one Resume belongs to the second Restore.
  EXPECT_EQ(1u, renderer->CountOf("Resume"));
}

TEST_F(ResourceTest, RestoreReady_IsTrueOnlyWhenReadyAfterwards) {
  ASSERT_NO_FATAL_FAILURE(OpenPrepare());
  ASSERT_NO_FATAL_FAILURE(Conflict());
  EXPECT_TRUE(player_->Restore(State::kReady));
  EXPECT_EQ(State::kReady, player_->GetState());
  EXPECT_EQ(2u, fakes_.renderer()->CountOf("SetTrack"));  // prepare and rebuild

  ASSERT_TRUE(player_->Start());
  // Resources kept: no rebuild, just visibility and the state check.
  const size_t set_tracks = fakes_.renderer()->CountOf("SetTrack");
  // The player is playing, so asking for ready yields false, yet the display is still made
  // visible: false does not mean nothing was done.
  EXPECT_FALSE(player_->Restore(State::kReady));
  EXPECT_EQ(set_tracks, fakes_.renderer()->CountOf("SetTrack"));
  EXPECT_EQ("1", fakes_.renderer()->Log().LastArgs("SetDisplayVisible"));
}

TEST_F(ResourceTest, Suspend_HidesAndPausesOnlyWhatPlays) {
  ASSERT_NO_FATAL_FAILURE(OpenPrepare());
  auto renderer = fakes_.renderer();
  EXPECT_TRUE(player_->Suspend());  // ready: nothing to pause
  EXPECT_EQ("0", renderer->Log().LastArgs("SetDisplayVisible"));
  EXPECT_EQ(0u, renderer->CountOf("Pause"));

  ASSERT_TRUE(player_->Start());
  EXPECT_TRUE(player_->Suspend());
  EXPECT_EQ(State::kPaused, player_->GetState());
  EXPECT_EQ(1u, renderer->CountOf("Pause"));

  // Paused by the application already: no second pause.
  EXPECT_TRUE(player_->Suspend());
  EXPECT_EQ(1u, renderer->CountOf("Pause"));
  // Each of the three calls sets the visibility again, although only one of them paused.
  EXPECT_EQ(3u, renderer->CountOf("SetDisplayVisible"));
}

TEST_F(ResourceTest, SuspendWhileOnlyBufferingHolds_AddsTheApplicationsPause) {
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  DashPlayerPeer peer(*player_);
  ASSERT_TRUE(peer.Pause_(false));  // as buffering holds it
  ASSERT_EQ(State::kPaused, player_->GetState());
  EXPECT_TRUE(player_->Suspend());
  // The end of buffering must not start playback behind the application.
  EXPECT_EQ("11", peer.PauseMask());
  // Releases only the internal hold, and returns false because the application's pause still
  // stands.
  EXPECT_FALSE(peer.Resume_(false));
  EXPECT_EQ(State::kPaused, player_->GetState());
}

TEST_F(ResourceTest, Memento_ReportsWhatTheApplicationNeedsToCarryOn) {
  PlayerMemento memento;
  EXPECT_FALSE(player_->GetMemento(&memento));  // nothing open
  ASSERT_TRUE(player_->Open("http://127.0.0.1:1/manifest.mpd"));
  EXPECT_FALSE(player_->GetMemento(nullptr));

  // Before prepare the resume position stands for the playing time.
  memento.playing_time = 99;
  ASSERT_TRUE(player_->GetMemento(&memento));
  EXPECT_EQ(State::kIdle, memento.state);
  // The 99 stored above shows that the 0 was really written, not left over.
  EXPECT_EQ(0u, memento.playing_time);
  player_->SetStreamingProperty("RESUME_TIME", "7000");
  ASSERT_TRUE(player_->GetMemento(&memento));
  EXPECT_EQ(7000u, memento.playing_time);

  fakes_.source()->Configure([](FakeTrackSource::Script& sc) {
    sc.streaming_properties["IS_LIVE"] = "1";
  });
  ASSERT_TRUE(player_->SetBufferConfig({"total_buffer_size_in_time", 3000}));
  ASSERT_TRUE(player_->Prepare());
  ASSERT_TRUE(player_->Start());
  ASSERT_TRUE(player_->SetPlaybackRate(1.5));
  ASSERT_TRUE(player_->SetDisplayMode(DisplayMode::kFullScreen));
  DashPlayerPeer peer(*player_);
  ASSERT_TRUE(peer.Pause_(false));  // as buffering holds it
  ASSERT_EQ(State::kPaused, player_->GetState());

  PlayerMemento playing;
  ASSERT_TRUE(player_->GetMemento(&playing));
  // GetState says paused, but the memento looks past an internal hold: a player restored from it
  // should play on, not stay in a pause the application never asked for.
  EXPECT_EQ(State::kPlaying, playing.state);
  // After Prepare the time comes from the renderer, 4000, and no longer from the 7000 set as the
  // resume time.
  EXPECT_EQ(kConflictAtMs, playing.playing_time);
  EXPECT_TRUE(playing.is_live);
  EXPECT_EQ(1.5, playing.current_playback_rate);
  EXPECT_EQ(DisplayMode::kFullScreen, playing.display_mode);
  // operator[] inserts 0 for a missing key, so a lost setting fails here as 0 against 3000.
  EXPECT_EQ(3000, playing.buffer_config["total_buffer_size_in_time"]);

  // The application's own pause, on top of the internal hold, does change the reported state.
  ASSERT_TRUE(player_->Pause());
  ASSERT_TRUE(player_->GetMemento(&playing));
  EXPECT_EQ(State::kPaused, playing.state);
}

}  // namespace
}  // namespace testing
}  // namespace orvex
