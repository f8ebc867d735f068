/*
 * Supplies the default tracks and the set-up and tear-down around a player test. The constructor
 * scripts the sources before a player exists, then attaches the peer and the listener, so a later
 * Open finds everything in place.
 */
#include "player_fixture.h"

namespace orvex {
namespace testing {

Track MakeTrack(TrackType type, int index, bool active, int width, int height,
                const std::string& mime) {
  Track t;
  t.type = type;
  t.index = index;
  t.active = active;
  t.width = width;
  t.height = height;
  t.mimetype = mime;
  return t;
}

std::vector<Track> DefaultTracks() {
  return {MakeTrack(kTrackTypeVideo, 0, true, 1280, 720, "video/x-h264"),
          MakeTrack(kTrackTypeAudio, 0, true, 0, 0, "audio/mpeg"),
          MakeTrack(kTrackTypeAudio, 1, false, 0, 0, "audio/mpeg")};
}

PlayerTest::PlayerTest() {
  UseTracks(DefaultTracks());
  player_.reset(new DashPlayer());
  peer_.reset(new DashPlayerPeer(*player_));
  player_->RegisterListener(&listener_, &listener_);
}

PlayerTest::~PlayerTest() {
  // The peer holds a reference to the player, so it goes first.
  peer_.reset();
  player_.reset();
}

void PlayerTest::UseTracks(std::vector<Track> tracks) {
  // Captured by value, since the script runs later, when a source is created.
  fakes_.ScriptEverySource([tracks](FakeTrackSource& s) {
    s.Configure([&](FakeTrackSource::Script& sc) { sc.tracks = tracks; });
  });
}

bool PlayerTest::OpenAndPrepare() { return player_->Open("http://127.0.0.1/a.mpd") && player_->Prepare(); }

bool PlayerTest::OpenPrepareAndStart() { return OpenAndPrepare() && player_->Start(); }

}  // namespace testing
}  // namespace orvex
