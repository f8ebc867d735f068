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

#include "support/player_harness.h"

namespace orvex {
namespace testing {

class RateTest : public ::testing::Test {
 public:
  enum class Completion { kOnThread, kInline, kNever };

 protected:
  RateTest() {
    source_->Configure([](FakeTrackSource::Script& s) {
      s.tracks = TracksBuilder().Video(1280, 720).Build();
      s.duration_ms = 60000;
      s.trick_play_mode = 2;
    });
    SeeksComplete(Completion::kOnThread);
  }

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

  PlayerHarness h_{PlayerHarness::Fakes::kShared};
  platform::testing::ScopedLogCapture& logs_ = h_.logs;
  const std::shared_ptr<FakeTrackSource> source_ = h_.source();
  const std::shared_ptr<FakeTrackRenderer> renderer_ = h_.renderer();
  RecordingListener& listener_ = h_.listener;
  std::unique_ptr<DashPlayer>& player_ = h_.player;
};

}  // namespace testing
}  // namespace orvex

#endif  // TESTS_UNIT_PLAYER_RATE_RATE_FIXTURE_H_
