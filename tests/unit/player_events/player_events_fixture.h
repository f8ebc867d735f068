#ifndef TESTS_UNIT_PLAYER_EVENTS_PLAYER_EVENTS_FIXTURE_H_
#define TESTS_UNIT_PLAYER_EVENTS_PLAYER_EVENTS_FIXTURE_H_

// A DashPlayer over the shared fake source and renderer, with a listener
// that records what reaches the application.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/player_harness.h"

namespace orvex {
namespace testing {

// An active 1080p video and an active stereo audio track, with the details
// the error reports quote.
inline std::vector<Track> FullHdTracks() {
  return TracksBuilder()
      .Video(1920, 1080)
      .With([](Track& video) {
        video.id = 1;
        video.container_type = "video/quicktime";
        video.framerate_num = 30000;
        video.framerate_den = 1001;
      })
      .Audio()
      .With([](Track& audio) {
        audio.id = 2;
        audio.sample_rate = 48000;
        audio.channels = 2;
      })
      .Build();
}

class PlayerEventsTest : public ::testing::Test {
 protected:
 public:
  static constexpr const char* kUri = "http://127.0.0.1:1/manifest.mpd";

 protected:
  PlayerEventsTest() {
    source_->Configure([](FakeTrackSource::Script& s) {
      s.tracks = FullHdTracks();
      s.duration_ms = 60000;
    });
  }

  void OpenAndPrepare() {
    ASSERT_TRUE(player_->Open(kUri));
    ASSERT_TRUE(player_->Prepare());
    ASSERT_EQ(State::kReady, player_->GetState());
  }
  void OpenPrepareStart() {
    ASSERT_NO_FATAL_FAILURE(OpenAndPrepare());
    ASSERT_TRUE(player_->Start());
    ASSERT_EQ(State::kPlaying, player_->GetState());
  }

  // Raise a report on a thread of the fake component, and wait for it.
  void FromSource(std::function<void(TrackSource::EventListener&)> event) {
    ASSERT_TRUE(source_->Raise(std::move(event)));
    source_->JoinRaised();
  }
  void FromRenderer(std::function<void(TrackRendererAdapter::EventListener&)> event) {
    ASSERT_TRUE(renderer_->Raise(std::move(event)));
    renderer_->JoinRaised();
  }

  // Every message queued before this one has been delivered once it returns:
  // the message thread runs the queue in order.
  void DrainMessages() {
    const size_t eos = listener_.CountOf("OnEos");
    FromRenderer([](TrackRendererAdapter::EventListener& l) { l.OnEos(); });
    ASSERT_TRUE(listener_.WaitFor("OnEos", eos + 1));
  }

  PlayerHarness h_{PlayerHarness::Fakes::kShared};
  const std::shared_ptr<FakeTrackSource> source_ = h_.source();
  const std::shared_ptr<FakeTrackRenderer> renderer_ = h_.renderer();
  // Both fakes, as "source.X" / "renderer.X".
  const std::shared_ptr<CallLog> calls_ = h_.calls();
  RecordingListener& listener_ = h_.listener;
  std::unique_ptr<DashPlayer>& player_ = h_.player;
};

}  // namespace testing
}  // namespace orvex

#endif  // TESTS_UNIT_PLAYER_EVENTS_PLAYER_EVENTS_FIXTURE_H_
