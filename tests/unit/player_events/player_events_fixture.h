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

#include "dashorvex/dashorvex.h"
#include "fakes/fake_track_renderer.h"
#include "fakes/fake_track_source.h"
#include "orvexcore/trackrenderer_testing.h"
#include "support/player_peer.h"
#include "support/recording_listener.h"
#include "tracksource/tracksource_testing.h"

namespace orvex {
namespace testing {

inline std::vector<Track> DefaultTracks() {
  Track video;
  video.index = 0;
  video.id = 1;
  video.type = kTrackTypeVideo;
  video.mimetype = "video/x-h264";
  video.container_type = "video/quicktime";
  video.width = 1920;
  video.height = 1080;
  video.framerate_num = 30000;
  video.framerate_den = 1001;
  video.active = true;
  Track audio;
  audio.index = 0;
  audio.id = 2;
  audio.type = kTrackTypeAudio;
  audio.mimetype = "audio/mpeg";
  audio.sample_rate = 48000;
  audio.channels = 2;
  audio.active = true;
  return {video, audio};
}

class PlayerEventsTest : public ::testing::Test {
 protected:
 public:
  static constexpr const char* kUri = "http://127.0.0.1:1/manifest.mpd";

 protected:
  PlayerEventsTest()
      : source_(std::make_shared<FakeTrackSource>()),
        renderer_(std::make_shared<FakeTrackRenderer>()),
        calls_(std::make_shared<CallLog>()),
        source_factory_([this] { return FakeTrackSource::MakeOwned(source_); }),
        renderer_factory_([this] { return FakeTrackRenderer::MakeBackend(renderer_); }) {
    source_->MirrorTo(calls_);
    renderer_->MirrorTo(calls_);
    source_->Configure([](FakeTrackSource::Script& s) {
      s.tracks = DefaultTracks();
      s.duration_ms = 60000;
    });
    player_ = std::make_unique<DashPlayer>();
    player_->RegisterListener(&listener_, &listener_);
  }

  ~PlayerEventsTest() override { player_.reset(); }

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

  std::shared_ptr<FakeTrackSource> source_;
  std::shared_ptr<FakeTrackRenderer> renderer_;
  std::shared_ptr<CallLog> calls_;  // both fakes, as "source.X" / "renderer.X"
  ScopedTrackSourceFactory source_factory_;
  ScopedTrackRendererFactory renderer_factory_;
  RecordingListener listener_;
  std::unique_ptr<DashPlayer> player_;
};

}  // namespace testing
}  // namespace orvex

#endif  // TESTS_UNIT_PLAYER_EVENTS_PLAYER_EVENTS_FIXTURE_H_
