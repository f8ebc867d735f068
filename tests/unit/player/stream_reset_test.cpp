// Nothing of one stream survives into the next: each case leaves something
// behind on stream A, then Stop, Close and opens stream B.

#include <gtest/gtest.h>

#include <string>

#include "player_fixture.h"

namespace orvex {
namespace testing {
namespace {

class StreamResetTest : public PlayerTest {
 protected:
  // Stops and closes stream A, then opens and prepares stream B.
  bool ReopenAndPrepare() {
    // Evaluated left to right and ended by the first failure, so stream B is opened only after A
    // has been stopped and closed.
    return player_->Stop() && player_->Close() && OpenAndPrepare();
  }
  // Every message queued so far has been delivered once this returns.
  void DrainMessages() {
    // Counted before posting, so an end-of-stream event from earlier in the test cannot satisfy
    // the wait.
    const size_t seen = listener_.CountOf("OnEos");
    peer_->Post(dmsg::MakeEos(&listener_, nullptr));
    // A fatal assertion leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop as well.
    ASSERT_TRUE(listener_.WaitFor("OnEos", seen + 1));
  }
};

TEST_F(StreamResetTest, PendingSeekTarget_IsNotTheNextStreamsPlayingTime) {
  fakes_.ScriptNextSource([](FakeTrackSource& s) {
    s.Configure([](FakeTrackSource::Script& sc) { sc.duration_ms = 60000; });
  });
  ASSERT_TRUE(OpenPrepareAndStart());
  ASSERT_TRUE(player_->Seek(5000));  // the renderer never reports it done
  ASSERT_TRUE(ReopenAndPrepare());
  ASSERT_TRUE(player_->Start());
  // Differs from the 5000 sought on stream A, so the answer shows which stream it came from.
  renderer()->Configure([](FakeTrackRenderer::Script& s) { s.playing_time_ms = 1200; });
  uint64_t time_ms = 0;
  ASSERT_TRUE(player_->GetPlayingTime(&time_ms));
  EXPECT_EQ(time_ms, 1200u);
}

TEST_F(StreamResetTest, StopWhileBuffering_NextStreamStartsItsRenderer) {
  ASSERT_TRUE(OpenPrepareAndStart());
  ASSERT_TRUE(source()->Raise([](TrackSource::EventListener& l) { l.OnBufferStatus(0); }));
  // Joined before draining, so that the buffering message is already queued when the end marker is
  // posted behind it.
  source()->JoinRaised();
  ASSERT_NO_FATAL_FAILURE(DrainMessages());
  // "<application><internal>": held by buffering.
  ASSERT_EQ(peer_->PauseMask(), "01");
  ASSERT_TRUE(ReopenAndPrepare());
  EXPECT_EQ(peer_->PauseMask(), "10") << "held by the application only, until Start";
  ASSERT_TRUE(player_->Start());
  EXPECT_EQ(renderer()->CountOf("Start"), 1u);
  EXPECT_EQ(player_->GetState(), State::kPlaying);
  // Two in total: one from stream A and one from B.
  EXPECT_TRUE(listener_.WaitFor("OnStateChangedToPlaying", 2));
}

TEST_F(StreamResetTest, StopPositionOfTheLastStream_DoesNotReachTheNext) {
  ASSERT_TRUE(OpenPrepareAndStart());
  ASSERT_TRUE(
      source()->Raise([](TrackSource::EventListener& l) { l.OnStopSendingBuffer(400); }));
  source()->JoinRaised();
  ASSERT_TRUE(ReopenAndPrepare());
  ASSERT_TRUE(player_->Start());
  uint64_t time_ms = 0;
  // The time itself is not checked. What matters is that asking for it does not report the 400
  // left by stream A as reached.
  player_->GetPlayingTime(&time_ms);
  EXPECT_EQ(listener_.CountOf("OnStopReachEvent:1"), 0u);
}

TEST_F(StreamResetTest, SideLoadedSubtitleOfTheLastStream_IsNotAddedToTheNext) {
  ASSERT_TRUE(OpenAndPrepare());
  ASSERT_TRUE(source()->Raise(
      [](TrackSource::EventListener& l) { l.OnExSubtitleTrackAdd("http://127.0.0.1/a.vtt"); }));
  source()->JoinRaised();
  ASSERT_TRUE(ReopenAndPrepare());
  // Confirms that a second source was made, so the count below is taken on stream B's source and
  // not on A's.
  ASSERT_EQ(fakes_.SourceCount(), 2u);
  EXPECT_EQ(source()->CountOf("AddSource"), 0u) << "the subtitle form of AddSource";
}

TEST_F(StreamResetTest, SeekBeforePrepare_StartsOnlyItsOwnStreamThere) {
  ASSERT_TRUE(player_->Open("http://127.0.0.1/a.mpd"));
  ASSERT_TRUE(player_->Seek(7000));
  ASSERT_TRUE(player_->Prepare());
  // A seek before Prepare travels with the source request as RESUME_TIME, so the target shows up
  // in the AddSource2 arguments.
  EXPECT_NE(source()->Log().LastArgs("AddSource2").find("RESUME_TIME=7000"), std::string::npos);
  ASSERT_TRUE(player_->Stop());
  EXPECT_FALSE(player_->Seek(9000)) << "a stopped stream has no start position";
  ASSERT_TRUE(player_->Close());
  ASSERT_TRUE(OpenAndPrepare());
  // Neither the 7000 used by stream A nor the refused 9000 may appear, so the key itself must be
  // absent.
  EXPECT_EQ(source()->Log().LastArgs("AddSource2").find("RESUME_TIME"), std::string::npos)
      << source()->Log().LastArgs("AddSource2");
}

}  // namespace
}  // namespace testing
}  // namespace orvex
