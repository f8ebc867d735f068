#ifndef TESTS_UNIT_PLAYER_PLAYER_FIXTURE_H_
#define TESTS_UNIT_PLAYER_PLAYER_FIXTURE_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/player_harness.h"

namespace orvex {
namespace testing {

// A player on a fresh pair of fakes per Open, with a recording listener.
class PlayerTest : public ::testing::Test {
 protected:
  static constexpr const char* kUri = "http://127.0.0.1/a.mpd";

  // Every source the player creates reports `tracks`.
  void UseTracks(std::vector<Track> tracks) { h_.UseTracks(std::move(tracks)); }
  bool OpenAndPrepare() { return h_.OpenAndPrepare(kUri); }
  bool OpenPrepareAndStart() { return h_.OpenPrepareAndStart(kUri); }
  std::shared_ptr<FakeTrackSource> source() { return h_.source(); }
  std::shared_ptr<FakeTrackRenderer> renderer() { return h_.renderer(); }

  PlayerHarness h_;
  FakeComponents& fakes_ = h_.components();
  platform::testing::ScopedLogCapture& logs_ = h_.logs;
  RecordingListener& listener_ = h_.listener;
  std::unique_ptr<DashPlayer>& player_ = h_.player;
  std::unique_ptr<DashPlayerPeer>& peer_ = h_.peer;
};

}  // namespace testing
}  // namespace orvex

#endif  // TESTS_UNIT_PLAYER_PLAYER_FIXTURE_H_
