/*
 * Wires a player to fake components and scripts the tracks those fakes report. The constructor
 * sets up one of two sets of fakes, gives it the default tracks and only then creates the player
 * and registers the listener on it. UseTracks, source and renderer each pick the set by whether
 * the shared fake exists.
 */
#include "support/player_harness.h"

#include <utility>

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
  return TracksBuilder()
      .Video(1280, 720)
      .Audio()
      .Audio("audio/mpeg", false)
      .Build();
}

// Numbers the track by counting those of its type already added, replacing any index it came with:
// Video, Audio, Audio get 0, 0, 1.
TracksBuilder& TracksBuilder::Add(TrackType type, Track track) {
  int index = 0;
  for (const Track& t : tracks_) index += t.type == type ? 1 : 0;
  track.index = index;
  tracks_.push_back(std::move(track));
  return *this;
}

TracksBuilder& TracksBuilder::Video(int width, int height, const std::string& mime, bool active) {
  return Add(kTrackTypeVideo, MakeTrack(kTrackTypeVideo, 0, active, width, height, mime));
}

TracksBuilder& TracksBuilder::Audio(const std::string& mime, bool active) {
  return Add(kTrackTypeAudio, MakeTrack(kTrackTypeAudio, 0, active, 0, 0, mime));
}

TracksBuilder& TracksBuilder::With(const std::function<void(Track&)>& edit) {
  // With nothing added yet the edit is not called, as back() on an empty vector is undefined.
  if (!tracks_.empty()) edit(tracks_.back());
  return *this;
}

PlayerHarness::PlayerHarness(Fakes fakes) {
  if (fakes == Fakes::kPerOpen) {
    components_ = std::make_unique<FakeComponents>();
  } else {
    shared_source_ = std::make_shared<FakeTrackSource>();
    shared_renderer_ = std::make_shared<FakeTrackRenderer>();
    calls_ = std::make_shared<CallLog>();
    shared_source_->MirrorTo(calls_);
    shared_renderer_->MirrorTo(calls_);
    source_factory_ = std::make_unique<ScopedTrackSourceFactory>(
        [this] { return FakeTrackSource::MakeOwned(shared_source_); });
    renderer_factory_ = std::make_unique<ScopedTrackRendererFactory>(
        [this] { return FakeTrackRenderer::MakeBackend(shared_renderer_); });
  }
  // Needs the fakes from above: it chooses between them by testing shared_source_.
  UseTracks(DefaultTracks());
  player = std::make_unique<DashPlayer>();
  peer = std::make_unique<DashPlayerPeer>(*player);
  player->RegisterListener(&listener, &listener);
}

PlayerHarness::~PlayerHarness() {
  // The peer holds a reference to the player, so it goes first.
  peer.reset();
  player.reset();
}

void PlayerHarness::UseTracks(std::vector<Track> tracks) {
  if (shared_source_) {
    shared_source_->Configure([&tracks](FakeTrackSource::Script& s) { s.tracks = tracks; });
    return;
  }
  // Captured by value, since the script is meant for sources made at later Opens, when the
  // argument is gone.
  components_->ScriptEverySource([tracks](FakeTrackSource& s) {
    s.Configure([&](FakeTrackSource::Script& sc) { sc.tracks = tracks; });
  });
}

bool PlayerHarness::OpenAndPrepare(const std::string& uri) {
  // A failed Open ends the chain: Prepare is not called, nor Start by the method below.
  return player->Open(uri) && player->Prepare();
}

bool PlayerHarness::OpenPrepareAndStart(const std::string& uri) {
  return OpenAndPrepare(uri) && player->Start();
}

std::shared_ptr<FakeTrackSource> PlayerHarness::source() const {
  return shared_source_ ? shared_source_ : components_->source();
}

std::shared_ptr<FakeTrackRenderer> PlayerHarness::renderer() const {
  return shared_renderer_ ? shared_renderer_ : components_->renderer();
}

}  // namespace testing
}  // namespace orvex
