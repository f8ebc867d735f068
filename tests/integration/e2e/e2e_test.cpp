// End to end: Orvex::Create(kDASH) with the real track source and renderer
// plays a DASH fixture served on 127.0.0.1, and the command-line player does
// the same from the outside.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "orvex/orvex.h"
#include "support/http_server.h"
#include "support/playing_time.h"
#include "support/orvex_play_run.h"
#include "support/refusing_port.h"
#include "support/test_env.h"

namespace orvex {
namespace {

using Clock = std::chrono::steady_clock;
using testing::FixturePath;
using testing::HttpServer;

constexpr int kTimeoutMs = 30000;

class Recorder : public EventListener {
 public:
  void OnPrepareDone(bool ret, UserData) override {
    Update([&] { prepared_.push_back(ret); });
  }
  void OnStateChangedToPlaying(UserData) override { Update([&] { ++playing_; }); }
  void OnSeekDone(UserData) override { Update([&] { ++seeks_done_; }); }
  void OnEos(UserData) override { Update([&] { ++eos_; }); }
  void OnError(const ErrorType& error, UserData) override {
    Update([&] { errors_.push_back(error); });
  }

  bool WaitFor(const std::function<bool()>& done, int timeout_ms = kTimeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), done);
  }
  template <typename T>
  T Read(const T& field) {
    std::lock_guard<std::mutex> lock(mutex_);
    return field;
  }

  // Read under the lock: inside WaitFor predicates or through Read().
  std::vector<bool> prepared_;
  std::vector<ErrorType> errors_;
  int playing_ = 0;
  int seeks_done_ = 0;
  int eos_ = 0;

 private:
  void Update(const std::function<void()>& change) {
    std::lock_guard<std::mutex> lock(mutex_);
    change();
    cv_.notify_all();
  }
  std::mutex mutex_;  // protects the fields above
  std::condition_variable cv_;
};

class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start());
    player_ = Orvex::Create(PlayerType::kDASH);
    ASSERT_TRUE(player_);
    player_->RegisterListener(&recorder_, nullptr);
  }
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
  Recorder recorder_;
  Orvex::Ptr player_;
};

TEST_F(EndToEndTest, PlaysPausesSeeksAndEndsAFixtureServedLocally) {
  ASSERT_TRUE(player_->Open(server_.UrlFor("/manifest.mpd")));
  ASSERT_TRUE(player_->PrepareAsync());
  ASSERT_TRUE(recorder_.WaitFor([&] { return !recorder_.prepared_.empty(); }));
  ASSERT_EQ(recorder_.Read(recorder_.prepared_), std::vector<bool>{true});
  int64_t duration = 0;
  ASSERT_TRUE(player_->GetDuration(&duration));
  EXPECT_EQ(duration, 6000);

  const auto started = Clock::now();
  ASSERT_TRUE(player_->Start());
  ASSERT_TRUE(recorder_.WaitFor([&] { return recorder_.playing_ == 1; }));
  EXPECT_EQ(player_->GetState(), State::kPlaying);
  ASSERT_TRUE(WaitPlayingTimeAtLeast(1000));
  // Real-time pace: the position never runs ahead of the wall clock.
  const auto wall =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  EXPECT_LE(PlayingTime(), static_cast<uint64_t>(wall) + 200);

  ASSERT_TRUE(player_->Pause());
  EXPECT_EQ(player_->GetState(), State::kPaused);
  const uint64_t held = PlayingTime();
  // Lets time pass to show the position does not follow it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LE(PlayingTime(), held + 40);
  ASSERT_TRUE(player_->Resume());

  ASSERT_TRUE(player_->Seek(4000));
  EXPECT_EQ(PlayingTime(), 4000u);  // the target while the seek runs
  ASSERT_TRUE(recorder_.WaitFor([&] { return recorder_.seeks_done_ == 1; }));
  const uint64_t landed = PlayingTime();
  EXPECT_GE(landed, 4000u);
  EXPECT_LT(landed, 4600u);

  ASSERT_TRUE(recorder_.WaitFor([&] { return recorder_.eos_ == 1; }));
  EXPECT_GE(PlayingTime() + 300, 6000u);
  EXPECT_TRUE(recorder_.Read(recorder_.errors_).empty());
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
  ASSERT_TRUE(recorder_.WaitFor([&] { return !recorder_.prepared_.empty(); }));
  ASSERT_EQ(recorder_.Read(recorder_.prepared_), std::vector<bool>{true});
  ASSERT_TRUE(player_->Start());
  EXPECT_GE(PlayingTime(), 3000u);
  ASSERT_TRUE(WaitPlayingTimeAtLeast(3100));
  EXPECT_LT(PlayingTime(), 6000u);
  ASSERT_TRUE(recorder_.WaitFor([&] { return recorder_.eos_ == 1; }));
  EXPECT_GE(PlayingTime() + 300, 6000u);
  EXPECT_TRUE(recorder_.Read(recorder_.errors_).empty());
}

TEST_F(EndToEndTest, UnreachableManifestFailsPrepareWithAnError) {
  testing::RefusingPort refusing;
  ASSERT_TRUE(refusing.ok());
  const std::string uri = refusing.UrlFor("/manifest.mpd");
  ASSERT_TRUE(player_->Open(uri));
  ASSERT_TRUE(player_->PrepareAsync());
  ASSERT_TRUE(recorder_.WaitFor([&] { return !recorder_.prepared_.empty(); }));
  EXPECT_EQ(recorder_.Read(recorder_.prepared_), std::vector<bool>{false});
  EXPECT_TRUE(recorder_.WaitFor([&] { return !recorder_.errors_.empty(); }));
  EXPECT_NE(player_->GetState(), State::kPlaying);
}

TEST_F(EndToEndTest, StopInTheMiddleOfPrepareEndsItPromptly) {
  HttpServer::FaultSpec slow;
  slow.fault = HttpServer::Fault::kDelay;
  slow.delay = std::chrono::milliseconds(20000);
  server_.SetFault("/chunk-*", slow);
  ASSERT_TRUE(player_->Open(server_.UrlFor("/manifest.mpd")));
  ASSERT_TRUE(player_->PrepareAsync());
  ASSERT_TRUE(server_.WaitForRequests("/manifest.mpd", 1, std::chrono::milliseconds(kTimeoutMs)));
  ASSERT_TRUE(recorder_.Read(recorder_.prepared_).empty());  // still preparing
  const auto before = Clock::now();
  EXPECT_TRUE(player_->Stop());
  // Well before the stalled segment would have come.
  EXPECT_LT(Clock::now() - before, std::chrono::milliseconds(15000));
  EXPECT_TRUE(player_->Close());
  EXPECT_EQ(player_->GetState(), State::kNone);
  EXPECT_TRUE(recorder_.Read(recorder_.prepared_) != std::vector<bool>{true});
  EXPECT_EQ(recorder_.Read(recorder_.playing_), 0);
}

// Runs orvex-play and returns its exit status; `output` gets stdout+stderr.
int RunOrvexPlay(const std::string& args, std::string* output) {
  testing::OrvexPlayRun run = testing::RunOrvexPlay(args, 90);
  *output = std::move(run.output);
  return run.status;
}

TEST_F(EndToEndTest, CommandLinePlayerPlaysAFixtureAndFailsOnAMissingFile) {
  std::string output;
  // The limit only bounds a run that would not end by itself.
  EXPECT_EQ(RunOrvexPlay("--headless --quit-after 30 " + server_.UrlFor("/manifest.mpd"),
                         &output),
            0)
      << output;
  // Plain progress lines (no terminal), then the end of the stream.
  EXPECT_NE(output.find("/ 0:06.0  playing"), std::string::npos) << output;
  EXPECT_NE(output.find("end of stream"), std::string::npos) << output;

  output.clear();
  EXPECT_EQ(RunOrvexPlay("--headless --quit-after 1.5 " + server_.UrlFor("/manifest.mpd"),
                         &output),
            0)
      << output;
  EXPECT_NE(output.find("stopped"), std::string::npos) << output;

  output.clear();
  EXPECT_NE(RunOrvexPlay("--headless /nonexistent/manifest.mpd", &output), 0);
  EXPECT_NE(output.find("no such file: /nonexistent/manifest.mpd"), std::string::npos)
      << output;
  output.clear();
  EXPECT_NE(RunOrvexPlay("--rate", &output), 0);
  EXPECT_NE(output.find("--rate needs a value"), std::string::npos) << output;
}

}  // namespace
}  // namespace orvex
