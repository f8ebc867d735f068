// What a listener callback may call back into, and on which threads the
// reports arrive.

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "player_fixture.h"

namespace orvex {
namespace testing {
namespace {

// Calls back into the player from one callback and keeps what the call did.
class CallingBackListener : public RecordingListener {
 public:
  enum class Call { kNone, kStopOnEos, kStartOnPrepareDone };
  DashPlayer* player = nullptr;
  Call call = Call::kNone;
  std::promise<std::string> outcome;

  void OnEos(UserData data) override {
    RecordingListener::OnEos(data);
    if (call == Call::kStopOnEos) Try([this] { return player->Stop(); });
  }
  void OnPrepareDone(bool ret, UserData data) override {
    RecordingListener::OnPrepareDone(ret, data);
    if (ret && call == Call::kStartOnPrepareDone) Try([this] { return player->Start(); });
  }

 private:
  template <typename Call>
  void Try(Call call) {
    try {
      outcome.set_value(call() ? "true" : "false");
    } catch (const std::exception& e) {
      outcome.set_value(std::string("threw: ") + e.what());
    }
  }
};

class CallbacksTest : public PlayerTest {
 protected:
  CallbacksTest() {
    player_.reset(new DashPlayer());
    peer_.reset(new DashPlayerPeer(*player_));
    caller_.player = player_.get();
    player_->RegisterListener(&caller_, nullptr);
  }
  // The player goes before the listener it calls.
  ~CallbacksTest() override {
    peer_.reset();
    player_.reset();
  }
  CallingBackListener caller_;
};

TEST_F(CallbacksTest, StopFromAMessageThreadCallback_TearsDownWithoutWaitingForItself) {
  ASSERT_TRUE(OpenPrepareAndStart());
  caller_.call = CallingBackListener::Call::kStopOnEos;
  std::future<std::string> outcome = caller_.outcome.get_future();
  ASSERT_TRUE(renderer()->Raise([](TrackRendererAdapter::EventListener& l) { l.OnEos(); }));
  renderer()->JoinRaised();
  ASSERT_EQ(outcome.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(outcome.get(), "true");
  EXPECT_EQ(renderer()->CountOf("Stop"), 1u) << "the components were stopped";
  EXPECT_EQ(source()->CountOf("Stop"), 1u);
  EXPECT_TRUE(player_->Close());
  EXPECT_EQ(player_->GetState(), State::kNone);
  // The next stream gets a message thread of its own.
  caller_.call = CallingBackListener::Call::kNone;
  ASSERT_TRUE(OpenPrepareAndStart());
  peer_->Post(dmsg::MakeBuffering(&caller_, nullptr, 7, {}));
  EXPECT_TRUE(caller_.WaitFor("OnBufferStatus:7"));
}

TEST_F(CallbacksTest, StartFromOnPrepareDone_IsRefusedWithAnErrorLine_AndPrepareCompletes) {
  caller_.call = CallingBackListener::Call::kStartOnPrepareDone;
  std::future<std::string> outcome = caller_.outcome.get_future();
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
    if (e.what == "OnBufferStatus:50") EXPECT_EQ(e.thread, "MsgTask_");
  }
}

}  // namespace
}  // namespace testing
}  // namespace orvex
