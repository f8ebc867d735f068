// The buffering configuration: what the application may set, what reaches
// the source, and how much media the source holds.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/services_testing.h"
#include "rate_fixture.h"

namespace orvex {
namespace testing {
namespace {

// Drives buffer settings from the player's setter to the map the fake source receives at Prepare.
// A setting needs an opened player, is range-checked for the two total-size keys, replaces an
// earlier value of the same key, and stays in a map that the peer and the memento read back. On a
// 3840x2160 panel without a lower cap the byte size is replaced on the way to the source. The last
// test goes the other way and reads the source's buffered duration through the player.
struct ConfigCase {
  const char* name;
  const char* key;
  int value;
  bool accepted;
};

class BufferConfigValueTest : public RateTest, public ::testing::WithParamInterface<ConfigCase> {};

// The fixture is new for every case, so a refused value must leave the map empty, not just
// unchanged. The hour is inclusive: 3600000 is stored and 3600001 refused. A key outside the two
// size keys is stored without a range check, even with -3.
TEST_P(BufferConfigValueTest, IsStoredOrRefusedWithAnErrorLine) {
  const ConfigCase& c = GetParam();
  ASSERT_TRUE(player_->Open("http://127.0.0.1:1/manifest.mpd"));
  EXPECT_EQ(c.accepted, player_->SetBufferConfig({c.key, c.value}));
  const auto config = DashPlayerPeer(*player_).track_state().BufferConfig();
  if (c.accepted) {
    ASSERT_EQ(1u, config.count(c.key));
    EXPECT_EQ(c.value, config.at(c.key));
  } else {
    EXPECT_TRUE(config.empty());
    EXPECT_TRUE(logs_.Contains(std::string("Invalid config: ") + c.key + "=" +
                               std::to_string(c.value)));
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, BufferConfigValueTest,
    ::testing::Values(
        ConfigCase{"TimeZero", "total_buffer_size_in_time", 0, false},
        ConfigCase{"TimeNegative", "total_buffer_size_in_time", -5000, false},
        ConfigCase{"TimeOverAnHour", "total_buffer_size_in_time", 3600001, false},
        ConfigCase{"TimeAnHour", "total_buffer_size_in_time", 3600000, true},
        ConfigCase{"Time", "total_buffer_size_in_time", 5000, true},
        ConfigCase{"BytesZero", "total_buffer_size_in_byte", 0, false},
        ConfigCase{"BytesNegative", "total_buffer_size_in_byte", -1, false},
        ConfigCase{"BytesOverAGibibyte", "total_buffer_size_in_byte", 1073741825, false},
        ConfigCase{"Bytes", "total_buffer_size_in_byte", 8 * 1024 * 1024, true},
        ConfigCase{"OtherKeyPassesThrough", "buffering_low_percent", -3, true}),
    [](const ::testing::TestParamInfo<ConfigCase>& info) { return info.param.name; });
// clang-format on

TEST_F(RateTest, BufferConfigBeforeOpen_IsRefused) {
  EXPECT_FALSE(player_->SetBufferConfig({"total_buffer_size_in_time", 5000}));
  EXPECT_TRUE(logs_.Contains("Invalid State , current"));
}

TEST_F(RateTest, BufferConfigSetTwice_LogsTheOldValueAndKeepsTheNew) {
  ASSERT_TRUE(player_->Open("http://127.0.0.1:1/manifest.mpd"));
  ASSERT_TRUE(player_->SetBufferConfig({"total_buffer_size_in_time", 5000}));
  // Checked between the two calls: a first value has nothing to replace, so the message seen later
  // can only come from the second call.
  EXPECT_FALSE(logs_.Contains("is already set to"));
  ASSERT_TRUE(player_->SetBufferConfig({"total_buffer_size_in_time", 8000}));
  EXPECT_TRUE(logs_.Contains("[total_buffer_size_in_time] is already set to [5000]"));
  EXPECT_TRUE(logs_.Contains("Update it with new value: 8000"));
  ASSERT_TRUE(player_->Prepare());
  // Comparing the whole vector also proves a single hand-over at Prepare; the replaced 5000 does
  // not reach the source.
  EXPECT_EQ(std::vector<std::string>{"{total_buffer_size_in_time=8000}"},
            SourceArgs("SetBufferConfig"));
}

struct UhdCase {
  const char* name;
  int panel_w;
  int panel_h;
  const char* cap;       // the application's resolution cap, or null
  const char* expected;  // the map as the source receives it
};

class UhdBufferTest : public RateTest, public ::testing::WithParamInterface<UhdCase> {};

// The rule follows the feasible maximum resolution (panel and cap), which is
// what the source may pick, not the first track it happens to describe.
TEST_P(UhdBufferTest, ByteSizeIsFixedAboveFullHd) {
  const UhdCase& c = GetParam();
  platform::testing::ScopedPlatformConfig platform(
      "{\"sysinfo\": {\"com.quessa/featureconf/panel_resolution_width\": " +
      std::to_string(c.panel_w) + ", \"com.quessa/featureconf/panel_resolution_height\": " +
      std::to_string(c.panel_h) + "}}");
  ASSERT_TRUE(player_->Open("http://127.0.0.1:1/manifest.mpd"));
  if (c.cap) player_->SetStreamingProperty("ADAPTIVE_INFO_FIXED_MAX_RESOLUTION", c.cap);
  // A value unlike the fixed one tells the two outcomes apart: 62914560 (60 * 1024 * 1024) on the
  // uncapped UHD panel, 1000000 unchanged on the Full HD panel or under the 1280X720 cap.
  ASSERT_TRUE(player_->SetBufferConfig({"total_buffer_size_in_byte", 1000000}));
  ASSERT_TRUE(player_->Prepare());
  EXPECT_EQ(std::vector<std::string>{c.expected}, SourceArgs("SetBufferConfig"));
  // The map keeps what the source was given: the memento hands it on.
  PlayerMemento memento;
  ASSERT_TRUE(player_->GetMemento(&memento));
  EXPECT_EQ(c.expected, "{total_buffer_size_in_byte=" +
                            std::to_string(memento.buffer_config.at("total_buffer_size_in_byte")) +
                            "}");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UhdBufferTest,
    ::testing::Values(
        UhdCase{"UhdPanel", 3840, 2160, nullptr, "{total_buffer_size_in_byte=62914560}"},
        UhdCase{"FhdPanel", 1920, 1080, nullptr, "{total_buffer_size_in_byte=1000000}"},
        UhdCase{"UhdPanelCappedToHd", 3840, 2160, "1280X720", "{total_buffer_size_in_byte=1000000}"}),
    [](const ::testing::TestParamInfo<UhdCase>& info) { return info.param.name; });

// The application writes the map while the prepare reads it (run under TSan).
TEST_F(RateTest, BufferConfigWrittenDuringPrepare_IsSafe) {
  ASSERT_TRUE(player_->Open("http://127.0.0.1:1/manifest.mpd"));
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 1; !done; ++i) player_->SetBufferConfig({"total_buffer_size_in_time", i});
  });
  // Not an ASSERT: an early return here would destroy the writer while it is still joinable, which
  // ends the process. The flag is set only after Prepare returns, so the writer can keep replacing
  // the value throughout.
  EXPECT_TRUE(player_->Prepare());
  done = true;
  writer.join();
  // However many values were written, the source is given one map; which value it holds depends on
  // timing and is not checked.
  EXPECT_EQ(1u, source_->CountOf("SetBufferConfig"));
}

TEST_F(RateTest, TotalBufferCurrStatus_ReadsTheSourceInMilliseconds) {
  DashPlayerPeer peer(*player_);
  EXPECT_EQ(0u, peer.TotalBufferCurrStatus(1));  // no source yet
  // 3500999999 ns is just under 3501 ms, so the expected 3500 shows that the conversion truncates
  // and does not round.
  source_->Configure([](FakeTrackSource::Script& s) { s.mq_health_ns = 3500999999; });
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  EXPECT_EQ(3500u, peer.TotalBufferCurrStatus(1));
  EXPECT_EQ(0u, peer.TotalBufferCurrStatus(0));
  // Unit 0 yields 0 silently, while unit 7 yields 0 with an error line; this check has to come
  // before the call with 7.
  EXPECT_FALSE(logs_.Contains("BufferUnit"));
  EXPECT_EQ(0u, peer.TotalBufferCurrStatus(7));
  EXPECT_TRUE(logs_.Contains("BufferUnit 7 is invalid!"));
}

}  // namespace
}  // namespace testing
}  // namespace orvex
