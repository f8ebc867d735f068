// Every public operation in every lifecycle stage, each on a fresh player
// that is then destroyed: nothing may crash or hang, and the operations
// whose result depends on the state must refuse where they are not allowed.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "player_fixture.h"

namespace orvex {
namespace testing {
namespace {

// The values index kStageNames, the expected strings and the table of reached states, and kStages
// is their length. A new stage needs an entry in each of them, in the same position, and a step in
// Reach.
enum Stage { kNeverOpened, kOpened, kPrepared, kPlaying, kPaused, kStopped, kClosed, kStages };
const char* const kStageNames[kStages] = {"never opened", "opened", "prepared", "playing",
                                          "paused",       "stopped", "closed"};

// Result of one call: 1 true, 0 false, -1 nothing to compare.
using Call = std::function<int(Orvex&)>;

// One operation and its expected result in every stage. The name appears in the failure trace.
struct Row {
  const char* name;
  // One character per stage, in Stage order: '1' true, '0' false, '.' any.
  const char* expected;
  // A call that returns -1 must have '.' in every column, because -1 matches neither '0' nor '1'.
  Call call;
};

// Gives the same 1 or 0 that the test derives from the expected digit.
int B(bool b) { return b ? 1 : 0; }

// Built once, on first use. The column letters stand above the strings: "0100000" for Prepare
// means it succeeds only in the opened stage. Stopped has a column of its own although it reports
// the same state as opened, and the results differ: Seek, "1111101", is accepted when opened and
// refused only when stopped.
const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = {
      // Lifecycle.                  N O R P Z S C
      {"Open", "1000001", [](Orvex& p) { return B(p.Open("http://127.0.0.1/b.mpd")); }},
      {"Prepare", "0100000", [](Orvex& p) { return B(p.Prepare()); }},
      {"PrepareAsync", "1111100", [](Orvex& p) { return B(p.PrepareAsync()); }},
      {"Start", "0010100", [](Orvex& p) { return B(p.Start()); }},
      {"Pause", "0011100", [](Orvex& p) { return B(p.Pause()); }},
      {"Resume", "0011100", [](Orvex& p) { return B(p.Resume()); }},
      {"Seek", "1111101", [](Orvex& p) { return B(p.Seek(1000)); }},
      {"Stop", "1111111", [](Orvex& p) { return B(p.Stop()); }},
      {"Close", "1111111", [](Orvex& p) { return B(p.Close()); }},
      {"StopThenClose", "1111111", [](Orvex& p) { return B(p.Stop() && p.Close()); }},
      {"Suspend", "0011100", [](Orvex& p) { return B(p.Suspend()); }},
      {"Restore", "0111110", [](Orvex& p) { return B(p.Restore(State::kPlaying)); }},
      {"RestoreReady", "0010000", [](Orvex& p) { return B(p.Restore(State::kReady)); }},
      {"SetData", "0011100", [](Orvex& p) { return B(p.SetData("{\"max-bandwidth\":1000}")); }},
      {"GetData", "0011100",
       [](Orvex& p) {
         std::string json = "{\"max-bandwidth\":0}";
         return B(p.GetData(json));
       }},
      {"GetMemento", "0111110",
       [](Orvex& p) {
         // Only the return value is compared; the contents of the memento are not. The other rows
         // with output arguments work the same way.
         PlayerMemento m;
         return B(p.GetMemento(&m));
       }},
      {"SetPrebufferMode", ".......",
       [](Orvex& p) {
         p.SetPrebufferMode(false);
         return -1;
       }},
      {"SetDrm", ".......",
       [](Orvex& p) {
         p.SetDrm(drm::Property());
         return -1;
       }},
      {"DrmLicenseAcquiredDone", ".......",
       [](Orvex& p) {
         p.DrmLicenseAcquiredDone(kTrackTypeVideo);
         return -1;
       }},
      // Time.
      {"GetPlayingTime", "0011100",
       [](Orvex& p) {
         uint64_t t = 7;
         return B(p.GetPlayingTime(&t));
       }},
      {"GetDuration", "1111111",
       [](Orvex& p) {
         int64_t d = 7;
         return B(p.GetDuration(&d));
       }},
      {"SetStopPosition", ".......",
       [](Orvex& p) {
         p.SetStopPosition(5000);
         return -1;
       }},
      // Tracks.
      {"GetTrackCount", "0011100", [](Orvex& p) { return B(p.GetTrackCount(kTrackTypeAudio) >= 0); }},
      {"GetTrackInfo", "0011100", [](Orvex& p) { return B(!p.GetTrackInfo().empty()); }},
      {"GetActiveTrackInfo", "0011100", [](Orvex& p) { return B(!p.GetActiveTrackInfo().empty()); }},
      {"GetCaptionTrackInfo", ".......",
       [](Orvex& p) {
         p.GetCaptionTrackInfo();
         return -1;
       }},
      {"GetTrackLanguageCode", ".......",
       [](Orvex& p) {
         p.GetTrackLanguageCode(kTrackTypeAudio, 1);
         return -1;
       }},
      {"SelectTrack", "0011100", [](Orvex& p) { return B(p.SelectTrack(kTrackTypeAudio, 1)); }},
      {"SelectTrackOutOfRange", "0000000",
       [](Orvex& p) { return B(p.SelectTrack(kTrackTypeAudio, 2)); }},
      {"Deactivate", "11...11", [](Orvex& p) { return B(p.Deactivate(kTrackTypeAudio)); }},
      {"Activate", "11...11", [](Orvex& p) { return B(p.Activate(kTrackTypeAudio)); }},
      {"DeactivateBadType", "0000000",
       [](Orvex& p) { return B(p.Deactivate(static_cast<TrackType>(7))); }},
      {"SetCodecType", "1111111",
       [](Orvex& p) { return B(p.SetCodecType(kTrackTypeAudio, kPlayerCodecTypeSW)); }},
      {"SetSubtitlePath", "0.....0",
       [](Orvex& p) { return B(p.SetSubtitlePath("http://127.0.0.1/sub.vtt")); }},
      {"SetPreferredLanguage", "0111110",
       [](Orvex& p) { return B(p.SetPreferredLanguage(kTrackTypeAudio, "en", "", "")); }},
      // Properties.
      {"SetStreamingProperty", ".......",
       [](Orvex& p) {
         // Several keys in one row, so that each stage meets them all. In the last value both
         // settings are empty after the equals sign, which must not bring the player down either.
         p.SetStreamingProperty("ADAPTIVE_INFO", "FIXED_MAX_RESOLUTION=1280x720");
         p.SetStreamingProperty("NETWORK_SPEED", "1000");
         p.SetStreamingProperty("ATSC3_L1_SERVER_TIME", "1");
         p.SetStreamingProperty("CONFIG_LOW_LATENCY", "MAXPLAYACKRATE=,TARGET_LATENCY=");
         return -1;
       }},
      {"GetStreamingProperty", "0111110",
       [](Orvex& p) { return B(!p.GetStreamingProperty("CUR_LATENCY").empty()); }},
      // Display, audio and device.
      {"SetDisplay", "0111110",
       [](Orvex& p) { return B(p.SetDisplay(DisplayType::kOverlay, 1, 0, 0, 100, 100)); }},
      {"SetDisplayWindow", "0111110",
       [](Orvex& p) { return B(p.SetDisplay(DisplayType::kOverlay, nullptr)); }},
      {"SetDisplayMode", "0111110",
       [](Orvex& p) { return B(p.SetDisplayMode(DisplayMode::kFullScreen)); }},
      {"SetDisplayRoi", "0111110",
       [](Orvex& p) {
         Geometry g;
         g.w = 10;
         g.h = 10;
         return B(p.SetDisplayRoi(g));
       }},
      {"SetVideoRoi", "0111110", [](Orvex& p) { return B(p.SetVideoRoi(CropArea())); }},
      {"SetDisplayRotate", "0.....0",
       [](Orvex& p) { return B(p.SetDisplayRotate(DisplayRotation::kRotate90)); }},
      {"GetDisplayRotate", "0111110",
       [](Orvex& p) {
         DisplayRotation r = DisplayRotation::kNone;
         return B(p.GetDisplayRotate(&r));
       }},
      {"GetDisplayRotationSupport", "0011100",
       [](Orvex& p) {
         bool supported = true;
         return B(p.GetDisplayRotationSupport(supported));
       }},
      {"SetDisplayVisible", "0111110", [](Orvex& p) { return B(p.SetDisplayVisible(true)); }},
      {"GetVirtualRscId", "0011100",
       [](Orvex& p) {
         int id = 0;
         return B(p.GetVirtualRscId(RscType::kVideoRenderer, &id));
       }},
      {"SetAlternativeVideoResource", "1100011",
       [](Orvex& p) { return B(p.SetAlternativeVideoResource(1)); }},
      {"SetAdvancedPictureQualityType", "1100011",
       [](Orvex& p) { return B(p.SetAdvancedPictureQualityType(AdvPictureQualityType::kKanvi)); }},
      {"SetAudioMuteThenIsMuted", "0111110",
       [](Orvex& p) { return B(p.SetAudioMute(true) && p.IsMuted()); }},
      {"SetVolume", "0001100", [](Orvex& p) { return B(p.SetVolume(5)); }},
      {"GetVolume", "0001100",
       [](Orvex& p) {
         int v = 0;
         return B(p.GetVolume(&v));
       }},
      {"SetAntiAcousticShock", "0110110", [](Orvex& p) { return B(p.SetAntiAcousticShock()); }},
      {"DeviceQueries", ".......",
       [](Orvex& p) {
         int year = 0;
         p.GetTVYear(year);
         p.IsRotatableDevice();
         return -1;
       }},
      {"VoidSetters", ".......",
       [](Orvex& p) {
         // These calls give no result to compare, so they share a row. A failure here is traced to
         // the row and stage, not to the single setter.
         p.SetWindowStandAloneMode();
         p.SetVideoStillMode(StillMode::kOn);
         p.SetVideoFrameBufferType(DecodedVideoFrameBufferType::kCopy);
         p.SetAppId("app");
         PlayerAppInfo info;
         info.id = "app";
         p.SetAppInfo(info);
         return -1;
       }},
  };
  return rows;
}

// Scripts the sources and walks a player to a stage. The one test runs the entire table on a
// single fixture, so the listener and the fakes are shared by all the players it creates.
class StateTableTest : public PlayerTest {
 protected:
  StateTableTest() {
    // The track rows depend on this list: audio index 1 must be selectable and index 2 out of
    // range.
    std::vector<Track> tracks = DefaultTracks();
    // Applies to every source and not just the next one, because each player that is opened gets
    // its own. The tracks are captured by value, since the lambda is used after this constructor's
    // local is gone.
    fakes_.ScriptEverySource([tracks](FakeTrackSource& s) {
      s.Configure([&](FakeTrackSource::Script& sc) {
        sc.tracks = tracks;
        // Long enough for the seek to 1000 and the stop position of 5000 in the table to lie
        // inside the stream.
        sc.duration_ms = 60000;
      });
    });
  }

  // A new player brought to `stage`; false when a step on the way failed.
  bool Reach(DashPlayer& p, Stage stage) {
    // Registered before the first return, so even a player that is never opened has a listener.
    p.RegisterListener(&listener_, &listener_);
    if (stage == kNeverOpened) return true;
    if (!p.Open("http://127.0.0.1/a.mpd")) return false;
    if (stage == kOpened) return true;
    if (!p.Prepare()) return false;
    if (stage == kPrepared) return true;
    if (!p.Start()) return false;
    if (stage == kPlaying) return true;
    // Paused branches off from playing. The stopped and closed stages go on from playing without a
    // pause.
    if (stage == kPaused) return p.Pause();
    if (!p.Stop()) return false;
    // For kStopped the right-hand side is not evaluated, so Close runs only for kClosed.
    return stage == kStopped || p.Close();
  }
};

// Runs each row in each stage. A wrong result is only an EXPECT, so the rest of the table still
// runs, whereas failing to reach a stage ends the test, as nothing after it would mean anything.
TEST_F(StateTableTest, EveryOperationInEveryStage_NeverCrashes_AndRefusesWhereNotAllowed) {
  // Opened and stopped both report kIdle, and never opened and closed both report kNone. The state
  // alone therefore does not identify the stage, which is why expectations are kept per stage.
  const State reached[kStages] = {State::kNone,    State::kIdle,   State::kReady, State::kPlaying,
                                  State::kPaused,  State::kIdle,   State::kNone};
  for (const Row& row : Rows()) {
    // Guards the indexing below: a string that is too short would be read at or past its
    // terminator.
    ASSERT_EQ(std::string(row.expected).size(), static_cast<size_t>(kStages)) << row.name;
    for (int stage = 0; stage < kStages; ++stage) {
      SCOPED_TRACE(std::string(row.name) + " when " + kStageNames[stage]);
      // A new player for each cell, because a call such as Close or Stop changes the stage for
      // whatever follows.
      std::unique_ptr<DashPlayer> player(new DashPlayer());
      ASSERT_TRUE(Reach(*player, static_cast<Stage>(stage)));
      // Checked before the call, so that a wrong starting point is not mistaken for a wrong
      // result.
      ASSERT_EQ(player->GetState(), reached[stage]);
      const int result = row.call(*player);
      const char want = row.expected[stage];
      // The dot has to be skipped explicitly: '.' - '0' is -2, which would not match even the -1
      // of a call without a result. For digits, '1' - '0' gives 1.
      if (want != '.') {
        EXPECT_EQ(result, want - '0');
      }
      // Every stage must also tear down after the call, whatever it did.
      player.reset();
    }
  }
}

}  // namespace
}  // namespace testing
}  // namespace orvex
