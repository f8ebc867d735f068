// A pause longer than the time-shift window on a live stream published on
// 127.0.0.1: the paused position leaves the window, the source rejoins the
// live edge, and the renderer must jump there with it (reported as a seek
// done), so playback resumes near live instead of from media that is gone.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include "orvex/orvex.h"
#include "support/live_simulator.h"
#include "support/recording_listener.h"

namespace orvex {
namespace {

using Clock = std::chrono::steady_clock;
using testing::LiveSimulator;
using testing::RecordingListener;

TEST(LivePause, LongerThanTheWindowResumesNearTheLiveEdge) {
  LiveSimulator::Options options;
  options.edge_at_start = std::chrono::milliseconds(8000);
  options.time_shift_buffer_depth = std::chrono::milliseconds(6000);
  options.minimum_update_period = std::chrono::milliseconds(1000);
  LiveSimulator live(options);
  ASSERT_TRUE(live.Start());

  RecordingListener listener;
  Orvex::Ptr player = Orvex::Create(PlayerType::kDASH);
  ASSERT_TRUE(player);
  player->RegisterListener(&listener, nullptr);
  ASSERT_TRUE(player->Open(live.ManifestUrl()));
  ASSERT_TRUE(player->Prepare());
  ASSERT_TRUE(player->Start());
  ASSERT_TRUE(listener.WaitFor("OnStateChangedToPlaying", 1, std::chrono::seconds(20)));
  ASSERT_TRUE(player->Pause());
  const size_t seeks_before = listener.CountOf("OnSeekDone");

  // Paused for longer than the window; the application polls as a UI does.
  const auto resume_at = Clock::now() + std::chrono::seconds(9);
  while (Clock::now() < resume_at) {
    uint64_t position = 0;
    player->GetPlayingTime(&position);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(State::kPaused, player->GetState());
  EXPECT_GT(listener.CountOf("OnSeekDone"), seeks_before) << "the jump was not reported";
  ASSERT_TRUE(player->Resume());

  // Playing again, inside the window and moving.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  uint64_t first = 0;
  ASSERT_TRUE(player->GetPlayingTime(&first));
  const int64_t latency = live.LiveEdgeMs() - static_cast<int64_t>(first);
  EXPECT_LT(latency, 6000) << "resumed outside the time-shift window";
  std::this_thread::sleep_for(std::chrono::seconds(2));
  uint64_t second = 0;
  ASSERT_TRUE(player->GetPlayingTime(&second));
  EXPECT_GE(second, first + 1500) << "no playback after the resume";
  player->Stop();
  player->Close();
}

}  // namespace
}  // namespace orvex
