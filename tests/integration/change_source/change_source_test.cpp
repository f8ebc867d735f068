// Channel change on the real track source and renderer: two fixtures served
// on 127.0.0.1, changed A -> B -> A on one player whose renderer stays up.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "orvex/orvex.h"
#include "platform/log_capture.h"
#include "support/http_server.h"
#include "support/recording_listener.h"
#include "support/test_env.h"

namespace orvex {
namespace {

using Clock = std::chrono::steady_clock;
using testing::FixturePath;
using testing::HttpServer;
using testing::RecordingListener;

// Bounds each wait on its own, not a whole test.
constexpr auto kTimeout = std::chrono::seconds(30);
// Logged once per renderer branch built (decoder included).
constexpr const char* kBranchBuilt = "caps [";

// The server starts before the player exists and stops after the player is closed, so the player
// has a server to fetch from for as long as it is open.
class ChangeSourceE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start());
    player_ = Orvex::Create(PlayerType::kDASH);
    ASSERT_TRUE(player_);
    // Registered before any Open, so no notification of the test is missed.
    player_->RegisterListener(&listener_, nullptr);
  }
  void TearDown() override {
    // Null when SetUp stopped at an assertion or the test has already released the player.
    if (player_) {
      player_->Stop();
      player_->Close();
    }
    server_.Stop();
  }
  std::string Url(const char* fixture) {
    return server_.UrlFor(std::string("/") + fixture + "/manifest.mpd");
  }
  // Each step runs only if the one before it succeeded; Start has to wait for the notification
  // because PrepareAsync returns before preparation is done.
  bool OpenAndPlay(const std::string& uri) {
    return player_->Open(uri) && player_->PrepareAsync() &&
           listener_.WaitFor("OnPrepareDone:1", 1, kTimeout) && player_->Start();
  }
  // Polls the position (it has no notification) until it reaches `until_ms`;
  // false if it ever reads below `from_ms` or does not get there in time.
  bool PlaysFrom(uint64_t from_ms, uint64_t until_ms) {
    const auto deadline = Clock::now() + kTimeout;
    while (Clock::now() < deadline) {
      uint64_t ms = 0;
      // A failed read is not an error here: it is tried again until the deadline.
      if (player_->GetPlayingTime(&ms)) {
        // Applies to each reading, not just the first. PlaysFrom(2000, 2500) fails at once on
        // 1990, keeps polling on 2100 and succeeds on 2500.
        if (ms < from_ms) {
          ADD_FAILURE() << "position " << ms << " before " << from_ms;
          return false;
        }
        if (ms >= until_ms) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // The content now playing is `fixture`'s: told apart by its tracks.
  void ExpectContent(bool multi) {
    int64_t duration = 0;
    ASSERT_TRUE(player_->GetDuration(&duration));
    // Both fixtures last 6 s, so the track counts below are what separates them.
    EXPECT_EQ(duration, 6000);
    EXPECT_EQ(player_->GetTrackCount(kTrackTypeAudio), multi ? 2 : 1);
    EXPECT_EQ(player_->GetTrackCount(kTrackTypeSubtitle), multi ? 0 : 1);
  }
  // `done` counts the successful changes since the test began, as the listener keeps earlier
  // notifications: 1 for the first change, 2 for the second.
  bool Change(const std::string& uri, uint64_t time_ms, bool seamless, size_t done) {
    return player_->StopSource() && player_->GetState() == State::kIdle &&
           player_->ChangeSource(uri, SourceType::kDash, ContentFormat::kMP4Mov, time_ms,
                                 seamless) &&
           listener_.WaitFor("OnChangeSourceDone:1", done, kTimeout);
  }

  HttpServer server_{FixturePath("dash")};
  platform::testing::ScopedLogCapture logs_;
  RecordingListener listener_;
  // Declared last and so destroyed first, while the listener it was given still exists.
  Orvex::Ptr player_;
};

TEST_F(ChangeSourceE2E, AToBToA_PlaysEachNewStreamFromTheAskedPosition_OnTheSameDecoders) {
  ASSERT_TRUE(OpenAndPlay(Url("multi")));
  ASSERT_TRUE(PlaysFrom(0, 500));
  ExpectContent(true);
  const size_t branches = logs_.Count(kBranchBuilt);
  // With a count of zero the comparison at the end would prove nothing.
  ASSERT_GT(branches, 0u);

  ASSERT_TRUE(Change(Url("subtitle"), 2000, false, 1));
  EXPECT_EQ(player_->GetState(), State::kReady);
  ExpectContent(false);
  // A completed change leaves the player ready but not playing.
  ASSERT_TRUE(player_->Start());
  EXPECT_TRUE(PlaysFrom(2000, 2500));

  ASSERT_TRUE(Change(Url("multi"), 1000, true, 2));
  ExpectContent(true);
  ASSERT_TRUE(player_->Start());
  EXPECT_TRUE(PlaysFrom(1000, 1500));

  EXPECT_EQ(logs_.Count(kBranchBuilt), branches) << "compatible tracks keep their decoders";
  EXPECT_EQ(listener_.CountOf("OnSeekDone"), 0u);
  EXPECT_EQ(listener_.CountOf("OnChangeSourceDone:0"), 0u);
  // rfind with position 0 matches only at the start of the name, so this rejects names that begin
  // with OnError.
  for (const auto& name : listener_.Names()) EXPECT_EQ(name.rfind("OnError", 0), std::string::npos) << name;
}

TEST_F(ChangeSourceE2E, ToIncompatibleTracks_ReportsFalseAndTheRendererStillCloses) {
  // Mono audio at 160x90 against the stereo fixture.
  ASSERT_TRUE(player_->Open(server_.UrlFor("/long/manifest.mpd")));
  ASSERT_TRUE(player_->Prepare());
  ASSERT_TRUE(player_->StopSource());
  // The call itself succeeds; the mismatch is reported later through the listener.
  ASSERT_TRUE(player_->ChangeSource(Url("multi"), SourceType::kDash, ContentFormat::kMP4Mov, 0,
                                    false));
  ASSERT_TRUE(listener_.WaitFor("OnChangeSourceDone:0", 1, kTimeout));
  EXPECT_TRUE(logs_.Contains("previous track info is not same with current track info"));
  EXPECT_EQ(player_->GetState(), State::kIdle);
  EXPECT_TRUE(player_->Close());
  EXPECT_EQ(player_->GetState(), State::kNone);
  // Already closed, so it is released here to keep TearDown from stopping and closing it again.
  player_.reset();
}

}  // namespace
}  // namespace orvex
