// Losing the decoder to another application, and the data channel, on the
// real track source and renderer with streams served on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dashorvex/dashorvex.h"
#include "dashorvex/json_utils.h"
#include "platform/services_testing.h"
#include "support/http_server.h"
#include "support/playing_time.h"
#include "support/player_peer.h"
#include "support/recording_listener.h"
#include "support/test_env.h"

namespace orvex {
namespace testing {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kTimeout = std::chrono::seconds(30);

class RealPlayerTest : public ::testing::Test {
 protected:
  explicit RealPlayerTest(const std::string& root) : server_(FixturePath(root)) {}
  void SetUp() override {
    ASSERT_TRUE(server_.Start());
    player_ = std::make_unique<DashPlayer>();
    player_->RegisterListener(&listener_, nullptr);
  }
  void TearDown() override {
    // Process-wide: the next test must find the resources free.
    platform::testing::SetRendererResourcesLost(false);
    if (player_) {
      player_->Stop();
      player_->Close();
      player_.reset();
    }
    server_.Stop();
  }

  uint64_t PlayingTime() { return testing::PlayingTimeOf(*player_); }
  bool WaitPlayingTimeAtLeast(uint64_t ms) {
    return testing::WaitPlayingTimeAtLeast(*player_, ms, kTimeout);
  }

  HttpServer server_;
  RecordingListener listener_;
  std::unique_ptr<DashPlayer> player_;
};

class ResourceConflictTest : public RealPlayerTest {
 protected:
  ResourceConflictTest() : RealPlayerTest("../../samples/sample") {}
};

std::string TrackKey(const Track& t) {
  return std::to_string(static_cast<int>(t.type)) + ":" + std::to_string(t.index) + ":" +
         t.mimetype;
}

TEST_F(ResourceConflictTest, DecoderTakenWhilePlaying_RestoreCarriesOnWhereItStopped) {
  ASSERT_TRUE(player_->Open(server_.UrlFor("/manifest.mpd")));
  ASSERT_TRUE(player_->Prepare());
  ASSERT_TRUE(player_->Start());
  ASSERT_TRUE(player_->SetPlaybackRate(2.0));
  ASSERT_TRUE(WaitPlayingTimeAtLeast(3000));
  std::vector<std::string> tracks_before;
  for (const Track& t : player_->GetActiveTrackInfo()) tracks_before.push_back(TrackKey(t));
  ASSERT_FALSE(tracks_before.empty());

  const uint64_t before = PlayingTime();
  platform::testing::SetRendererResourcesLost(true);
  ASSERT_TRUE(listener_.WaitFor("OnResourceConflicted"));
  // Nothing plays while the resources are gone, and the state is kept.
  EXPECT_EQ(State::kPlaying, player_->GetState());

  platform::testing::SetRendererResourcesLost(false);
  ASSERT_TRUE(player_->Restore(State::kPlaying));
  EXPECT_EQ(State::kPlaying, player_->GetState());
  const uint64_t resumed = PlayingTime();
  // The renderer polls the platform: the conflict lands a little after
  // `before`, at twice the speed.
  EXPECT_GE(resumed + 1000, before);
  EXPECT_LE(resumed, before + 1000);

  // The source went back: it fetches again from the 2 s video segment that
  // holds the conflict position (just after `before`).
  int first_refetched = 0;
  for (int n = 8; n >= 1; --n) {
    if (server_.RequestCount("/chunk-stream0-0000" + std::to_string(n) + ".m4s") > 1)
      first_refetched = n;
  }
  const int holding_before = static_cast<int>(before / 2000) + 1;
  EXPECT_GE(first_refetched, holding_before);
  EXPECT_LE(first_refetched, holding_before + 1);

  std::vector<std::string> tracks_after;
  for (const Track& t : player_->GetActiveTrackInfo()) tracks_after.push_back(TrackKey(t));
  EXPECT_EQ(tracks_before, tracks_after);
  EXPECT_EQ(2.0, DashPlayerPeer(*player_).rate());

  // Playing again, still at twice the speed (wide bounds: 2x, not 1x).
  ASSERT_TRUE(WaitPlayingTimeAtLeast(resumed + 200));
  const uint64_t from = PlayingTime();
  const auto t0 = Clock::now();
  ASSERT_TRUE(WaitPlayingTimeAtLeast(from + 3000));
  const double wall_ms =
      std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  EXPECT_LT(wall_ms, 3000 / 1.5);
  EXPECT_EQ(0u, listener_.CountOf("OnError"));
  EXPECT_EQ(1u, listener_.CountOf("OnResourceConflicted"));
}

TEST_F(ResourceConflictTest, MementoBeforePrepare_ReadsTheResumeTime) {
  ASSERT_TRUE(player_->Open(server_.UrlFor("/manifest.mpd")));
  PlayerMemento memento;
  ASSERT_TRUE(player_->GetMemento(&memento));
  EXPECT_EQ(0u, memento.playing_time);
  ASSERT_TRUE(player_->Seek(5000));  // before prepare: kept as RESUME_TIME
  ASSERT_TRUE(player_->GetMemento(&memento));
  EXPECT_EQ(State::kIdle, memento.state);
  EXPECT_EQ(5000u, memento.playing_time);
}

// The two-representation fixture: video at 150 and 300 kbit/s, 3 segments.
class DataChannelRealTest : public RealPlayerTest {
 protected:
  DataChannelRealTest() : RealPlayerTest("dash") {}

  // Prepared up to the source (the data channel's first state), capped when
  // `cap` is not empty, then played until the last video segment was asked
  // for. The source's prepare already fetches what fits its buffer, before
  // anything can be set: `high_at_cap` counts the higher representation's
  // segments fetched by then.
  void PlayWithCap(const std::string& cap) {
    // Downloads that take measurable time give the source a throughput
    // estimate, and a short buffer target lets it switch up after the first
    // segment: uncapped, it fetches the higher representation.
    server_.SetFault("/multi/chunk-*", {HttpServer::Fault::kDelay, std::chrono::milliseconds(30)});
    player_->SetPrebufferMode(true);
    ASSERT_TRUE(player_->Open(server_.UrlFor("/multi/manifest.mpd")));
    ASSERT_TRUE(player_->SetBufferConfig({"total_buffer_size_in_time", 4000}));
    ASSERT_TRUE(player_->Prepare());
    ASSERT_EQ(State::kTrackSourceReady, player_->GetState());
    high_at_cap_ = HighRequests();
    if (!cap.empty()) {
      ASSERT_TRUE(player_->SetData("{\"max-bandwidth\":" + cap + "}"));
    }
    ASSERT_TRUE(player_->Start());
    const auto deadline = Clock::now() + kTimeout;
    while (LastSegmentRequests() == 0 && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GT(LastSegmentRequests(), 0u);
  }
  size_t LastSegmentRequests() const {
    return server_.RequestCount("/multi/chunk-stream0-00003.m4s") +
           server_.RequestCount("/multi/chunk-stream1-00003.m4s");
  }
  size_t HighRequests() const {
    size_t n = 0;
    for (const char* seg : {"00001", "00002", "00003"})
      n += server_.RequestCount(std::string("/multi/chunk-stream1-") + seg + ".m4s");
    return n;
  }
  size_t high_at_cap_ = 0;
};

TEST_F(DataChannelRealTest, WithoutACap_TheHigherRepresentationIsFetched) {
  ASSERT_NO_FATAL_FAILURE(PlayWithCap(""));
  EXPECT_GT(server_.RequestCount("/multi/chunk-stream1-00003.m4s"), 0u);
}

TEST_F(DataChannelRealTest, MaxBandwidthBelowTheHigher_KeepsTheSourceOnTheLower) {
  ASSERT_NO_FATAL_FAILURE(PlayWithCap("200000"));
  EXPECT_EQ(high_at_cap_, HighRequests());
  EXPECT_GT(server_.RequestCount("/multi/chunk-stream0-00003.m4s"), 0u);
  std::string request = "{\"max-bandwidth\":0}";
  ASSERT_TRUE(player_->GetData(request));
  EXPECT_EQ("{\"max-bandwidth\":200000}\n", request);
}

TEST_F(DataChannelRealTest, DashStreamInfo_AnswersFromTheSource) {
  ASSERT_TRUE(player_->Open(server_.UrlFor("/multi/manifest.mpd")));
  ASSERT_TRUE(player_->Prepare());
  std::string request = "{\"dash-stream-info\":null}";
  ASSERT_TRUE(player_->GetData(request));
  utils::JsonUtils answer(request);
  ASSERT_TRUE(answer.Valid()) << request;
  std::string quoted = answer.GetAny("dash-stream-info").asString();
  ASSERT_GE(quoted.size(), 2u);
  ASSERT_EQ('"', quoted.front());
  ASSERT_EQ('"', quoted.back());
  utils::JsonUtils info(quoted.substr(1, quoted.size() - 2));
  ASSERT_TRUE(info.Valid()) << quoted;
  EXPECT_EQ(2, info.GetAny("video_representations").asInt());
  EXPECT_EQ(6000, info.GetAny("duration_ms").asInt());
  EXPECT_EQ(480, info.GetAny("max_width").asInt());
  EXPECT_FALSE(info.GetAny("is_live").asBool());
}

}  // namespace
}  // namespace testing
}  // namespace orvex
