/*
 * Checks how the player queues messages and delivers them to the listener, and how single messages
 * own their data. The queue tests post through the peer and let callbacks add names to the
 * recording listener, so the recorded order is the delivery order. A last message serves as a
 * marker: once it has arrived, earlier ones still due would have arrived too. The DmsgTest cases
 * need no player and call Execute directly on the test thread.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>

#include "player_fixture.h"

namespace orvex {
namespace testing {
namespace {

using ::testing::ElementsAre;
using ::testing::Each;
using ::testing::Field;

// Limits both the future-based hold in Blocking and the wait for a stop request, so a callback
// cannot occupy the message thread without end.
constexpr auto kWait = std::chrono::seconds(10);

// A message whose callback records `name` and then waits for `release`.
std::unique_ptr<dmsg::Base> Blocking(RecordingListener& listener, const std::string& name,
                                     std::shared_future<void> release) {
  // The future is captured by value, because the callback runs after this function has returned.
  // The listener is captured by reference and must outlive the queued message.
  return std::make_unique<dmsg::Simple>(nullptr, [&listener, name, release](void*) {
    // Recorded before the wait, so a test that sees the name knows the message thread is now
    // occupied.
    listener.Add(name);
    release.wait_for(kWait);
  });
}

std::unique_ptr<dmsg::Base> Recording(RecordingListener& listener, const std::string& name) {
  return std::make_unique<dmsg::Simple>(nullptr, [&listener, name](void*) { listener.Add(name); });
}

class MessageQueueTest : public PlayerTest {
 protected:
  // Open starts the message thread the tests post to. A fatal failure in SetUp makes the test body
  // be skipped.
  void SetUp() override { ASSERT_TRUE(player_->Open("http://127.0.0.1/a.mpd")); }
};

TEST_F(MessageQueueTest, QueuedCallbacks_ArriveInOrderOnTheMessageThread) {
  peer_->Post(dmsg::MakeError(&listener_, &listener_, ErrorType::kNetworkError));
  for (int percent : {10, 20}) {
    peer_->Post(dmsg::MakeBuffering(&listener_, &listener_, percent, [this, percent] {
      listener_.Add("follow_up:" + std::to_string(percent));
    }));
  }
  // Posted last, so its arrival means the whole sequence has been delivered.
  peer_->Post(dmsg::MakeEos(&listener_, &listener_));
  ASSERT_TRUE(listener_.WaitFor("OnEos"));
  // A follow-up runs straight after its own callback and before the next message: 10, its
  // follow-up, then 20.
  EXPECT_THAT(listener_.Names(),
              ElementsAre("OnError:" + std::to_string(static_cast<int>(ErrorType::kNetworkError)),
                          "OnBufferStatus:10", "follow_up:10", "OnBufferStatus:20",
                          "follow_up:20", "OnEos"));
  EXPECT_THAT(listener_.Events(), Each(Field(&RecordingListener::Event::thread, "MsgTask_")));
}

TEST_F(MessageQueueTest, PriorityMessage_OvertakesWaitingOnesButNotTheRunningOne) {
  std::promise<void> release;
  // Keeps the message thread busy, so the messages posted below pile up and their order in the
  // queue can be seen.
  peer_->Post(Blocking(listener_, "running", release.get_future().share()));
  ASSERT_TRUE(listener_.WaitFor("running"));
  for (const char* name : {"d1", "d2", "d3"}) peer_->Post(Recording(listener_, name));
  // Posted after d1 to d3 but delivered before them. It still has to wait for the running message,
  // and its rewind step stays attached to it.
  peer_->PostPriority(dmsg::MakeResourceConflict(&listener_, &listener_,
                                                 [this] { listener_.Add("rewind"); }));
  release.set_value();
  ASSERT_TRUE(listener_.WaitFor("d3"));
  EXPECT_THAT(listener_.Names(),
              ElementsAre("running", "OnResourceConflicted", "rewind", "d1", "d2", "d3"));
}

TEST_F(MessageQueueTest, Stop_DropsQueuedMessages_AlsoForTheNextOpen) {
  // The running message holds the thread until Stop has asked it to end.
  peer_->Post(std::make_unique<dmsg::Simple>(nullptr, [this](void*) {
    listener_.Add("running");
    peer_->WaitForMessageStop(kWait);
  }));
  // Waits behind the running message, so it is still in the queue when Stop asks the thread to
  // end.
  peer_->Post(Recording(listener_, "queued-before-stop"));
  ASSERT_TRUE(listener_.WaitFor("running"));
  ASSERT_TRUE(player_->Stop());
  EXPECT_TRUE(logs_.Contains("Stop MsgTask"));
  peer_->Post(Recording(listener_, "queued-after-stop"));
  ASSERT_TRUE(player_->Close());
  ASSERT_TRUE(player_->Open("http://127.0.0.1/b.mpd"));
  peer_->Post(Recording(listener_, "after-reopen"));
  ASSERT_TRUE(listener_.WaitFor("after-reopen"));
  // The messages queued before and after Stop are both missing. Had either survived, it would have
  // come ahead of the marker.
  EXPECT_THAT(listener_.Names(), ElementsAre("running", "after-reopen"));
}

TEST_F(MessageQueueTest, MessagesQueuedBeforeAnOpen_AreNeverDelivered) {
  // SetUp has opened the player, so it must be stopped and closed first to reach a state without a
  // message thread.
  ASSERT_TRUE(player_->Stop());
  ASSERT_TRUE(player_->Close());
  // Queued while no message thread runs (the player is closed).
  peer_->Post(Recording(listener_, "stale"));
  ASSERT_TRUE(player_->Open("http://127.0.0.1/b.mpd"));
  peer_->Post(Recording(listener_, "fresh"));
  ASSERT_TRUE(listener_.WaitFor("fresh"));
  EXPECT_THAT(listener_.Names(), ElementsAre("fresh"));
}

TEST(DmsgTest, DataMessages_CopyTheBytesAndHandThemOver) {
  const char bytes[] = {'a', 'b', 'c', 'd'};
  std::string got;
  bool terminated = false;
  // The size is 3 although the array holds four bytes. The copy is "abc" and data[3] is a NUL,
  // where the source array has 'd', so the terminator is added by the message.
  dmsg::MetadataUpdated metadata(nullptr, bytes, 3,
                                 [&](std::unique_ptr<char[]> data, unsigned size, void*) {
                                   got.assign(data.get(), size);
                                   terminated = data[size] == '\0';
                                 });
  metadata.Execute();
  EXPECT_EQ(got, "abc");
  EXPECT_TRUE(terminated) << "metadata carries a NUL that size does not count";

  std::unique_ptr<char[]> kept;
  int kept_size = 0;
  dmsg::ClosedCaption caption(nullptr, bytes, 4,
                              [&](std::unique_ptr<char[]> data, const int size, void*) {
                                // Moving the pointer out leaves the message empty, so it can hand
                                // over its bytes once. Captions are read by size, with no
                                // terminator assumed.
                                kept = std::move(data);
                                kept_size = size;
                              });
  caption.Execute();
  ASSERT_TRUE(kept);
  EXPECT_EQ(std::string(kept.get(), kept_size), "abcd");
  EXPECT_FALSE(caption.data) << "ownership moved to the listener";
}

TEST(DmsgTest, ErrorMsg_OwnsACopyOfTheText_AndEmptyCallbacksAreNoOps) {
  std::string text = "{\"error_code\":1}\n";
  std::string seen;
  dmsg::ErrorMsg msg(nullptr, ErrorType::kNetworkError, text.c_str(),
                     [&](const ErrorType&, const char* t, void*) { seen = t; });
  // Changes the string the message was built from. A message that had kept just the pointer would
  // not show the first text.
  text.assign("overwritten");
  msg.Execute();
  EXPECT_EQ(seen, "{\"error_code\":1}\n");

  bool follow_up_ran = false;
  dmsg::Buffering empty(nullptr, 50, {}, [&] { follow_up_ran = true; });
  empty.Execute();
  EXPECT_FALSE(follow_up_ran) << "no callback, no follow-up";
}

TEST_F(PlayerTest, StateCallbacks_FirstPlayingLogsReconfigureOnce) {
  ASSERT_TRUE(OpenPrepareAndStart());
  EXPECT_EQ(logs_.Count("resume case reconfigure mq"), 1u);
  ASSERT_TRUE(player_->Stop());
  ASSERT_TRUE(player_->Close());
  // The same player is opened and started again: the playing event is counted twice, but the log
  // line stays at one because it belongs to the player's first playing.
  ASSERT_TRUE(OpenPrepareAndStart());
  EXPECT_EQ(logs_.Count("resume case reconfigure mq"), 1u);
  EXPECT_EQ(listener_.CountOf("OnStateChangedToPlaying"), 2u);
}

}  // namespace
}  // namespace testing
}  // namespace orvex
