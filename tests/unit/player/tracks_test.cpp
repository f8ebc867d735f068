/*
 * Exercises how the player lists, selects, deactivates and activates tracks, and how it judges
 * resolution caps, oversized video and the fit of a new source. The selection tests script a fake
 * source and renderer, drive the public player calls, then read the fakes' call logs and the
 * captured log lines to see what reached which component and in what order. The resolution,
 * over-FHD and comparison checks reach the internals through peer_ and run from parameter tables,
 * under a scoped platform config where panel or chipset matters. Scripts are registered before the
 * player opens, because they act on the next source or renderer.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/services_testing.h"
#include "player_fixture.h"

namespace orvex {
namespace testing {
namespace {

using ::testing::ElementsAre;

// The source switches its active audio track when asked to select one.
void SwitchActiveAudioOnSelect(FakeTrackSource& source) {
  // The callback runs long after this function has returned, so it captures its own copy of the
  // pointer. The source must still exist whenever SelectTrack is called on it.
  FakeTrackSource* s = &source;
  source.OnCall("SelectTrack", [s] {
    s->Configure([](FakeTrackSource::Script& sc) {
      for (Track& t : sc.tracks) {
        // Whatever index was asked for, audio index 1 becomes active and other audio tracks
        // inactive; tracks of other types keep their flag. Tests using this helper therefore have
        // to select index 1.
        if (t.type == kTrackTypeAudio) t.active = t.index == 1;
      }
    });
  });
}

// Names of the calls in `log` that are among `wanted`, in order.
std::vector<std::string> Only(const CallLog& log, const std::vector<std::string>& wanted) {
  std::vector<std::string> out;
  for (const std::string& n : log.Names()) {
    // Repeated calls are kept, so comparing the result with ElementsAre also catches a call that
    // was made twice.
    if (std::find(wanted.begin(), wanted.end(), n) != wanted.end()) out.push_back(n);
  }
  return out;
}

// Before Prepare the audio count is -1, not 0, which tells "not known yet" apart from "no such
// track". The same queries are repeated after Prepare to show that the empty answers came from the
// missing preparation.
TEST_F(PlayerTest, Queries_AnswerEmptyBeforeTheSourceIsPrepared) {
  ASSERT_TRUE(player_->Open("http://127.0.0.1/a.mpd"));
  EXPECT_TRUE(player_->GetTrackInfo().empty());
  EXPECT_EQ(player_->GetTrackCount(kTrackTypeAudio), -1);
  EXPECT_EQ(player_->GetTrackLanguageCode(kTrackTypeAudio, 0), "");
  EXPECT_TRUE(player_->GetActiveTrackInfo().empty());
  ASSERT_TRUE(player_->Prepare());
  EXPECT_EQ(player_->GetTrackInfo().size(), 3u);
  EXPECT_EQ(player_->GetTrackCount(kTrackTypeAudio), 2);
  EXPECT_EQ(player_->GetActiveTrackInfo().size(), 2u);
}

TEST_F(PlayerTest, SelectTrack_OutOfRange_IsRefusedBeforeTheMachine) {
  EXPECT_FALSE(player_->SelectTrack(kTrackTypeAudio, 0)) << "count is -1 before prepare";
  ASSERT_TRUE(OpenPrepareAndStart());
  // With two audio tracks the valid indexes are 0 and 1, so -1 and 2 are the nearest values
  // outside on either side.
  for (int index : {-1, 2}) {
    EXPECT_FALSE(player_->SelectTrack(kTrackTypeAudio, index));
    EXPECT_TRUE(logs_.Contains("index[" + std::to_string(index) +
                               "] is out of range[type:0, cnt:2]!"));
  }
  // The refusal has to come from the player's own range check, so the source must never have been
  // asked.
  EXPECT_EQ(source()->CountOf("SelectTrack"), 0u);
}

// Audio index 0 is the active one after start. Selecting it again succeeds as a no-op, and the
// zero call count shows that success did not come from a real switch.
TEST_F(PlayerTest, SelectTrack_AlreadyActive_ChangesNothing) {
  ASSERT_TRUE(OpenPrepareAndStart());
  EXPECT_TRUE(player_->SelectTrack(kTrackTypeAudio, 0));
  EXPECT_TRUE(logs_.Contains("the index[0] is already activated"));
  EXPECT_EQ(source()->CountOf("SelectTrack"), 0u);
}

TEST_F(PlayerTest, SelectTrack_Seamless_SwitchesWithoutSeeking) {
  fakes_.ScriptNextSource([](FakeTrackSource& s) {
    s.Configure([](FakeTrackSource::Script& sc) { sc.seamless_selectable = true; });
    SwitchActiveAudioOnSelect(s);
  });
  fakes_.ScriptNextRenderer([](FakeTrackRenderer& r) {
    r.Configure([](FakeTrackRenderer::Script& sc) { sc.playing_time_ms = 7000; });
  });
  ASSERT_TRUE(OpenPrepareAndStart());
  // Opening and starting also drive the renderer. Clearing the log here leaves just the calls made
  // by the selection.
  fakes_.Log().Clear();
  EXPECT_TRUE(player_->SelectTrack(kTrackTypeAudio, 1));
  // Both Seek names are in the filter but not in the expected list, so a seek by either component
  // would appear in the result and fail the match. Dropping them from the filter would hide
  // exactly what this test guards against.
  EXPECT_THAT(Only(fakes_.Log(), {"renderer.Deactivate", "source.SelectTrack", "renderer.Pause",
                                  "renderer.Activate", "renderer.Start", "renderer.Seek",
                                  "source.Seek"}),
              ElementsAre("renderer.Deactivate", "source.SelectTrack", "renderer.Pause",
                          "renderer.Activate", "renderer.Start"));
  // The source is given track type 0 (audio), index 1 and the scripted playing time of 7000 ms, so
  // the new track can continue from the current position.
  EXPECT_EQ(source()->Log().LastArgs("SelectTrack"), "0,1,7000");
  EXPECT_EQ(renderer()->Log().LastArgs("Activate"), "0,1,audio/mpeg");
}

TEST_F(PlayerTest, SelectTrack_SeamlessWhilePaused_StaysPaused) {
  fakes_.ScriptNextSource([](FakeTrackSource& s) {
    s.Configure([](FakeTrackSource::Script& sc) { sc.seamless_selectable = true; });
    SwitchActiveAudioOnSelect(s);
  });
  ASSERT_TRUE(OpenPrepareAndStart());
  ASSERT_TRUE(player_->Pause());
  // Counted after the first start, so the later comparison isolates a Start made by the track
  // switch. The playing variant expects that Start; here it would break the pause.
  const size_t starts = renderer()->CountOf("Start");
  EXPECT_TRUE(player_->SelectTrack(kTrackTypeAudio, 1));
  EXPECT_EQ(renderer()->Log().LastArgs("Activate"), "0,1,audio/mpeg");
  EXPECT_EQ(renderer()->CountOf("Start"), starts) << "the renderer plays again only on Resume";
  EXPECT_EQ(player_->GetState(), State::kPaused);
}

// Without seamless_selectable the source is still told the new track, but playback moves over by a
// seek to the current position, with the source paused around its own seek.
TEST_F(PlayerTest, SelectTrack_NotSeamless_SwitchesBySeeking) {
  fakes_.ScriptNextSource([](FakeTrackSource& s) { SwitchActiveAudioOnSelect(s); });
  fakes_.ScriptNextRenderer([](FakeTrackRenderer& r) {
    r.Configure([](FakeTrackRenderer::Script& sc) { sc.playing_time_ms = 7000; });
  });
  ASSERT_TRUE(OpenPrepareAndStart());
  fakes_.Log().Clear();
  EXPECT_TRUE(player_->SelectTrack(kTrackTypeAudio, 1));
  EXPECT_TRUE(logs_.Contains("Can't select track seamless, need to do seek operation"));
  // renderer.Activate is filtered for but not expected: on this path the renderer is sought, not
  // reactivated.
  EXPECT_THAT(Only(fakes_.Log(), {"source.SelectTrack", "renderer.Seek", "source.Pause",
                                  "source.Seek", "source.Resume", "renderer.Activate"}),
              ElementsAre("source.SelectTrack", "renderer.Seek", "source.Pause", "source.Seek",
                          "source.Resume"));
  // Both components seek to the scripted 7000 ms at rate 1, so the position is kept across the
  // switch. The renderer's last value is the mute flag, here off.
  EXPECT_EQ(renderer()->Log().LastArgs("Seek"), "7000,1,0");
  EXPECT_EQ(source()->Log().LastArgs("Seek"), "7000,1");
}

TEST_F(PlayerTest, SelectTrack_SourceRefusal_FailsTheSelection) {
  fakes_.ScriptNextSource([](FakeTrackSource& s) {
    s.Configure([](FakeTrackSource::Script& sc) { sc.select_track_result = false; });
  });
  ASSERT_TRUE(OpenPrepareAndStart());
  EXPECT_FALSE(player_->SelectTrack(kTrackTypeAudio, 1));
  // The source is not scripted as seamless, so a successful selection would go on to seek. No
  // renderer seek means the player stopped at the refusal.
  EXPECT_EQ(renderer()->CountOf("Seek"), 0u);
}

// kTrackTypeMax and -1 lie just outside the valid types on either side and are refused. A valid
// type is accepted even before Open, when there is no renderer yet to deactivate.
TEST_F(PlayerTest, DeactivateActivate_TypeChecksAndFlagBeforePrepare) {
  EXPECT_FALSE(player_->Deactivate(kTrackTypeMax));
  EXPECT_FALSE(player_->Activate(static_cast<TrackType>(-1)));
  EXPECT_TRUE(player_->Deactivate(kTrackTypeSubtitle));
  EXPECT_TRUE(logs_.Contains("Not supported tracktype", LOG_PRIO_ERROR));
  EXPECT_EQ(fakes_.RendererCount(), 0u) << "nothing touched before open";
}

TEST_F(PlayerTest, DeactivateThenActivate_WhilePlaying_ResumesFromTheDeactivationTime) {
  fakes_.ScriptNextRenderer([](FakeTrackRenderer& r) {
    r.Configure([](FakeTrackRenderer::Script& sc) { sc.playing_time_ms = 4200; });
  });
  ASSERT_TRUE(OpenPrepareAndStart());
  EXPECT_TRUE(player_->Deactivate(kTrackTypeAudio));
  EXPECT_EQ(renderer()->Log().LastArgs("Deactivate"), "0");
  // The Deactivate call was checked above; clearing now means the order below covers reactivation
  // alone.
  fakes_.Log().Clear();
  EXPECT_TRUE(player_->Activate(kTrackTypeAudio));
  EXPECT_THAT(Only(fakes_.Log(), {"renderer.Activate", "renderer.Seek", "source.Pause",
                                  "source.Seek", "source.Resume"}),
              ElementsAre("renderer.Activate", "renderer.Seek", "source.Pause", "source.Seek",
                          "source.Resume"));
  // 4200 ms is the playing time the renderer reported when the track was deactivated, and
  // reactivation seeks the source back to it.
  EXPECT_EQ(source()->Log().LastArgs("Seek"), "4200,1");
}

// The codec type is chosen before the tracks exist and takes effect when Prepare fills them in, so
// the calls must come in this order. Subtitle tracks have no codec choice and are refused.
TEST_F(PlayerTest, SetCodecType_SoftwareMarksTracksAtPrepare) {
  EXPECT_FALSE(player_->SetCodecType(kTrackTypeSubtitle, kPlayerCodecTypeSW));
  EXPECT_TRUE(logs_.Contains("wrong TrackType , TrackType[2]"));
  EXPECT_TRUE(player_->SetCodecType(kTrackTypeVideo, kPlayerCodecTypeSW));
  EXPECT_TRUE(logs_.Contains("TrackType[1],PlayerCodecType [software]"));
  ASSERT_TRUE(OpenAndPrepare());
  for (const Track& t : peer_->tracks()) {
    // Comparing the flag with the type test checks both directions: video tracks must carry it,
    // and the others must not.
    EXPECT_EQ(t.use_swdecoder, t.type == kTrackTypeVideo) << t.type;
  }
}

// A local path that does not exist is refused before the source hears of it, while an http address
// is passed on without such a check.
TEST_F(PlayerTest, SetSubtitlePath_ChecksLocalFilesOnly) {
  ASSERT_TRUE(player_->Open("http://127.0.0.1/a.mpd"));
  EXPECT_FALSE(player_->SetSubtitlePath("/nonexistent/dir/sub.vtt"));
  EXPECT_TRUE(logs_.Contains("Invalid subtitle path: [/nonexistent/dir/sub.vtt]"));
  EXPECT_EQ(source()->CountOf("AddSource"), 0u);
  EXPECT_TRUE(player_->SetSubtitlePath("http://127.0.0.1/sub.vtt"));
  // rfind with start position 0 can match only at the beginning, so this is a prefix test. The
  // arguments after the second comma are left open and printed on failure.
  EXPECT_EQ(source()->Log().LastArgs("AddSource").rfind("http://127.0.0.1/sub.vtt,8,", 0), 0u)
      << source()->Log().LastArgs("AddSource");
}

TEST_F(PlayerTest, SetPreferredLanguage_RefusedBeforeOpen) {
  EXPECT_FALSE(player_->SetPreferredLanguage(kTrackTypeAudio, "en", "fr", ""));
  EXPECT_TRUE(logs_.Contains("Invalid State , current 0", LOG_PRIO_ERROR));
}

// One panel size and optional settings, with the expected results. A fixed size of 0 by 0 means
// that no fixed maximum took effect, even though an adjusted cap is still written.
struct FeasibleCase {
  const char* name;
  int panel_w;
  int panel_h;
  const char* cap;   // ADAPTIVE_INFO_FIXED_MAX_RESOLUTION before, or null
  const char* mode_4k;
  const char* adjusted;
  int fixed_w;
  int fixed_h;
};

class FeasibleMaxResolution : public PlayerTest,
                              public ::testing::WithParamInterface<FeasibleCase> {};

TEST_P(FeasibleMaxResolution, WritesTheAdjustedCap) {
  const FeasibleCase& c = GetParam();
  // The config must be in place before UpdateFeasibleMaxResolution reads the panel size, and it
  // stays in force until the end of the test.
  platform::testing::ScopedPlatformConfig platform(
      "{\"sysinfo\": {\"com.quessa/featureconf/panel_resolution_width\": " +
      std::to_string(c.panel_w) + ", \"com.quessa/featureconf/panel_resolution_height\": " +
      std::to_string(c.panel_h) + "}}");
  // A null entry leaves the property unset, which is a different case from setting it to some
  // text.
  if (c.cap) peer_->track_state().SetProperty("ADAPTIVE_INFO_FIXED_MAX_RESOLUTION", c.cap);
  if (c.mode_4k) peer_->track_state().SetProperty("SET_MODE_4K", c.mode_4k);
  peer_->UpdateFeasibleMaxResolution();
  EXPECT_EQ(peer_->properties()["ADAPTIVE_INFO_FIXED_MAX_RESOLUTION"], c.adjusted);
  EXPECT_EQ(peer_->fixed_max_width(), c.fixed_w);
  EXPECT_EQ(peer_->fixed_max_height(), c.fixed_h);
}

// Caps are rounded up to a standard size: on the 3840 by 2160 panel, "1280X720" becomes 1920X1080
// and "3840X2160" becomes 4096X2160. "3840x2160" with a small x does not parse, so that row ends
// like the one without a cap, with 0 by 0 fixed. SET_MODE_4K fixes 4096 by 2160 on the UHD panel
// but has no effect on the FHD one.
INSTANTIATE_TEST_SUITE_P(
    Tracks, FeasibleMaxResolution,
    ::testing::Values(
        FeasibleCase{"FhdPanel", 1920, 1080, nullptr, nullptr, "1920X1080", 0, 0},
        FeasibleCase{"UhdPanel", 3840, 2160, nullptr, nullptr, "4096X2160", 0, 0},
        FeasibleCase{"EightKPanel", 7680, 4320, nullptr, nullptr, "7680X4320", 0, 0},
        FeasibleCase{"UhdPanelUhdCap", 3840, 2160, "3840X2160", nullptr, "4096X2160", 4096, 2160},
        FeasibleCase{"UhdPanelHdCap", 3840, 2160, "1280X720", nullptr, "1920X1080", 1920, 1080},
        FeasibleCase{"EightKPanelUhdCap", 7680, 4320, "3840X2160", nullptr, "4096X2160", 4096,
                     2160},
        FeasibleCase{"UnparsableCap", 3840, 2160, "3840x2160", nullptr, "4096X2160", 0, 0},
        FeasibleCase{"Mode4kOnUhd", 3840, 2160, nullptr, "true", "4096X2160", 4096, 2160},
        FeasibleCase{"Mode4kOnFhd", 1920, 1080, nullptr, "TRUE", "1920X1080", 0, 0}),
    [](const ::testing::TestParamInfo<FeasibleCase>& info) { return info.param.name; });

struct OverFhdCase {
  const char* name;
  const char* chipset;  // null: key absent
  Track video;
  bool over;
};

// Builds an active video track whose frame rate is the fraction num/den. A maximum size of 0 by 0,
// the default, stands for a track that declares none.
Track Video(int w, int h, int num, int den, int maxw = 0, int maxh = 0) {
  Track t = MakeTrack(kTrackTypeVideo, 0, true, w, h, "video/x-h264");
  t.framerate_num = num;
  t.framerate_den = den;
  t.maxwidth = maxw;
  t.maxheight = maxh;
  return t;
}

class OverFhd : public PlayerTest, public ::testing::WithParamInterface<OverFhdCase> {};

TEST_P(OverFhd, UsesTheChipsetLimits) {
  const OverFhdCase& c = GetParam();
  std::string config = "{\"sysinfo\": {";
  // With a null chipset the sysinfo object stays empty but the text is still valid JSON, so the
  // lookup finds no key.
  if (c.chipset) config += std::string("\"com.quessa/featureconf/product.chipset\": \"") + c.chipset + "\"";
  config += "}}";
  platform::testing::ScopedPlatformConfig platform(config);
  EXPECT_EQ(peer_->IsOverFhdContent({c.video}), c.over);
}

// At 1920 by 1080 the frame rate decides for an unlisted chipset: 60000/1000 is 60 and counts as
// over, 30/1 does not. TERNA1 accepts 3840 by 2160 at 60, which others do not even at 30. A 1280
// by 720 track with a declared maximum of 3840 by 2160 is judged by that maximum, and a
// denominator of 0 must not end in a division.
INSTANTIATE_TEST_SUITE_P(
    Tracks, OverFhd,
    ::testing::Values(OverFhdCase{"UnknownChipsetUhd", nullptr, Video(3840, 2160, 30, 1), true},
                      OverFhdCase{"UnknownChipsetFhd60", "OTHER", Video(1920, 1080, 60000, 1000),
                                  true},
                      OverFhdCase{"UnknownChipsetFhd30", "OTHER", Video(1920, 1080, 30, 1), false},
                      OverFhdCase{"Terna1Uhd60", "TERNA1", Video(3840, 2160, 60, 1), false},
                      OverFhdCase{"Willo2Uhd", "WILLO2", Video(3840, 2160, 30, 1), true},
                      OverFhdCase{"MaxSizeWins", "OTHER", Video(1280, 720, 30, 1, 3840, 2160),
                                  true},
                      OverFhdCase{"ZeroDenominator", "OTHER", Video(1920, 1080, 30, 0), false}),
    [](const ::testing::TestParamInfo<OverFhdCase>& info) { return info.param.name; });

TEST_F(PlayerTest, OverFhd_EmptyListIsNot) {
  EXPECT_FALSE(peer_->IsOverFhdContent({}));
  EXPECT_TRUE(logs_.Contains("track size is zero"));
}

// Sample rate, codec version and channel count are parameters because the comparison rows vary or
// depend on them; the rest is the same for each audio track built here.
Track Audio(const char* mime, int rate, int version, int channels = 2) {
  Track t = MakeTrack(kTrackTypeAudio, 0, true, 0, 0, mime);
  t.sample_rate = rate;
  t.version = version;
  t.channels = channels;
  return t;
}

// The two lists are the tracks of the source now playing and of the one to follow; match says
// whether playback can carry on with the second.
struct CompareCase {
  const char* name;
  std::vector<Track> previous;
  std::vector<Track> current;
  bool match;
};

class CompareTracks : public PlayerTest, public ::testing::WithParamInterface<CompareCase> {};

TEST_P(CompareTracks, DecidesWhetherTheNewSourceFits) {
  EXPECT_EQ(peer_->CompareTrackInfo(GetParam().previous, GetParam().current), GetParam().match);
}

// A change from 44100 to 48000 is accepted for audio/mpeg version 4 but not for audio/x-eac3. For
// frame rates, 30000/1001 is about 29.97003, so 2997/100 is only 0.00003 away and fits, while 30/1
// is about 0.03 away and does not. An empty list fits nothing, even with a valid video on the
// other side.
INSTANTIATE_TEST_SUITE_P(
    Tracks, CompareTracks,
    ::testing::Values(
        CompareCase{"Mpeg4_44100Vs48000", {Audio("audio/mpeg", 44100, 4)},
                    {Audio("audio/mpeg", 48000, 4)}, true},
        CompareCase{"OtherCodec_44100Vs48000", {Audio("audio/x-eac3", 44100, 0)},
                    {Audio("audio/x-eac3", 48000, 0)}, false},
        CompareCase{"Channels", {Audio("audio/mpeg", 48000, 4, 2)},
                    {Audio("audio/mpeg", 48000, 4, 6)}, false},
        CompareCase{"FrameRateWithin5Thousandths", {Video(1920, 1080, 30000, 1001)},
                    {Video(1920, 1080, 2997, 100)}, true},
        CompareCase{"FrameRateApart", {Video(1920, 1080, 30000, 1001)},
                    {Video(1920, 1080, 30, 1)}, false},
        CompareCase{"UhdVsFhd", {Video(3840, 2160, 30, 1)}, {Video(1920, 1080, 30, 1)}, false},
        CompareCase{"EmptyList", {}, {Video(1920, 1080, 30, 1)}, false}),
    [](const ::testing::TestParamInfo<CompareCase>& info) { return info.param.name; });

}  // namespace
}  // namespace testing
}  // namespace orvex
