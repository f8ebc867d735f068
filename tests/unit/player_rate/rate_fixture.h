#ifndef TESTS_UNIT_PLAYER_RATE_RATE_FIXTURE_H_
#define TESTS_UNIT_PLAYER_RATE_RATE_FIXTURE_H_

// A player on the shared fakes whose renderer behaves like a real one where
// rates and seeks are concerned: a seek moves its playing time to the target
// and completes, either on a thread of its own (as the renderer's bus does)
// or inside the seek call itself.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "dashorvex/dashorvex.h"
#include "fakes/fake_track_renderer.h"
#include "fakes/fake_track_source.h"
#include "orvexcore/trackrenderer_testing.h"
#include "platform/log_capture.h"
#include "support/player_peer.h"
#include "support/recording_listener.h"
#include "tracksource/tracksource_testing.h"

namespace orvex {
namespace testing {

class RateTest : public ::testing::Test {
 public:
  enum class Completion { kOnThread, kInline, kNever };

 protected:

  RateTest()
      : source_(std::make_shared<FakeTrackSource>()),
        renderer_(std::make_shared<FakeTrackRenderer>()),
        source_factory_([this] { return FakeTrackSource::MakeOwned(source_); }),
        renderer_factory_([this] { return FakeTrackRenderer::MakeBackend(renderer_); }) {
    source_->Configure([](FakeTrackSource::Script& s) {
      Track video;
      video.type = kTrackTypeVideo;
      video.mimetype = "video/x-h264";
      video.width = 1280;
      video.height = 720;
      video.active = true;
      s.tracks = {video};
      s.duration_ms = 60000;
      s.trick_play_mode = 2;
    });
    SeeksComplete(Completion::kOnThread);
    player_ = std::make_unique<DashPlayer>();
    player_->RegisterListener(&listener_, &listener_);
  }
  ~RateTest() override { player_.reset(); }

  void SeeksComplete(Completion how) {
    renderer_->OnCall("Seek", [this, how] {
      const uint64_t target = LastSeekTarget();
      renderer_->Configure([target](FakeTrackRenderer::Script& s) { s.playing_time_ms = target; });
      if (how == Completion::kNever) return;
      auto done = [this] {
        if (renderer_->listener()) renderer_->listener()->OnSeekDone();
      };
      if (how == Completion::kInline) {
        done();
      } else {
        renderer_->RaiseOnThread(done);
      }
    });
  }

  void PlayingAt(uint64_t time_ms) {
    renderer_->Configure([time_ms](FakeTrackRenderer::Script& s) { s.playing_time_ms = time_ms; });
  }

  void OpenPrepareStart() {
    ASSERT_TRUE(player_->Open("http://127.0.0.1:1/manifest.mpd"));
    ASSERT_TRUE(player_->Prepare());
    ASSERT_TRUE(player_->Start());
    ASSERT_EQ(State::kPlaying, player_->GetState());
  }

  // Arguments of every renderer (or source) call of that name, in order.
  static std::vector<std::string> ArgsOf(const std::vector<FakeCall>& calls,
                                         const std::string& name) {
    std::vector<std::string> args;
    for (const FakeCall& call : calls) {
      if (call.name == name) args.push_back(call.args);
    }
    return args;
  }
  std::vector<std::string> RendererArgs(const std::string& name) const {
    return ArgsOf(renderer_->Calls(), name);
  }
  std::vector<std::string> SourceArgs(const std::string& name) const {
    return ArgsOf(source_->Calls(), name);
  }

  uint64_t LastSeekTarget() const {
    const std::vector<std::string> seeks = RendererArgs("Seek");
    return seeks.empty() ? 0 : std::strtoull(seeks.back().c_str(), nullptr, 10);
  }

  platform::testing::ScopedLogCapture logs_;
  std::shared_ptr<FakeTrackSource> source_;
  std::shared_ptr<FakeTrackRenderer> renderer_;
  ScopedTrackSourceFactory source_factory_;
  ScopedTrackRendererFactory renderer_factory_;
  RecordingListener listener_;
  std::unique_ptr<DashPlayer> player_;
};

}  // namespace testing
}  // namespace orvex

#endif  // TESTS_UNIT_PLAYER_RATE_RATE_FIXTURE_H_
