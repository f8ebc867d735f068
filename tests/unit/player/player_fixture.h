#ifndef TESTS_UNIT_PLAYER_PLAYER_FIXTURE_H_
#define TESTS_UNIT_PLAYER_PLAYER_FIXTURE_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dashorvex/dashorvex.h"
#include "fakes/fake_components.h"
#include "platform/log_capture.h"
#include "support/player_peer.h"
#include "support/recording_listener.h"

namespace orvex {
namespace testing {

Track MakeTrack(TrackType type, int index, bool active, int width = 0, int height = 0,
                const std::string& mime = "");
// One active 1280x720 video and two audio tracks (index 0 active).
std::vector<Track> DefaultTracks();

// A player on the shared fakes with a recording listener. Members go in
// reverse order: the player first, the fakes (which join their threads) last.
class PlayerTest : public ::testing::Test {
 protected:
  PlayerTest();
  ~PlayerTest() override;

  // Every source the player creates reports `tracks`.
  void UseTracks(std::vector<Track> tracks);
  bool OpenAndPrepare();
  bool OpenPrepareAndStart();
  std::shared_ptr<FakeTrackSource> source() { return fakes_.source(); }
  std::shared_ptr<FakeTrackRenderer> renderer() { return fakes_.renderer(); }

  FakeComponents fakes_;
  platform::testing::ScopedLogCapture logs_;
  RecordingListener listener_;
  std::unique_ptr<DashPlayer> player_;
  std::unique_ptr<DashPlayerPeer> peer_;
};

}  // namespace testing
}  // namespace orvex

#endif  // TESTS_UNIT_PLAYER_PLAYER_FIXTURE_H_
