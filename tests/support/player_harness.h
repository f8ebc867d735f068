#ifndef TESTS_SUPPORT_PLAYER_HARNESS_H_
#define TESTS_SUPPORT_PLAYER_HARNESS_H_

// A DashPlayer on the fake components with a listener that records what
// reaches the application, and a builder for the tracks the fakes report.
//
//   PlayerHarness h;                         // a fresh fake source and renderer per Open
//   h.UseTracks(TracksBuilder().Video(3840, 2160).Audio().Build());
//   ASSERT_TRUE(h.OpenPrepareAndStart());
//   h.source()->WaitForCall("Start");
//
// With Fakes::kShared every Open gets the same fake source and renderer, so a
// test can script them before the first Open and read one log across streams.
// Members go in reverse order of their use: the player first, the fakes
// (which join their threads) last.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dashorvex/dashorvex.h"
#include "fakes/call_log.h"
#include "fakes/fake_components.h"
#include "fakes/fake_track_renderer.h"
#include "fakes/fake_track_source.h"
#include "orvexcore/trackrenderer_testing.h"
#include "platform/log_capture.h"
#include "support/player_peer.h"
#include "support/recording_listener.h"
#include "tracksource/tracksource_testing.h"

namespace orvex {
namespace testing {

Track MakeTrack(TrackType type, int index, bool active, int width = 0, int height = 0,
                const std::string& mime = "");
// One active 1280x720 video and two audio tracks (index 0 active).
std::vector<Track> DefaultTracks();

// Tracks in the order added, each type indexed from 0, active unless said.
class TracksBuilder {
 public:
  TracksBuilder& Video(int width, int height, const std::string& mime = "video/x-h264",
                       bool active = true);
  TracksBuilder& Audio(const std::string& mime = "audio/mpeg", bool active = true);
  // Changes the track added last.
  TracksBuilder& With(const std::function<void(Track&)>& edit);
  std::vector<Track> Build() const { return tracks_; }

 private:
  TracksBuilder& Add(TrackType type, Track track);
  std::vector<Track> tracks_;
};

class PlayerHarness {
 public:
  enum class Fakes { kPerOpen, kShared };
  static constexpr const char* kUri = "http://127.0.0.1:1/manifest.mpd";

  explicit PlayerHarness(Fakes fakes = Fakes::kPerOpen);
  ~PlayerHarness();
  PlayerHarness(const PlayerHarness&) = delete;
  PlayerHarness& operator=(const PlayerHarness&) = delete;

  // Every source reports `tracks` (kShared: the one source).
  void UseTracks(std::vector<Track> tracks);
  bool OpenAndPrepare(const std::string& uri = kUri);
  bool OpenPrepareAndStart(const std::string& uri = kUri);

  // kPerOpen: the latest made; kShared: the one.
  std::shared_ptr<FakeTrackSource> source() const;
  std::shared_ptr<FakeTrackRenderer> renderer() const;
  // kPerOpen only: every instance made, in order.
  FakeComponents& components() { return *components_; }
  // kShared only: both fakes' calls, as "source.X" / "renderer.X".
  const std::shared_ptr<CallLog>& calls() const { return calls_; }

 private:
  // Exactly one of the two sets is in use.
  std::unique_ptr<FakeComponents> components_;
  std::shared_ptr<FakeTrackSource> shared_source_;
  std::shared_ptr<FakeTrackRenderer> shared_renderer_;
  std::shared_ptr<CallLog> calls_;
  std::unique_ptr<ScopedTrackSourceFactory> source_factory_;
  std::unique_ptr<ScopedTrackRendererFactory> renderer_factory_;

 public:
  platform::testing::ScopedLogCapture logs;
  RecordingListener listener;
  std::unique_ptr<DashPlayer> player;
  std::unique_ptr<DashPlayerPeer> peer;
};

}  // namespace testing
}  // namespace orvex

#endif  // TESTS_SUPPORT_PLAYER_HARNESS_H_
