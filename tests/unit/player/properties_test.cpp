/*
 * Checks how the player handles textual streaming properties and how resolution strings are
 * parsed. Properties set before Open are read back from the peer's property map, once per row of a
 * table. Later tests bring the player to a given state first, then look at the fake source's call
 * log to see whether a key was forwarded or only stored. The resolution cases call the parser
 * directly. They tie in with the first table, whose stored resolution carries the upper-case X at
 * which the parser splits.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "dashorvex/internal.h"
#include "player_fixture.h"

namespace orvex {
namespace testing {
namespace {

// One input pair and the single map entry it should leave. When stored_key is null, stored_value
// is not read.
struct StoredCase {
  const char* key;
  const char* value;
  const char* stored_key;    // null: nothing stored under any key
  const char* stored_value;
};

class StreamingPropertyBeforeOpen : public PlayerTest,
                                    public ::testing::WithParamInterface<StoredCase> {};

TEST_P(StreamingPropertyBeforeOpen, IsStoredAsTheTableSays) {
  const StoredCase& c = GetParam();
  player_->SetStreamingProperty(c.key, c.value);
  // A local copy, so the subscript below cannot alter the peer's own map.
  auto props = peer_->properties();
  if (c.stored_key == nullptr) {
    // The streamed part is evaluated only when the check fails, so begin() is not dereferenced on
    // an empty map.
    EXPECT_TRUE(props.empty()) << props.begin()->first;
  } else {
    // Must come before the subscript, which would insert a missing key and hide its absence.
    ASSERT_EQ(props.count(c.stored_key), 1u);
    EXPECT_EQ(props[c.stored_key], c.stored_value);
    EXPECT_EQ(props.size(), 1u);
  }
}

// A recognised ADAPTIVE_INFO setting is split at the equals sign: the key becomes
// ADAPTIVE_INFO_FIXED_MAX_RESOLUTION and 1280x720 becomes 1280X720. Unrecognised text stays under
// the plain key unchanged. AUDIO_DESCRIPTION is case-sensitive, so "on" stores nothing, and
// CONFIG_LOW_LATENCY leaves no entry in this map either.
INSTANTIATE_TEST_SUITE_P(
    Properties, StreamingPropertyBeforeOpen,
    ::testing::Values(
        StoredCase{"ADAPTIVE_INFO", "FIXED_MAX_RESOLUTION=1280x720",
                   "ADAPTIVE_INFO_FIXED_MAX_RESOLUTION", "1280X720"},
        StoredCase{"ADAPTIVE_INFO", "SOMETHING=1", "ADAPTIVE_INFO", "SOMETHING=1"},
        StoredCase{"ADAPTIVE_INFO", "NOEQUALS", "ADAPTIVE_INFO", "NOEQUALS"},
        StoredCase{"NETWORK_SPEED", "5000", "NETWORK_SPEED", "5000"},
        StoredCase{"ATSC3_L1_SERVER_TIME", "123", "ATSC3_L1_SERVER_TIME", "123"},
        StoredCase{"AUDIO_DESCRIPTION", "ON", "AUDIO_DESCRIPTION", "ON"},
        StoredCase{"AUDIO_DESCRIPTION", "on", nullptr, nullptr},
        StoredCase{"CONFIG_LOW_LATENCY", "TARGET_LATENCY=3000,FLAG=1", nullptr, nullptr},
        StoredCase{"SOME_KEY", "any text", "SOME_KEY", "any text"}));

TEST_F(PlayerTest, StreamingProperty_InvalidAudioDescription_IsLogged) {
  player_->SetStreamingProperty("AUDIO_DESCRIPTION", "on");
  EXPECT_TRUE(logs_.Contains("Invalid AUDIO_DESCRIPTION string : \"on\"", LOG_PRIO_ERROR));
  player_->SetStreamingProperty("OTHER", "x");
  EXPECT_TRUE(logs_.Contains("common attributes OTHER", LOG_PRIO_INFO));
}

TEST_F(PlayerTest, StreamingProperty_WhilePlaying_GoesToTheSourceAndCapsTheTracks) {
  ASSERT_TRUE(OpenPrepareAndStart());
  // Baseline taken after start-up, so that only the updates caused by the three calls below are
  // counted.
  const size_t updates = source()->CountOf("UpdateAttributes");
  player_->SetStreamingProperty("NETWORK_SPEED", "5000");
  EXPECT_EQ(source()->Log().LastArgs("SetNetworkSpeed"), "5000");
  EXPECT_EQ(peer_->properties().count("NETWORK_SPEED"), 0u);

  player_->SetStreamingProperty("ATSC3_L1_SERVER_TIME", "42");
  EXPECT_EQ(source()->Log().LastArgs("SetStreamingProperty"), "ATSC3_L1_SERVER_TIME,42");
  EXPECT_EQ(peer_->properties().count("ATSC3_L1_SERVER_TIME"), 0u);

  player_->SetStreamingProperty("ADAPTIVE_INFO", "FIXED_MAX_RESOLUTION=1280x720");
  // One update for each of the three properties set above, the resolution included.
  EXPECT_EQ(source()->CountOf("UpdateAttributes"), updates + 3) << "after every key";
  for (const Track& t : peer_->tracks()) {
    if (t.type != kTrackTypeVideo) continue;
    EXPECT_EQ(t.maxwidth, 1280);
    EXPECT_EQ(t.maxheight, 720);
  }
}

TEST_F(PlayerTest, StreamingProperty_InSourceReady_IsOnlyStored) {
  player_->SetPrebufferMode(true);
  ASSERT_TRUE(OpenAndPrepare());
  // The source already exists in this state, so the zero count below shows that its existence
  // alone does not get a property forwarded.
  ASSERT_EQ(player_->GetState(), State::kTrackSourceReady);
  player_->SetStreamingProperty("ATSC3_L1_SERVER_TIME", "42");
  EXPECT_EQ(peer_->properties()["ATSC3_L1_SERVER_TIME"], "42");
  EXPECT_EQ(source()->CountOf("UpdateAttributes"), 0u);
}

TEST_F(PlayerTest, GetStreamingProperty_AnswersLatenciesItselfAndAsksTheSourceOtherwise) {
  EXPECT_EQ(player_->GetStreamingProperty("IS_LIVE"), "") << "no source yet";
  // The source is scripted with a latency of 999, so an answer of 0 can only come from the player
  // itself, while IS_LIVE shows the script being used.
  fakes_.ScriptNextSource([](FakeTrackSource& s) {
    s.Configure([](FakeTrackSource::Script& sc) {
      sc.streaming_properties["TARGET_LATENCY"] = "999";
      sc.streaming_properties["IS_LIVE"] = "1";
    });
  });
  ASSERT_TRUE(player_->Open("http://127.0.0.1/a.mpd"));
  EXPECT_EQ(player_->GetStreamingProperty("TARGET_LATENCY"), "0");
  EXPECT_EQ(player_->GetStreamingProperty("CUR_LATENCY"), "0");
  EXPECT_EQ(player_->GetStreamingProperty("IS_LIVE"), "1");
}

// On success log is null and unused; on refusal width and height are not compared.
struct ResolutionCase {
  const char* text;
  bool ok;
  int width;
  int height;
  const char* log;
};

class ParseResolutionTest : public ::testing::TestWithParam<ResolutionCase> {};

TEST_P(ParseResolutionTest, SplitsAtTheUpperCaseX) {
  const ResolutionCase& c = GetParam();
  platform::testing::ScopedLogCapture logs;
  // A value that no case expects, so a write made before a refusal would show.
  int w = -7;
  int h = -7;
  EXPECT_EQ(dinternal::ParseResolution(c.text, &w, &h), c.ok);
  if (c.ok) {
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
  } else {
    EXPECT_EQ(w, -7) << "outputs untouched on refusal";
    EXPECT_TRUE(logs.Contains(c.log, LOG_PRIO_ERROR)) << c.log;
  }
}

// Leading spaces and trailing text are tolerated: " 640X 480p" gives 640 and 480. A lower-case x
// is no separator, and 99999999999 is refused because it exceeds a 32-bit int.
INSTANTIATE_TEST_SUITE_P(
    Properties, ParseResolutionTest,
    ::testing::Values(ResolutionCase{"1920X1080", true, 1920, 1080, nullptr},
                      ResolutionCase{" 640X 480p", true, 640, 480, nullptr},
                      ResolutionCase{"1920x1080", false, 0, 0, "Wrong Value 1920x1080"},
                      ResolutionCase{"wideX1080", false, 0, 0, "Invalid argument wide"},
                      ResolutionCase{"1920Xhigh", false, 0, 0, "Invalid argument 1920"},
                      ResolutionCase{"99999999999X1080", false, 0, 0,
                                     "Invalid argument 99999999999"}));

}  // namespace
}  // namespace testing
}  // namespace orvex
