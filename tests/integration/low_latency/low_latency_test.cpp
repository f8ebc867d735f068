// Low-latency live end to end: the real player, source and renderer on a
// live stream published on 127.0.0.1, with the shipped catch-up rules. The
// stream starts about 3 s behind a 3 s target; the player must catch up,
// hold the target and report a latency that agrees with the clock.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "orvex/orvex.h"
#include "platform/log_capture.h"
#include "platform/services_testing.h"
#include "support/live_simulator.h"
#include "support/recording_listener.h"

namespace orvex {
namespace {

using Clock = std::chrono::steady_clock;
using testing::LiveSimulator;
using testing::RecordingListener;

constexpr int64_t kTargetMs = 3000;
constexpr int64_t kToleranceMs = kTargetMs / 10;
constexpr auto kHold = std::chrono::seconds(3);
constexpr auto kDeadline = std::chrono::seconds(30);


// The rate of each status line of the catch-up task, with its latency.
struct Decision {
  double rate;
  double latency_s;
};
std::vector<Decision> Decisions(const platform::testing::ScopedLogCapture& logs) {
  std::vector<Decision> out;
  for (const auto& line : logs.Lines()) {
    const size_t at = line.text.find("[LLTASK] state[");
    if (at == std::string::npos) continue;
    Decision d{};
    const char* rate = std::strstr(line.text.c_str() + at, "rate[");
    const char* curr = std::strstr(line.text.c_str() + at, "curr[");
    if (rate && curr && std::sscanf(rate, "rate[%lfx]", &d.rate) == 1 &&
        std::sscanf(curr, "curr[%lf]", &d.latency_s) == 1) {
      out.push_back(d);
    }
  }
  return out;
}

class LowLatencyLive : public ::testing::Test {
 protected:
  LowLatencyLive() {
    char pattern[] = "/tmp/orvex-ll-e2e-XXXXXX";
    root_ = mkdtemp(pattern);
    const std::string resource = root_ + "/res/";
    std::filesystem::create_directories(resource + "video_player_ruvion");
    std::filesystem::copy_file(ORVEX_DEFAULT_RULE_FILE,
                               resource + "video_player_ruvion/dashorvex.json");
    platform_ = std::make_unique<platform::testing::ScopedPlatformConfig>(
        "{\"resource_path\": \"" + resource + "\"}");
  }
  ~LowLatencyLive() override {
    if (player_) {
      player_->Stop();
      player_->Close();
      player_.reset();
    }
    platform_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  std::string root_;
  std::unique_ptr<platform::testing::ScopedPlatformConfig> platform_;
  platform::testing::ScopedLogCapture logs_;
  RecordingListener listener_;
  Orvex::Ptr player_;
};

TEST_F(LowLatencyLive, CatchesUpToTheTargetAndHoldsItAtNormalSpeed) {
  LiveSimulator::Options options;
  // Whole-second availability start: the edge is 12-13 s in, so the start
  // position (edge - 6 s) always falls in the segment that starts at 6 s.
  options.edge_at_start = std::chrono::milliseconds(12000);
  options.suggested_presentation_delay = std::chrono::milliseconds(6000);
  LiveSimulator live(options);
  ASSERT_TRUE(live.Start());

  player_ = Orvex::Create(PlayerType::kDASH);
  ASSERT_TRUE(player_);
  player_->RegisterListener(&listener_, nullptr);
  ASSERT_TRUE(player_->Open(live.ManifestUrl()));
  player_->SetStreamingProperty("CONFIG_LOW_LATENCY",
                                "TARGET_LATENCY=3000,MAX_LATENCY=6000,MAXPLAYACKRATE=2,FLAG=1");
  ASSERT_TRUE(player_->Prepare());
  ASSERT_TRUE(player_->Start());
  ASSERT_TRUE(listener_.WaitFor("OnStateChangedToPlaying", 1, std::chrono::seconds(20)));
  EXPECT_EQ("3000", player_->GetStreamingProperty("TARGET_LATENCY"));

  // Sampled at a tenth of a second: the clock's latency (server now minus
  // the stream's start minus the media played) and the player's report.
  const auto begin = Clock::now();
  Clock::time_point inside_since{};
  bool inside = false;
  int64_t first_latency = -1;
  int64_t largest_gap = 0;
  while (true) {
    uint64_t played = 0;
    ASSERT_TRUE(player_->GetPlayingTime(&played));
    const int64_t clock_latency = live.LiveEdgeMs() - static_cast<int64_t>(played);
    if (first_latency < 0) first_latency = clock_latency;
    const int64_t reported = std::stoll(player_->GetStreamingProperty("CUR_LATENCY"));
    const auto now = Clock::now();
    const bool near = std::llabs(clock_latency - kTargetMs) <= kToleranceMs;
    if (near && !inside) inside_since = now;
    inside = near;
    if (inside) largest_gap = std::max<int64_t>(largest_gap, std::llabs(reported - clock_latency));
    if (inside && now - inside_since >= kHold) break;
    ASSERT_LT(now - begin, kDeadline) << "latency " << clock_latency << " ms, reported "
                                      << reported << " ms";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  EXPECT_GE(first_latency, kTargetMs + 2500) << "the stream did not start behind the target";
  // At normal speed the report (refreshed every cycle of the task) is the
  // clock's latency, give or take a sample's timing.
  EXPECT_LE(largest_gap, 250);
  const std::vector<Decision> decisions = Decisions(logs_);
  ASSERT_FALSE(decisions.empty());
  double fastest = 1.0;
  for (const Decision& d : decisions) {
    if (d.latency_s * 1000 > kTargetMs + kToleranceMs) fastest = std::max(fastest, d.rate);
    // Never faster than normal once at or under the target.
    if (d.latency_s * 1000 <= kTargetMs) {
      EXPECT_EQ(1.0, d.rate) << d.latency_s;
    }
  }
  EXPECT_GT(fastest, 1.0);
  EXPECT_EQ(1.0, decisions.back().rate);
  EXPECT_TRUE(logs_.Contains("[LLTASK] back to normal playback rate "));
}

// The stream announces a 3000 ms target and allows 2.0x; the application
// asks for 2000 ms and at most 1.5x. Its figures hold, and the lower
// target is reached and held, not left about a second behind.
TEST_F(LowLatencyLive, ApplicationTargetAndCapWinOverTheStreamsAndTheTargetIsReached) {
  constexpr int64_t kAppTargetMs = 2000;
  // The rules leave a latency up to 0.3 s above the target alone (their
  // start threshold); the rule file's ending latency would stop at 3.1 s.
  constexpr int64_t kAboveMs = 300;
  constexpr int64_t kBelowMs = 200;
  LiveSimulator::Options options;
  options.edge_at_start = std::chrono::milliseconds(12000);
  options.suggested_presentation_delay = std::chrono::milliseconds(5000);
  options.with_service_description = true;
  options.service_description.max_rate = 2.0;
  // Whole 2 s segments published only once complete leave no buffer at a
  // 2 s latency; published early, as a low-latency packager's are, they do.
  options.availability_time_offset = 1.5;
  LiveSimulator live(options);
  ASSERT_TRUE(live.Start());

  player_ = Orvex::Create(PlayerType::kDASH);
  ASSERT_TRUE(player_);
  player_->RegisterListener(&listener_, nullptr);
  ASSERT_TRUE(player_->Open(live.ManifestUrl()));
  player_->SetStreamingProperty("CONFIG_LOW_LATENCY",
                                "TARGET_LATENCY=2000,MAXPLAYACKRATE=1.5,FLAG=1");
  ASSERT_TRUE(player_->Prepare());
  ASSERT_TRUE(player_->Start());
  ASSERT_TRUE(listener_.WaitFor("OnStateChangedToPlaying", 1, std::chrono::seconds(20)));
  // The stream's hints arrive on the source's event thread.
  const auto hints_deadline = Clock::now() + std::chrono::seconds(10);
  while (!logs_.Contains("flag[1] ,target_latency_ms[3000]")) {
    ASSERT_LT(Clock::now(), hints_deadline) << "the stream announced no low latency";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ("2000", player_->GetStreamingProperty("TARGET_LATENCY"));

  const auto begin = Clock::now();
  Clock::time_point near_since{};
  bool near = false;
  while (true) {
    uint64_t played = 0;
    ASSERT_TRUE(player_->GetPlayingTime(&played));
    const int64_t latency = live.LiveEdgeMs() - static_cast<int64_t>(played);
    const auto now = Clock::now();
    const bool inside = latency <= kAppTargetMs + kAboveMs && latency >= kAppTargetMs - kBelowMs;
    if (inside && !near) near_since = now;
    near = inside;
    if (near && now - near_since >= std::chrono::seconds(2)) break;
    ASSERT_LT(now - begin, kDeadline) << "latency " << latency << " ms";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const std::vector<Decision> decisions = Decisions(logs_);
  ASSERT_FALSE(decisions.empty());
  double fastest = 1.0;
  double last_fast = 1.0;
  for (const Decision& d : decisions) {
    fastest = std::max(fastest, d.rate);
    if (d.rate > 1.0) last_fast = d.rate;
  }
  EXPECT_EQ(1.5, fastest);
  // The last stretch plays with sound.
  EXPECT_EQ(1.25, last_fast);
  EXPECT_EQ(1.0, decisions.back().rate);
}

}  // namespace
}  // namespace orvex
