/*
 * Checks what a prepare hands to the source and the renderer, in which order, and how it fails.
 * Two parameterised suites cover the renderer's attributes and the failing steps; the other tests
 * cover track selection, source configuration, the application name, multiview limits and DRM
 * calls. Fakes are scripted before Open, which creates them, and their call logs are read after
 * Prepare returns or its event has arrived. Where a test opens the same player repeatedly, it
 * compares counts with a baseline, because the log and the listener keep earlier entries.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <typeinfo>
#include <utility>
#include <vector>

#include "platform/services_testing.h"
#include "player_fixture.h"

namespace orvex {
namespace testing {
namespace {

using ::testing::ElementsAreArray;
using Attrs = std::vector<std::pair<int, std::string>>;

// One row of the attribute suite: what the source and track report, and the exact attribute list
// that must follow. Order and length both count.
struct AttributeCase {
  const char* name;
  int bitstreams;
  const char* start_time;  // null: the source has no INTERNAL_START_TIME
  bool low_latency;
  bool uhd;
  Attrs expected;
};

// Sent in all the cases below. The test's own inputs show up in it: 20 and 29 carry the hints 7
// and 9, and 27 carries the 3 passed to SetAlternativeVideoResource.
const Attrs kCommon = {{32, "1"}, {20, "7"}, {27, "3"}, {29, "9"}, {30, "0"}};

// Takes the first list by value, so the shared constants stay unchanged and calls can be nested.
Attrs Concat(Attrs a, const Attrs& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// These go out first. Unless the content is over full HD, the same two attributes are then set
// again from one of the lists below, so a full expected list holds 6 and 7 twice.
const Attrs kDefaultLimits = {{6, "150000000"}, {7, "150000000"}};
const Attrs kFhdLimits = {{6, "1500000000"}, {7, "1500000000"}};
const Attrs kLowLatencyLimits = {{6, "100000000"}, {7, "100000000"}};

class RendererAttributes : public PlayerTest,
                           public ::testing::WithParamInterface<AttributeCase> {};

TEST_P(RendererAttributes, ArePreparedInOrderWithTheirValues) {
  const AttributeCase& c = GetParam();
  std::vector<Track> tracks = DefaultTracks();
  // A chipset outside the multiview table counts 3840x2160 as over full HD.
  std::unique_ptr<platform::testing::ScopedPlatformConfig> platform;
  // The override has to be active before the player is opened, and the outer pointer keeps it
  // alive until the test ends.
  if (c.uhd) {
    platform.reset(new platform::testing::ScopedPlatformConfig(
        R"({"sysinfo": {"com.quessa/featureconf/product.chipset": "OTHER1"}})"));
  }
  if (c.uhd) tracks[0] = MakeTrack(kTrackTypeVideo, 0, true, 3840, 2160, "video/x-h265");
  UseTracks(tracks);
  // Capturing c copies the whole case into the script, although c itself is a reference.
  fakes_.ScriptNextSource([c](FakeTrackSource& s) {
    s.Configure([c](FakeTrackSource::Script& sc) {
      sc.bitstream_count = c.bitstreams;
      sc.renderer_hint_a = 7;
      sc.renderer_hint_b = 9;
      sc.low_latency = c.low_latency;
      // A null leaves the property out altogether, which differs from giving it an empty text.
      if (c.start_time) sc.streaming_properties["INTERNAL_START_TIME"] = c.start_time;
    });
  });
  ASSERT_TRUE(player_->SetAlternativeVideoResource(3));
  ASSERT_TRUE(OpenAndPrepare());
  EXPECT_THAT(renderer()->Attributes(), ElementsAreArray(c.expected));
  // Hints and flags travel as 32-bit values, times and limits as 64-bit.
  for (const auto& attr : renderer()->AttributeValues()) {
    // Attribute 25 is the start time; 6 and 7 are the limits. The two checks together allow no
    // third type: a plain int would fail the second one for a narrow attribute and the first one
    // for a wide one.
    const bool wide = attr.first == 6 || attr.first == 7 || attr.first == 25;
    EXPECT_EQ(attr.second.type() == typeid(uint64_t), wide) << attr.first;
    EXPECT_EQ(attr.second.type() == typeid(uint32_t), !wide) << attr.first;
  }
}

// A single bitstream puts attribute 28 in front of the common ones. A usable start time adds 25
// between the common ones and the limits: "5000" gives 5000, and " +42ms" gives 42 because leading
// space, plus sign and trailing letters are passed over. "-1", "-500" and "soon" add nothing. Low
// latency changes the second pair of limits, and the UHD case has no second pair.
INSTANTIATE_TEST_SUITE_P(
    Prepare, RendererAttributes,
    ::testing::Values(
        AttributeCase{"Fhd", 2, nullptr, false, false,
                      Concat(Concat(kCommon, kDefaultLimits), kFhdLimits)},
        AttributeCase{"OneBitstream_SeamlessOffFirst", 1, nullptr, false, false,
                      Concat(Concat(Concat({{28, "0"}}, kCommon), kDefaultLimits), kFhdLimits)},
        AttributeCase{"StartTime5000", 2, "5000", false, false,
                      Concat(Concat(Concat(kCommon, {{25, "5000"}}), kDefaultLimits),
                             kFhdLimits)},
        AttributeCase{"StartTimeMinusOne_NotSet", 2, "-1", false, false,
                      Concat(Concat(kCommon, kDefaultLimits), kFhdLimits)},
        AttributeCase{"StartTimeLeadingNumber", 2, " +42ms", false, false,
                      Concat(Concat(Concat(kCommon, {{25, "42"}}), kDefaultLimits),
                             kFhdLimits)},
        AttributeCase{"StartTimeNotANumber_Ignored", 2, "soon", false, false,
                      Concat(Concat(kCommon, kDefaultLimits), kFhdLimits)},
        AttributeCase{"StartTimeNegative_Ignored", 2, "-500", false, false,
                      Concat(Concat(kCommon, kDefaultLimits), kFhdLimits)},
        AttributeCase{"LowLatency", 2, nullptr, true, false,
                      Concat(Concat(kCommon, kDefaultLimits), kLowLatencyLimits)},
        AttributeCase{"Uhd_KeepsTheDefaultLimit", 2, nullptr, false, true,
                      Concat(kCommon, kDefaultLimits)}),
    [](const ::testing::TestParamInfo<AttributeCase>& info) { return info.param.name; });

TEST_F(PlayerTest, PictureQuality_IsSetBetweenTheFlagsAndTheStartTime) {
  ASSERT_TRUE(player_->SetAdvancedPictureQualityType(AdvPictureQualityType::kKanvi));
  ASSERT_TRUE(OpenAndPrepare());
  std::vector<std::string> names = renderer()->Log().Names();
  auto pq = std::find(names.begin(), names.end(), "SetAdvancedPictureQualityType");
  ASSERT_NE(pq, names.end());
  // Right after the resolution flag (the fifth/sixth attribute), before the limits.
  std::vector<std::pair<int, std::string>> attrs = renderer()->Attributes();
  // Counting the attribute calls logged before the quality call gives a position in the attribute
  // list. With 5 such calls, attrs[4] is the last one before it and attrs[5] the first one after
  // it.
  const int before = static_cast<int>(std::count(names.begin(), pq, "SetAttribute"));
  // Stops here if the quality call came first, since the next line would then index at -1.
  ASSERT_GT(before, 0);
  EXPECT_EQ(attrs[before - 1].first, 30);
  EXPECT_EQ(attrs[before].first, 6);
}

TEST_F(PlayerTest, Prepare_HandsTheRendererOnlyActiveTracksOfActiveTypes) {
  ASSERT_TRUE(player_->Open("http://127.0.0.1/a.mpd"));
  // Done between Open and Prepare, so the choice is known when the tracks are picked. Of the three
  // default tracks, the active audio track now drops out because of its type.
  ASSERT_TRUE(player_->Deactivate(kTrackTypeAudio));
  ASSERT_TRUE(player_->Prepare());
  EXPECT_EQ(renderer()->Log().LastArgs("SetTrack"), "1:video/x-h264");
  EXPECT_THAT(peer_->GetTrackTypes(), ::testing::ElementsAre(kTrackTypeVideo));
}

TEST_F(PlayerTest, Prepare_WithEveryTrackTypeDeactivated_FailsInsteadOfFeedingNothing) {
  ASSERT_TRUE(player_->Open("http://127.0.0.1/a.mpd"));
  ASSERT_TRUE(player_->Deactivate(kTrackTypeAudio));
  ASSERT_TRUE(player_->Deactivate(kTrackTypeVideo));
  EXPECT_FALSE(player_->Prepare());
  EXPECT_EQ(renderer()->CountOf("Prepare"), 0u);
  // The source part succeeded and moved the state on; the prepare fails after that, before the
  // renderer's Prepare is reached.
  EXPECT_EQ(player_->GetState(), State::kTrackSourceReady);
}

TEST_F(PlayerTest, PrepareSource_HandsTheSourceItsConfigurationInOrder) {
  // Set before Open, yet it must still be among the properties passed to AddSource2 during
  // Prepare.
  player_->SetStreamingProperty("FOO", "bar");
  ASSERT_TRUE(player_->Open("http://127.0.0.1/a.mpd"));
  ASSERT_TRUE(player_->SetPreferredLanguage(kTrackTypeAudio, "en", "", "de"));
  ASSERT_TRUE(player_->Prepare());
  std::vector<std::string> names = source()->Log().Names();
  std::vector<std::string> expected = {"AddSource2", "SetIniProperty", "SetBufferConfig",
                                       "SetPreferredLanguage", "SetAppId", "Prepare"};
  std::vector<std::string> seen;
  for (const std::string& n : names) {
    // Other calls on the source are ignored, so they may be added freely. A repeated or misplaced
    // call from the expected list would still fail the comparison.
    if (std::find(expected.begin(), expected.end(), n) != expected.end()) seen.push_back(n);
  }
  EXPECT_THAT(seen, ElementsAreArray(expected));
  const std::string add = source()->Log().LastArgs("AddSource2");
  EXPECT_NE(add.find("http://127.0.0.1/a.mpd,4,1,"), std::string::npos) << add;
  EXPECT_NE(add.find("FOO=bar"), std::string::npos) << add;
  EXPECT_NE(add.find("ADAPTIVE_INFO_FIXED_MAX_RESOLUTION=1920X1080"), std::string::npos) << add;
  EXPECT_NE(source()->Log().LastArgs("SetPreferredLanguage").find("en"), std::string::npos);
}

// The application may name itself in any state, also while the prepare task
// hands the name to the source: the source gets one whole name it was given.
TEST_F(PlayerTest, PrepareAsync_WithSetAppIdOnAnotherThread_HandsTheSourceAWholeName) {
  constexpr int kRounds = 20;
  auto name = [](int round, int k) {
    return "app-" + std::to_string(round) + "-" + std::to_string(k);
  };
  // The empty name is valid, because the prepare task may read it before the writer has set one.
  // Names from earlier rounds stay in the set as well, since the same player is reused.
  std::set<std::string> given_names = {""};
  for (int round = 0; round < kRounds; ++round) {
    ASSERT_TRUE(player_->Open("http://127.0.0.1/a.mpd"));
    // The listener keeps events across rounds, so the wait below asks for one more than this count
    // instead of matching an old one.
    const size_t prepared = listener_.CountOf("OnPrepareDone:1");
    std::thread writer([&] {
      for (int k = 0; k < 10; ++k) {
        player_->SetAppId(name(round, k));
        player_->SetAppInfo({name(round, k) + "i", "1.0", "web"});
      }
    });
    ASSERT_TRUE(player_->PrepareAsync());
    // The writer refers to the loop's round, so it must end within this iteration. The name set is
    // touched by the test thread alone.
    writer.join();
    for (int k = 0; k < 10; ++k) given_names.insert({name(round, k), name(round, k) + "i"});
    ASSERT_TRUE(listener_.WaitFor("OnPrepareDone:1", prepared + 1));
    const std::string given = source()->Log().LastArgs("SetAppId");
    // A name mixed from two writes, or cut short, would not be in the set.
    EXPECT_EQ(1u, given_names.count(given)) << "round " << round << " gave [" << given << "]";
    ASSERT_TRUE(player_->Stop());
    ASSERT_TRUE(player_->Close());
  }
}

// One failing step, with the error line it must log and the state in which the player must be
// left.
struct PrepareFailureCase {
  const char* name;
  const char* failing;  // source operation scripted to fail, or renderer "Prepare"
  bool renderer;
  const char* log;
  State state_after;
};

class PrepareFailure : public PlayerTest,
                       public ::testing::WithParamInterface<PrepareFailureCase> {};

TEST_P(PrepareFailure, ReturnsFalseWithItsLogLine) {
  const PrepareFailureCase& c = GetParam();
  // Selects which fake gets the script. The renderer looks the operation up by name, while the
  // source has a separate result field for each operation.
  if (c.renderer) {
    fakes_.ScriptNextRenderer([c](FakeTrackRenderer& r) {
      r.Configure([c](FakeTrackRenderer::Script& sc) { sc.results[c.failing] = false; });
    });
  } else {
    fakes_.ScriptNextSource([c](FakeTrackSource& s) {
      s.Configure([c](FakeTrackSource::Script& sc) {
        // A name matched by none of the lines below would change nothing, and the case would then
        // fail because Prepare succeeds.
        const std::string op = c.failing;
        if (op == "AddSource2") sc.add_source_result = false;
        if (op == "Prepare") sc.prepare_result = false;
        if (op == "Start") sc.start_result = false;
      });
    });
  }
  ASSERT_TRUE(player_->Open("http://127.0.0.1/a.mpd"));
  EXPECT_FALSE(player_->Prepare());
  EXPECT_TRUE(logs_.Contains(c.log, LOG_PRIO_ERROR)) << c.log;
  EXPECT_EQ(player_->GetState(), c.state_after);
}

// The state shows how far the prepare got. Failures in AddSource2 or the source's Prepare leave
// kIdle, while a failing source Start or renderer Prepare comes after the move to
// kTrackSourceReady and leaves the player there.
INSTANTIATE_TEST_SUITE_P(
    Prepare, PrepareFailure,
    ::testing::Values(
        PrepareFailureCase{"AddSource", "AddSource2", false, "tracksource create failed",
                           State::kIdle},
        PrepareFailureCase{"SourcePrepare", "Prepare", false, "tracksource prepare was failed",
                           State::kIdle},
        PrepareFailureCase{"SourceStart", "Start", false, "failed to start tracksource.",
                           State::kTrackSourceReady},
        PrepareFailureCase{"RendererPrepare", "Prepare", true,
                           "failed to prepare track-renderer.", State::kTrackSourceReady}),
    [](const ::testing::TestParamInfo<PrepareFailureCase>& info) { return info.param.name; });

// The platform gives the year in either form; both are the same TV.
TEST_F(PlayerTest, Prepare_MultiviewOnOldTvWithUhdContent_FailsWithResourceLimit) {
  for (int year : {21, 2021}) {
    SCOPED_TRACE("tv_year " + std::to_string(year));
    // The key-value entry is JSON held as a string inside JSON, hence the escaped quotes. The
    // override lasts for one pass of the loop, so the second year starts from its own
    // configuration.
    platform::testing::ScopedPlatformConfig config(
        R"({"sysinfo": {"com.quessa/featureconf/product.tv_year": )" + std::to_string(year) +
        R"(}, "kvstore": {"memory/multiscreen/info": "{\"mode\":\"on\"}"}})");
    UseTracks({MakeTrack(kTrackTypeVideo, 0, true, 3840, 2160, "video/x-h265")});
    const char* const refusal = "multiview case , content is above FHD resolution : fail ";
    // Both counts are taken anew for each year. After the first pass they stand one higher, and
    // the second pass must add exactly one more.
    const size_t refusals = logs_.Count(refusal);
    const size_t errors = listener_.CountOf(
        "OnError:" + std::to_string(static_cast<int>(ErrorType::kResourceLimit)));
    ASSERT_TRUE(player_->Open("http://127.0.0.1/a.mpd"));
    EXPECT_FALSE(player_->Prepare());
    EXPECT_EQ(logs_.Count(refusal), refusals + 1);
    EXPECT_EQ(listener_.CountOf("OnError:" +
                                std::to_string(static_cast<int>(ErrorType::kResourceLimit))),
              errors + 1);
    // A failed Prepare leaves the player open, so it is stopped and closed before the next year
    // opens it again.
    ASSERT_TRUE(player_->Stop());
    ASSERT_TRUE(player_->Close());
  }
}

TEST_F(PlayerTest, DrmCalls_AreRefusedOnAClosedPlayerAndForwardedOtherwise) {
  drm::Property property;
  property.type = drm::Type::kPlayready;
  player_->SetDrm(property);
  player_->DrmLicenseAcquiredDone(kTrackTypeVideo);
  // One line for each of the two calls above, both made before any Open.
  EXPECT_EQ(logs_.Count("Invalid State , current 0"), 2u);
  ASSERT_TRUE(player_->Open("http://127.0.0.1/a.mpd"));
  player_->SetDrm(property);
  // SetDrm goes to both components, whereas the licence notice below is checked on the renderer.
  EXPECT_EQ(source()->CountOf("SetDrm"), 1u);
  EXPECT_EQ(renderer()->CountOf("SetDrm"), 1u);
  player_->DrmLicenseAcquiredDone(kTrackTypeVideo);
  EXPECT_EQ(renderer()->CountOf("DrmLicenseAcquiredDone"), 1u);
  ASSERT_TRUE(player_->Stop());
  player_->DrmLicenseAcquiredDone(kTrackTypeVideo);
  EXPECT_EQ(renderer()->CountOf("DrmLicenseAcquiredDone"), 1u) << "suppressed after Stop";
}

}  // namespace
}  // namespace testing
}  // namespace orvex
