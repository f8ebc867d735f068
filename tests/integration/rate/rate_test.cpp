// Playback rate and trick play on the real track source and renderer,
// playing the bundled 15 s sample served on 127.0.0.1. The speed checks
// compare content time with wall time over a few seconds, with wide bounds:
// they tell 2x from 1x, not 2.0x from 2.1x.
#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "dashorvex/dashorvex.h"
#include "support/http_server.h"
#include "support/playing_time.h"
#include "support/orvex_play_run.h"
#include "support/player_peer.h"
#include "support/recording_listener.h"
#include "support/test_env.h"

namespace orvex {
namespace testing {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kTimeout = std::chrono::seconds(30);

class RateIntegrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start());
    player_ = std::make_unique<DashPlayer>();
    player_->RegisterListener(&listener_, nullptr);
    ASSERT_TRUE(player_->Open(server_.UrlFor("/manifest.mpd")));
  }
  void TearDown() override {
    if (player_) {
      player_->Stop();
      player_->Close();
      player_.reset();
    }
    server_.Stop();
  }

  void PrepareAndStart() {
    ASSERT_TRUE(player_->Prepare());
    ASSERT_TRUE(player_->Start());
    ASSERT_TRUE(WaitPlayingTimeAtLeast(300));
  }

  uint64_t PlayingTime() { return testing::PlayingTimeOf(*player_); }
  bool WaitPlayingTimeAtLeast(uint64_t ms) {
    return testing::WaitPlayingTimeAtLeast(*player_, ms, kTimeout);
  }

  // Content milliseconds per wall millisecond over `wall` of playback.
  double MeasuredSpeed(std::chrono::milliseconds wall) {
    const uint64_t from = PlayingTime();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(wall);
    const uint64_t to = PlayingTime();
    const auto elapsed = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    return (static_cast<double>(to) - static_cast<double>(from)) / elapsed;
  }

  HttpServer server_{FixturePath("../../samples/sample")};
  RecordingListener listener_;
  std::unique_ptr<DashPlayer> player_;
};

TEST_F(RateIntegrationTest, RendererRates_ChangeThePaceOfThePlayingTime) {
  ASSERT_NO_FATAL_FAILURE(PrepareAndStart());
  ErrorType error = ErrorType::kUnknown;
  ASSERT_TRUE(player_->SetPlaybackRate(2.0, &error));
  EXPECT_EQ(ErrorType::kNone, error);
  const double fast = MeasuredSpeed(std::chrono::seconds(3));
  EXPECT_GT(fast, 1.6);
  EXPECT_LT(fast, 2.4);

  ASSERT_TRUE(player_->SetPlaybackRate(0.5, &error));
  const double slow = MeasuredSpeed(std::chrono::seconds(3));
  EXPECT_GT(slow, 0.3);
  EXPECT_LT(slow, 0.7);
  EXPECT_EQ(State::kPlaying, player_->GetState());
  // Rate changes are not seeks of the application's.
  EXPECT_EQ(0u, listener_.CountOf("OnSeekDone"));
  EXPECT_EQ(0u, listener_.CountOf("OnError"));
}

TEST_F(RateIntegrationTest, RewindFromNearTheEnd_ReachesTheStartAndPlaysOnAtNormalSpeed) {
  ASSERT_NO_FATAL_FAILURE(PrepareAndStart());
  ASSERT_TRUE(player_->Seek(13000));
  ASSERT_TRUE(listener_.WaitFor("OnSeekDone", 1));
  ErrorType error = ErrorType::kUnknown;
  ASSERT_TRUE(player_->SetPlaybackRate(-4.0, &error));
  EXPECT_EQ(ErrorType::kNone, error);
  DashPlayerPeer peer(*player_);
  EXPECT_EQ(State::kPlaying, player_->GetState());
  // 13 s, 4 s, then below 0: a seek to the start ends trick play.
  peer.WaitForTrickPlayTask();
  EXPECT_FALSE(peer.TrickPlayRunning());
  EXPECT_EQ(1.0, peer.rate());
  // The pause mask is not checked: the seek to the start may well have the
  // source buffering (an internal pause of its own) by now.
  EXPECT_EQ(State::kPlaying, player_->GetState());
  ASSERT_TRUE(listener_.WaitFor("OnSeekDone", 3));
  const uint64_t landed = PlayingTime();
  EXPECT_LT(landed, 3000u);
  // Playing again, from the start.
  EXPECT_TRUE(WaitPlayingTimeAtLeast(landed + 500));
  EXPECT_EQ(0u, listener_.CountOf("OnError"));
}

TEST_F(RateIntegrationTest, FastForward_JumpsAheadUntilNormalSpeedEndsIt) {
  ASSERT_NO_FATAL_FAILURE(PrepareAndStart());
  const uint64_t before = PlayingTime();
  ErrorType error = ErrorType::kUnknown;
  ASSERT_TRUE(player_->SetPlaybackRate(4.0, &error));
  EXPECT_EQ(ErrorType::kNone, error);
  ASSERT_TRUE(listener_.WaitFor("OnSeekDone", 1));
  DashPlayerPeer peer(*player_);
  EXPECT_TRUE(peer.TrickPlayRunning());
  EXPECT_EQ(State::kPlaying, player_->GetState());
  // One step of 9 s ahead.
  EXPECT_GE(PlayingTime(), before + 8500);

  ASSERT_TRUE(player_->SetPlaybackRate(1.0, &error));
  EXPECT_FALSE(peer.TrickPlayRunning());
  EXPECT_EQ(1.0, peer.rate());
  EXPECT_EQ(State::kPlaying, player_->GetState());
  const uint64_t resumed = PlayingTime();
  EXPECT_GE(resumed, before + 8500);
  EXPECT_TRUE(WaitPlayingTimeAtLeast(resumed + 500));
  EXPECT_EQ(0u, listener_.CountOf("OnError"));
}

// The most media the source reports buffered over two seconds of playback
// with a time limit of `limit_ms`.
uint64_t MostBufferedWithLimit(DashPlayer& player, int limit_ms) {
  EXPECT_TRUE(player.SetBufferConfig({"total_buffer_size_in_time", limit_ms}));
  EXPECT_TRUE(player.Prepare());
  EXPECT_TRUE(player.Start());
  DashPlayerPeer peer(player);
  uint64_t most = 0;
  const auto end = Clock::now() + std::chrono::seconds(2);
  while (Clock::now() < end) {
    uint64_t position = 0;
    player.GetPlayingTime(&position);
    most = std::max(most, peer.TotalBufferCurrStatus(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return most;
}

TEST_F(RateIntegrationTest, BufferLimitInTime_BoundsWhatTheSourceHolds) {
  const uint64_t limited = MostBufferedWithLimit(*player_, 3000);
  ASSERT_TRUE(player_->Stop());
  ASSERT_TRUE(player_->Close());
  ASSERT_TRUE(player_->Open(server_.UrlFor("/manifest.mpd")));
  const uint64_t roomy = MostBufferedWithLimit(*player_, 12000);
  RecordProperty("most_buffered_ms_limit_3000", std::to_string(limited));
  RecordProperty("most_buffered_ms_limit_12000", std::to_string(roomy));
  EXPECT_GT(limited, 0u);
  // What the source holds itself: it never starts a segment that would not
  // fit under the limit (the renderer's queue is its own).
  EXPECT_LE(limited, 3000u);
  EXPECT_GT(roomy, limited + 3000u);
}

// Runs orvex-play and returns its exit status; `output` gets stdout+stderr.
int RunOrvexPlay(const std::string& args, std::string* output) {
  testing::OrvexPlayRun run = testing::RunOrvexPlay(args, 90);
  *output = std::move(run.output);
  return run.status;
}

TEST_F(RateIntegrationTest, OrvexPlay_PlaysAtTheRateItIsGiven) {
  for (const char* args : {"--rate 2", "--rate 0.5", "--start 10 --rate -4", "--rate 4"}) {
    std::string output;
    EXPECT_EQ(0, RunOrvexPlay(std::string("--headless -q --quit-after 2 ") + args + " " +
                                  server_.UrlFor("/manifest.mpd"),
                              &output))
        << args << ": " << output;
    EXPECT_EQ(std::string::npos, output.find("refused")) << args << ": " << output;
  }
}

}  // namespace
}  // namespace testing
}  // namespace orvex
