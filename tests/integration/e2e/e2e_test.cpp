// End to end: Orvex::Create(kDASH) with the real track source and renderer
// plays a DASH fixture served on 127.0.0.1, and the command-line player does
// the same from the outside.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "orvex/orvex.h"
#include "support/http_server.h"
#include "support/orvex_play_run.h"
#include "support/playing_time.h"
#include "support/recording_listener.h"
#include "support/refusing_port.h"
#include "support/test_env.h"

namespace orvex {
namespace {

using Clock = std::chrono::steady_clock;
using testing::FixturePath;
using testing::HttpServer;
using testing::RecordingListener;

// Drives an unprotected DASH fixture through the public player interface and checks position,
// state and events against the clock. The server, listener and player live in one fixture; calls
// such as PrepareAsync and Seek return early, and their outcome is read from the events that the
// listener collects. Tests therefore wait for an event first and compare values after it. The last
// test runs orvex-play as a separate program and judges it by exit status and printed text.
constexpr int kTimeoutMs = 30000;

// What the application heard of the prepare, in order ("OnPrepareDone:1").
std::vector<std::string> PrepareResults(const RecordingListener& events) {
  // Holds successes and failures alike. Tests wait until it is not empty and then compare, so a
  // failed prepare shows up at once as "OnPrepareDone:0" instead of running into the timeout.
  std::vector<std::string> results;
  for (const auto& e : events.Starting("OnPrepareDone:")) results.push_back(e.name);
  return results;
}
bool HasErrors(const RecordingListener& events) { return !events.Starting("OnError:").empty(); }

class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start());
    player_ = Orvex::Create(PlayerType::kDASH);
    ASSERT_TRUE(player_);
    player_->RegisterListener(&listener_, nullptr);
  }
  // Also runs after tests that have already stopped and closed the player, so both calls can come
  // a second time; their results are ignored here.
  void TearDown() override {
    if (player_) {
      player_->Stop();
      player_->Close();
    }
    server_.Stop();
  }
  uint64_t PlayingTime() { return testing::PlayingTimeOf(*player_); }
  bool WaitPlayingTimeAtLeast(uint64_t ms) {
    return testing::WaitPlayingTimeAtLeast(*player_, ms, std::chrono::milliseconds(kTimeoutMs));
  }

  HttpServer server_{FixturePath("dash/multi")};
  RecordingListener listener_;
  Orvex::Ptr player_;
};

TEST_F(EndToEndTest, PlaysPausesSeeksAndEndsAFixtureServedLocally) {
  ASSERT_TRUE(player_->Open(server_.UrlFor("/manifest.mpd")));
  ASSERT_TRUE(player_->PrepareAsync());
  ASSERT_TRUE(listener_.WaitUntil([&] { return !PrepareResults(listener_).empty(); },
                                  std::chrono::milliseconds(kTimeoutMs)));
  ASSERT_EQ(PrepareResults(listener_), std::vector<std::string>{"OnPrepareDone:1"});
  int64_t duration = 0;
  ASSERT_TRUE(player_->GetDuration(&duration));
  EXPECT_EQ(duration, 6000);

  // Taken before Start, so the measured wall time includes the start-up and can only be longer
  // than the time actually played.
  const auto started = Clock::now();
  ASSERT_TRUE(player_->Start());
  ASSERT_TRUE(listener_.WaitUntil([&] { return listener_.CountOf("OnStateChangedToPlaying") == 1; },
                                  std::chrono::milliseconds(kTimeoutMs)));
  EXPECT_EQ(player_->GetState(), State::kPlaying);
  ASSERT_TRUE(WaitPlayingTimeAtLeast(1000));
  // Real-time pace: the position never runs ahead of the wall clock.
  const auto wall =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  // The position is read slightly after the wall time, and the 200 ms absorbs that gap. With 1150
  // ms on the wall, a position up to 1350 passes.
  EXPECT_LE(PlayingTime(), static_cast<uint64_t>(wall) + 200);

  ASSERT_TRUE(player_->Pause());
  EXPECT_EQ(player_->GetState(), State::kPaused);
  const uint64_t held = PlayingTime();
  // Lets time pass to show the position does not follow it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // A position that kept running would gain about 300 ms during the sleep, far more than the 40
  // allowed here.
  EXPECT_LE(PlayingTime(), held + 40);
  ASSERT_TRUE(player_->Resume());

  ASSERT_TRUE(player_->Seek(4000));
  EXPECT_EQ(PlayingTime(), 4000u);  // the target while the seek runs
  ASSERT_TRUE(listener_.WaitUntil([&] { return listener_.CountOf("OnSeekDone") == 1; },
                                  std::chrono::milliseconds(kTimeoutMs)));
  const uint64_t landed = PlayingTime();
  // Read after OnSeekDone, when the position is no longer just the requested target: it may not
  // fall before 4000, and less than 600 ms may have passed beyond it.
  EXPECT_GE(landed, 4000u);
  EXPECT_LT(landed, 4600u);

  ASSERT_TRUE(listener_.WaitUntil([&] { return listener_.CountOf("OnEos") == 1; },
                                  std::chrono::milliseconds(kTimeoutMs)));
  // The 300 ms tolerance is added on the left, so a final position of 5700 or more passes and no
  // unsigned subtraction is needed.
  EXPECT_GE(PlayingTime() + 300, 6000u);
  EXPECT_FALSE(HasErrors(listener_));
  EXPECT_TRUE(player_->Stop());
  EXPECT_TRUE(player_->Close());
  EXPECT_EQ(player_->GetState(), State::kNone);
}

TEST_F(EndToEndTest, SeekBeforePrepare_StartsPlaybackAtThatPosition) {
  // A seek before prepare is a resume position: the source starts there and
  // the renderer's timeline with it, so the position never counts from 0.
  ASSERT_TRUE(player_->Open(server_.UrlFor("/manifest.mpd")));
  ASSERT_TRUE(player_->Seek(3000));
  ASSERT_TRUE(player_->PrepareAsync());
  ASSERT_TRUE(listener_.WaitUntil([&] { return !PrepareResults(listener_).empty(); },
                                  std::chrono::milliseconds(kTimeoutMs)));
  ASSERT_EQ(PrepareResults(listener_), std::vector<std::string>{"OnPrepareDone:1"});
  ASSERT_TRUE(player_->Start());
  // Checked right after Start without waiting for the playing state, so a position that began at 0
  // and jumped later would be caught.
  EXPECT_GE(PlayingTime(), 3000u);
  ASSERT_TRUE(WaitPlayingTimeAtLeast(3100));
  EXPECT_LT(PlayingTime(), 6000u);
  ASSERT_TRUE(listener_.WaitUntil([&] { return listener_.CountOf("OnEos") == 1; },
                                  std::chrono::milliseconds(kTimeoutMs)));
  EXPECT_GE(PlayingTime() + 300, 6000u);
  EXPECT_FALSE(HasErrors(listener_));
}

// PrepareAsync still returns true, because the refused connection is discovered later and reported
// through events.
TEST_F(EndToEndTest, UnreachableManifestFailsPrepareWithAnError) {
  testing::RefusingPort refusing;
  ASSERT_TRUE(refusing.ok());
  const std::string uri = refusing.UrlFor("/manifest.mpd");
  ASSERT_TRUE(player_->Open(uri));
  ASSERT_TRUE(player_->PrepareAsync());
  ASSERT_TRUE(listener_.WaitUntil([&] { return !PrepareResults(listener_).empty(); },
                                  std::chrono::milliseconds(kTimeoutMs)));
  EXPECT_EQ(PrepareResults(listener_), std::vector<std::string>{"OnPrepareDone:0"});
  // The error gets a wait of its own, so the test does not depend on whether it arrives before or
  // after the prepare result.
  EXPECT_TRUE(listener_.WaitUntil([&] { return HasErrors(listener_); },
                                  std::chrono::milliseconds(kTimeoutMs)));
  EXPECT_NE(player_->GetState(), State::kPlaying);
}

TEST_F(EndToEndTest, StopInTheMiddleOfPrepareEndsItPromptly) {
  HttpServer::FaultSpec slow;
  slow.fault = HttpServer::Fault::kDelay;
  slow.delay = std::chrono::milliseconds(20000);
  // Only the media chunks are delayed. The manifest comes at once, which gives the test a request
  // to wait for while prepare hangs on the first chunk for 20 seconds.
  server_.SetFault("/chunk-*", slow);
  ASSERT_TRUE(player_->Open(server_.UrlFor("/manifest.mpd")));
  ASSERT_TRUE(player_->PrepareAsync());
  ASSERT_TRUE(server_.WaitForRequests("/manifest.mpd", 1, std::chrono::milliseconds(kTimeoutMs)));
  ASSERT_TRUE(PrepareResults(listener_).empty());  // still preparing
  const auto before = Clock::now();
  EXPECT_TRUE(player_->Stop());
  // Well before the stalled segment would have come.
  EXPECT_LT(Clock::now() - before, std::chrono::milliseconds(15000));
  EXPECT_TRUE(player_->Close());
  EXPECT_EQ(player_->GetState(), State::kNone);
  // Either no result or a failed one is accepted for the interrupted prepare; only a reported
  // success is wrong.
  EXPECT_TRUE(PrepareResults(listener_) != std::vector<std::string>{"OnPrepareDone:1"});
  EXPECT_EQ(listener_.CountOf("OnStateChangedToPlaying"), 0u);
}

// Runs orvex-play and returns its exit status; `output` gets stdout+stderr.
int RunOrvexPlay(const std::string& args, std::string* output) {
  // Only the output is moved out of `run`, so the status can still be read afterwards. `output`
  // must not be null.
  testing::OrvexPlayRun run = testing::RunOrvexPlay(args, 90);
  *output = std::move(run.output);
  return run.status;
}

TEST_F(EndToEndTest, CommandLinePlayerPlaysAFixtureAndFailsOnAMissingFile) {
  std::string output;
  // The limit only bounds a run that would not end by itself.
  EXPECT_EQ(RunOrvexPlay("--headless --quit-after 30 " + server_.UrlFor("/manifest.mpd"), &output),
            0)
      << output;
  // Plain progress lines (no terminal), then the end of the stream.
  EXPECT_NE(output.find("/ 0:06.0  playing"), std::string::npos) << output;
  EXPECT_NE(output.find("end of stream"), std::string::npos) << output;

  output.clear();
  // Quits after 1.5 seconds of a stream that lasts 6, so the run ends with "stopped" and still
  // counts as a success with status 0.
  EXPECT_EQ(RunOrvexPlay("--headless --quit-after 1.5 " + server_.UrlFor("/manifest.mpd"), &output),
            0)
      << output;
  EXPECT_NE(output.find("stopped"), std::string::npos) << output;

  output.clear();
  EXPECT_NE(RunOrvexPlay("--headless /nonexistent/manifest.mpd", &output), 0);
  EXPECT_NE(output.find("no such file: /nonexistent/manifest.mpd"), std::string::npos) << output;
  output.clear();
  // The option is the last argument, so its value is missing and the run must fail with a message
  // naming the option.
  EXPECT_NE(RunOrvexPlay("--rate", &output), 0);
  EXPECT_NE(output.find("--rate needs a value"), std::string::npos) << output;
}

}  // namespace
}  // namespace orvex
