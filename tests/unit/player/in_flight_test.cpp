#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "fakes/fake_track_renderer.h"
#include "player_fixture.h"

namespace orvex {
namespace testing {
namespace {

constexpr auto kWait = std::chrono::seconds(10);
constexpr const char* kUri = "http://127.0.0.1/a.mpd";
constexpr const char* kCloseWaits = "Close waits for 1 call(s) in flight";

class InFlightTest : public PlayerTest {
 protected:
  // The log line is the event that tells a Close has shut the guard.
  bool WaitForLog(const std::string& needle) {
    const auto until = std::chrono::steady_clock::now() + kWait;
    while (!logs_.Contains(needle)) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::yield();
    }
    return true;
  }
};

// A call still inside the renderer while another thread closes: the renderer
// must outlive the call, calls from other threads are refused meanwhile, and
// after the Close every call is refused cleanly until the next Open.
TEST_F(InFlightTest, CloseWaitsForACallHeldInTheRendererBeforeDestroyingIt) {
  ASSERT_TRUE(OpenAndPrepare());
  std::shared_ptr<FakeTrackRenderer> fake = renderer();
  // Held by a hook rather than the gate: the Close's Stop interrupts the gate.
  // The promise goes before the futures, so a failed check cannot leave the
  // call waiting forever.
  std::future<bool> call;
  std::future<bool> close;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  fake->OnCall("SetDisplayVisible", [released] { released.wait(); });
  call = std::async(std::launch::async, [this] { return player_->SetDisplayVisible(true); });
  ASSERT_TRUE(fake->WaitForCall("SetDisplayVisible"));

  close = std::async(std::launch::async, [this] { return player_->Close(); });
  EXPECT_TRUE(WaitForLog(kCloseWaits));
  EXPECT_EQ(std::future_status::timeout, close.wait_for(std::chrono::milliseconds(100)));
  EXPECT_FALSE(fake->destroyed());
  EXPECT_FALSE(player_->Seek(1000));
  EXPECT_TRUE(logs_.Contains("Seek refused: the player is closing or opening"));
  EXPECT_TRUE(player_->GetStreamingProperty("IS_LIVE").empty());

  release.set_value();
  EXPECT_TRUE(call.get());
  ASSERT_EQ(std::future_status::ready, close.wait_for(kWait));
  EXPECT_TRUE(close.get());
  EXPECT_TRUE(fake->destroyed());
  EXPECT_EQ(State::kNone, player_->GetState());

  EXPECT_FALSE(player_->SetDisplayVisible(false));
  EXPECT_EQ(-1, player_->GetTrackCount(kTrackTypeVideo));
  EXPECT_TRUE(player_->GetStreamingProperty("IS_LIVE").empty());
  EXPECT_TRUE(player_->GetTrackInfo().empty());
  ASSERT_TRUE(player_->Open(kUri));
  EXPECT_TRUE(player_->SetDisplayVisible(true));
}

// A callback inside a public call that closes the player would wait for its
// own call: refused. Calls nested in the call still run.
TEST_F(InFlightTest, CloseFromInsideACallIsRefusedAndNestedCallsRun) {
  ASSERT_TRUE(OpenAndPrepare());
  bool closed = true;
  bool nested = false;
  renderer()->OnCall("SetDisplayVisible", [&] {
    closed = player_->Close();
    nested = player_->SetDisplayMode(DisplayMode::kFullScreen);
  });
  EXPECT_TRUE(player_->SetDisplayVisible(true));
  EXPECT_FALSE(closed);
  EXPECT_TRUE(logs_.Contains("Close refused: called from inside another call on this player"));
  EXPECT_TRUE(nested);
  EXPECT_EQ(State::kReady, player_->GetState());
  EXPECT_TRUE(player_->Close());
  EXPECT_TRUE(renderer()->destroyed());
}

// A Stop from inside a call that another thread's Close is waiting for must
// not wait for the Close's lock.
TEST_F(InFlightTest, StopFromInsideACallThatAClosingThreadWaitsFor) {
  ASSERT_TRUE(OpenAndPrepare());
  std::future<bool> call;
  std::future<bool> close;
  std::promise<void> closing;
  std::shared_future<void> closing_seen = closing.get_future().share();
  std::atomic<bool> stopped{false};
  renderer()->OnCall("SetDisplayVisible", [&] {
    closing_seen.wait();
    stopped = player_->Stop();
  });
  call = std::async(std::launch::async, [this] { return player_->SetDisplayVisible(true); });
  ASSERT_TRUE(renderer()->WaitForCall("SetDisplayVisible"));
  close = std::async(std::launch::async, [this] { return player_->Close(); });
  ASSERT_TRUE(WaitForLog(kCloseWaits));
  closing.set_value();
  ASSERT_EQ(std::future_status::ready, call.wait_for(kWait));
  EXPECT_TRUE(call.get());
  EXPECT_TRUE(stopped);
  ASSERT_EQ(std::future_status::ready, close.wait_for(kWait));
  EXPECT_TRUE(close.get());
  EXPECT_EQ(State::kNone, player_->GetState());
}

}  // namespace
}  // namespace testing
}  // namespace orvex
