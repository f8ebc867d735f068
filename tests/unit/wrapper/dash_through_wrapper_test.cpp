#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/fake_components.h"
#include "host_recorder.h"
#include "orvex_wrapper.h"

namespace orvex {
namespace testing {
namespace {

Track MakeTrack(TrackType type, const char* mime) {
  Track t;
  t.type = type;
  t.index = 0;
  t.active = true;
  t.mimetype = mime;
  if (type == kTrackTypeVideo) {
    t.width = t.maxwidth = 1280;
    t.height = t.maxheight = 720;
  } else {
    t.sample_rate = 48000;
    t.channels = 2;
  }
  return t;
}

// A DASH handle on the shared fake components: calls reach the DASH player
// and its reports come back through the host's table.
TEST(DashThroughWrapper, HostDrivesTheDashPlayerAndHearsItsEvents) {
  FakeComponents fakes;
  fakes.ScriptEverySource([](FakeTrackSource& s) {
    s.Configure([](FakeTrackSource::Script& sc) {
      sc.tracks = {MakeTrack(kTrackTypeVideo, "video/x-h264"),
                   MakeTrack(kTrackTypeAudio, "audio/mpeg")};
      sc.duration_ms = 10000;
    });
  });
  HostRecorder host;
  OrvexListener table = FullTable();
  OrvexRef player = CreatePlayer(PlayerType::kDASH);
  ASSERT_NE(player, nullptr);
  RegisterListener(player, &table, &host);

  ASSERT_TRUE(Open(player, "http://127.0.0.1/manifest.mpd"));
  ASSERT_TRUE(fakes.source());
  EXPECT_EQ(GetState(player), State::kIdle);
  ASSERT_TRUE(PrepareAsync(player));
  // Reported from within the transition: the state may still read the one
  // before until the transition ends, which Start waits for.
  ASSERT_TRUE(host.WaitFor("prepared(1)"));
  EXPECT_EQ(GetTrackCount(player, kTrackTypeAudio), 1);

  ASSERT_TRUE(Start(player));
  EXPECT_EQ(GetState(player), State::kPlaying);
  EXPECT_TRUE(host.WaitFor("playing()"));
  ASSERT_TRUE(fakes.renderer()->Raise([](TrackRendererAdapter::EventListener& l) { l.OnEos(); }));
  EXPECT_TRUE(host.WaitFor("completed()"));

  EXPECT_TRUE(Stop(player));
  EXPECT_TRUE(Close(player));
  EXPECT_EQ(GetState(player), State::kNone);
  DestroyPlayer(player);

  for (const std::string& c : host.Calls()) {
    EXPECT_NE(c, "state_changed_to_playing()");
    EXPECT_EQ(c.rfind("error", 0), std::string::npos) << c;
  }
}

}  // namespace
}  // namespace testing
}  // namespace orvex
