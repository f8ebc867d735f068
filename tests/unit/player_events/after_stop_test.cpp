// Work that component reports or held-back pauses could start once the
// player is stopped or not ready, and a seek to live answered on its own
// thread.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "platform/log_capture.h"
#include "player_events_fixture.h"

namespace orvex {
namespace testing {
namespace {

using SourceListener = TrackSource::EventListener;

class AfterStopTest : public PlayerEventsTest {};

TEST_F(AfterStopTest, BufferingReportAfterStop_StartsNoWorkOnTheStoppedSource) {
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  ASSERT_TRUE(player_->Stop());
  // The stopped source still reports: its first empty buffer after playing.
  FromSource([](SourceListener& l) { l.OnBufferStatus(0); });
  DashPlayerPeer(*player_).WaitForBufferingHandler();
  EXPECT_EQ(0u, source_->CountOf("SetResumeBufferingConfig"));
  ASSERT_TRUE(player_->Close());
  player_.reset();
  EXPECT_EQ(0u, source_->CountOf("SetResumeBufferingConfig"));
}

TEST_F(AfterStopTest, BufferingReportWhilePlaying_ReconfiguresTheSourceOnce) {
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  FromSource([](SourceListener& l) { l.OnBufferStatus(0); });
  FromSource([](SourceListener& l) { l.OnBufferStatus(0); });
  ASSERT_TRUE(source_->Log().WaitForCount("SetResumeBufferingConfig", 1));
  player_.reset();
  EXPECT_EQ(1u, source_->CountOf("SetResumeBufferingConfig"));
}

// Start and Resume report playback that is only held by an internal pause;
// where the machine cannot play at all they must refuse instead.
TEST_F(AfterStopTest, StartAndResume_WhileHeldInternally_SucceedOnlyWhereTheMachineCanPlay) {
  enum Step { kOpened, kPrepared, kStopped };
  const struct {
    Step step;
    bool start;
    bool resume;
  } cases[] = {{kOpened, false, false}, {kPrepared, true, true}, {kStopped, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE("case " + std::to_string(static_cast<int>(c.step)));
    player_ = std::make_unique<DashPlayer>();
    player_->RegisterListener(&listener_, &listener_);
    ASSERT_TRUE(player_->Open(kUri));
    if (c.step != kOpened) {
      ASSERT_TRUE(player_->Prepare());
    }
    if (c.step == kStopped) {
      ASSERT_TRUE(player_->Stop());
    }
    const State before = player_->GetState();
    ASSERT_TRUE(DashPlayerPeer(*player_).Pause_(false));  // as buffering does
    EXPECT_EQ(c.start, player_->Start());
    EXPECT_EQ(c.resume, player_->Resume());
    if (!c.start) {
      EXPECT_EQ(before, player_->GetState());
    }
    player_.reset();
  }
}

TEST_F(AfterStopTest, SeekToLive_AnsweredOnTheSeekingThread_CompletesAndAllowsTheNext) {
  source_->Configure([](FakeTrackSource::Script& s) { s.live = true; });
  // A source may report the seek done from inside Seek, on the caller's thread.
  source_->OnCall("Seek", [this] { source_->listener()->OnSeekDone(); });
  renderer_->OnCall("Seek", [this] { renderer_->listener()->OnSeekDone(); });
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  const size_t resumes = source_->CountOf("Resume");
  FromSource([](SourceListener& l) { l.OnDelayedLivePlayback(30000); });
  // The seek's last source call; a task stuck waiting for itself never gets there.
  if (!source_->Log().WaitForCount("Resume", resumes + 1, std::chrono::seconds(3))) {
    ADD_FAILURE() << "the seek to live never finished";
    (void)player_.release();  // stuck on its own thread: cannot be torn down
    return;
  }
  ASSERT_TRUE(DashPlayerPeer(*player_).WaitForSeekToLiveTask(std::chrono::seconds(3)));
  FromSource([](SourceListener& l) { l.OnDelayedLivePlayback(40000); });
  ASSERT_TRUE(DashPlayerPeer(*player_).WaitForSeekToLiveTask(std::chrono::seconds(3)));
  EXPECT_EQ(2u, source_->CountOf("Seek"));
  EXPECT_EQ("40000,1", source_->Log().LastArgs("Seek"));
}

// Component threads outlive Stop: whatever they still report must neither
// reach the application through the stopped message thread nor crash.
TEST_F(AfterStopTest, ReportsAfterStop_ReachNobodyAndBreakNothing) {
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  ASSERT_TRUE(player_->Stop());
  const size_t heard = listener_.Events().size();
  FromSource([](SourceListener& l) {
    l.OnError(ErrorType::kNetworkError);
    l.OnErrorMsg(ErrorType::kNetworkError, "1`a`b`c`d`e");
    l.OnBufferStatus(0);
    l.OnBufferStatus(100);
    l.OnEos();
    l.OnStopSendingBuffer(100);
    l.OnDelayedLivePlayback(30000);
    l.OnSeekDone();
    Track audio = FullHdTracks()[1];
    l.OnChangeAudioTrack(audio);
    MessageParam geometry;
    geometry.data = "16/9/16/9/1";
    l.OnAdaptiveStreamingControlEvent(StreamingMessageType::kParDarChange, geometry);
    l.OnSubtitleData("sub", 3, SubtitleType::kText, 10, nullptr);
  });
  FromRenderer([](TrackRendererAdapter::EventListener& l) {
    char text[] = "detail";
    l.OnError(ErrorType::kNetworkError);
    l.OnErrorMsg(ErrorType::kNotSupportedVideoCodec, text);
    l.OnResourceConflicted();
    l.OnSeekDone();
    l.OnEos();
    l.OnMultiviewStopVideo();
    l.OnMultiviewStartVideo();
    l.OnClosedCaptionData("cc", 2);
    l.OnMetadataUpdated("meta", 4);
    l.OnDrmInitData(nullptr, 0, nullptr, kTrackTypeVideo);
  });
  DashPlayerPeer(*player_).WaitForBufferingHandler();
  ASSERT_TRUE(player_->Close());
  player_.reset();
  EXPECT_EQ(heard, listener_.Events().size());
}

TEST_F(AfterStopTest, StopFromTheAsyncPrepareFailureReport_ReturnsWithoutWaitingForItself) {
  source_->Configure([](FakeTrackSource::Script& s) { s.prepare_result = false; });
  // The failure report arrives on the prepare task's own thread.
  std::future<std::string> outcome =
      listener_.CallFrom("OnPrepareDone:0", [this] { return player_->Stop(); });
  ASSERT_TRUE(player_->Open(kUri));
  ASSERT_TRUE(player_->PrepareAsync());
  ASSERT_EQ(std::future_status::ready, outcome.wait_for(std::chrono::seconds(10)));
  EXPECT_EQ("true", outcome.get());
  EXPECT_EQ(1u, source_->CountOf("Stop"));
  EXPECT_TRUE(player_->Close());
  EXPECT_EQ(State::kNone, player_->GetState());
}

// No report can follow a prepare after Stop or Close, so a caller waiting
// for OnPrepareDone must learn from the result that none is coming.
TEST_F(AfterStopTest, PrepareAsync_AfterStopOrClose_IsRefusedUntilTheNextOpen) {
  for (bool close : {false, true}) {
    SCOPED_TRACE(close ? "after Close" : "after Stop");
    RecordingListener listener;
    player_ = std::make_unique<DashPlayer>();
    player_->RegisterListener(&listener, &listener);
    ASSERT_TRUE(player_->Open(kUri));
    ASSERT_TRUE(close ? player_->Close() : player_->Stop());
    {
      platform::testing::ScopedLogCapture logs;
      EXPECT_FALSE(player_->PrepareAsync());
      EXPECT_EQ(1u, logs.Count("prepare refused"));
    }
    ASSERT_TRUE(player_->Close());
    EXPECT_EQ(0u, listener.CountOf("OnPrepareDone:1") + listener.CountOf("OnPrepareDone:0"));
    ASSERT_TRUE(player_->Open(kUri));
    ASSERT_TRUE(player_->PrepareAsync());
    EXPECT_TRUE(listener.WaitFor("OnPrepareDone:1"));
    player_.reset();
  }
}

}  // namespace
}  // namespace testing
}  // namespace orvex
