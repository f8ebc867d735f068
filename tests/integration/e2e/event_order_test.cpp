// The application's events of one ordinary session over a fixture served on
// 127.0.0.1, in their exact order with the calls that caused them.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "orvex/orvex.h"
#include "support/http_server.h"
#include "support/recording_listener.h"
#include "support/test_env.h"

namespace orvex {
namespace {

using testing::FixturePath;
using testing::HttpServer;
using testing::RecordingListener;

// The calls and the events that tell of the session's course. Progress
// reports (buffering, bitrate) may come between them in any number, and the
// end of a buffering episode (a seek starts one) is a return to playing the
// application hears of again.
std::vector<std::string> Course(const std::vector<std::string>& names) {
  static const std::set<std::string> kProgress = {"OnBufferStatus",
                                                 "OnAdaptiveStreamingControlEvent"};
  std::vector<std::string> course;
  std::string previous;
  for (const std::string& name : names) {
    const bool progress = kProgress.count(name.substr(0, name.find(':'))) != 0;
    const bool buffering_over =
        name == "OnStateChangedToPlaying" && previous == "OnBufferStatus:100";
    if (!progress && !buffering_over) course.push_back(name);
    previous = name;
  }
  return course;
}

TEST(EventOrder, OpenPreparePlaySeekEndComeInThatOrder) {
  HttpServer server(FixturePath("dash/multi"));
  ASSERT_TRUE(server.Start());
  RecordingListener listener;
  Orvex::Ptr player = Orvex::Create(PlayerType::kDASH);
  ASSERT_TRUE(player);
  player->RegisterListener(&listener, &listener);

  listener.Add("Open");
  ASSERT_TRUE(player->Open(server.UrlFor("/manifest.mpd")));
  listener.Add("PrepareAsync");
  ASSERT_TRUE(player->PrepareAsync());
  ASSERT_TRUE(listener.WaitFor("OnPrepareDone:1"));
  listener.Add("Start");
  ASSERT_TRUE(player->Start());
  ASSERT_TRUE(listener.WaitFor("OnStateChangedToPlaying"));
  listener.Add("Seek");
  ASSERT_TRUE(player->Seek(4000));
  ASSERT_TRUE(listener.WaitFor("OnSeekDone"));
  ASSERT_TRUE(listener.WaitFor("OnEos"));
  EXPECT_TRUE(player->Stop());
  EXPECT_TRUE(player->Close());
  listener.Add("Closed");

  EXPECT_EQ((std::vector<std::string>{"Open", "PrepareAsync", "OnPrepareDone:1", "Start",
                                      "OnStateChangedToPlaying", "Seek", "OnSeekDone", "OnEos",
                                      "Closed"}),
            Course(listener.Names()));
  server.Stop();
}

}  // namespace
}  // namespace orvex
