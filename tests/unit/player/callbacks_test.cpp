// What a listener callback may call back into, and on which threads the
// reports arrive.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "player_fixture.h"

namespace orvex {
namespace testing {
namespace {

using CallbacksTest = PlayerTest;

TEST_F(CallbacksTest, StopFromAMessageThreadCallback_TearsDownWithoutWaitingForItself) {
  ASSERT_TRUE(OpenPrepareAndStart());
  std::future<std::string> outcome =
      listener_.CallFrom("OnEos", [this] { return player_->Stop(); });
  ASSERT_TRUE(renderer()->Raise([](TrackRendererAdapter::EventListener& l) { l.OnEos(); }));
  renderer()->JoinRaised();
  ASSERT_EQ(outcome.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(outcome.get(), "true");
  EXPECT_EQ(renderer()->CountOf("Stop"), 1u) << "the components were stopped";
  EXPECT_EQ(source()->CountOf("Stop"), 1u);
  EXPECT_TRUE(player_->Close());
  EXPECT_EQ(player_->GetState(), State::kNone);
  // The next stream gets a message thread of its own.
  ASSERT_TRUE(OpenPrepareAndStart());
  peer_->Post(dmsg::MakeBuffering(&listener_, &listener_, 7, {}));
  EXPECT_TRUE(listener_.WaitFor("OnBufferStatus:7"));
}

TEST_F(CallbacksTest, StartFromOnPrepareDone_IsRefusedWithAnErrorLine_AndPrepareCompletes) {
  std::future<std::string> outcome =
      listener_.CallFrom("OnPrepareDone:1", [this] { return player_->Start(); });
  ASSERT_TRUE(player_->Open("http://127.0.0.1/a.mpd"));
  // On this thread, under the state lock: a wait for that lock would never end.
  auto prepare = std::make_unique<std::future<bool>>(
      std::async(std::launch::async, [this] { return player_->Prepare(); }));
  if (prepare->wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "Prepare never returned";
    (void)prepare.release();  // stuck on the state lock: cannot be joined
    (void)player_.release();
    return;
  }
  EXPECT_TRUE(prepare->get());
  ASSERT_EQ(outcome.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(outcome.get(), "false");
  EXPECT_TRUE(logs_.Contains("Start refused: called from a state callback", LOG_PRIO_ERROR));
  EXPECT_EQ(player_->GetState(), State::kReady);
  EXPECT_TRUE(player_->Start()) << "outside the callback Start works";
}

// A host that drives the player from a thread of its own (not the main
// thread, so it carries the process's name).
TEST_F(PlayerTest, HostThread_KeepsItsName_AndReportsArriveOnTheMessageThread) {
  const std::string process_name = CurrentThreadName();
  std::string host_name_after;
  std::thread host([&] {
    if (OpenPrepareAndStart()) host_name_after = CurrentThreadName();
  });
  host.join();
  EXPECT_EQ(host_name_after, process_name);
  ASSERT_TRUE(source()->Raise([](TrackSource::EventListener& l) { l.OnBufferStatus(50); }));
  source()->JoinRaised();
  ASSERT_TRUE(listener_.WaitFor("OnBufferStatus:50"));
  for (const RecordingListener::Event& e : listener_.Events()) {
    if (e.name == "OnBufferStatus:50") {
      EXPECT_EQ(e.thread, "MsgTask_");
    }
  }
}

}  // namespace
}  // namespace testing
}  // namespace orvex
