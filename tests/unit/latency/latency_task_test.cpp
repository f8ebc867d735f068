// The latency monitor and the catch-up task on a playing player: what they
// measure, which rates they apply where, and how they start and end.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "dashorvex/latency_manager.h"
#include "latency_fixture.h"

namespace orvex {
namespace testing {
namespace {

const char* const kStatus = "[LLTASK] state[";

struct LatencyCase {
  uint64_t server;
  uint64_t start;
  uint64_t playing;
  int64_t latency;
};

TEST(LatencyManager, IsServerTimeMinusStartMinusPlayingTime) {
  auto fake = std::make_shared<FakeTrackSource>();
  TrackSource::Ptr source = FakeTrackSource::MakeOwned(fake);
  TrackSource::Ptr none;
  LatencyManager manager;
  // Ahead of the clock (or a clock before the stream's start) is no latency:
  // 0, never a negative figure that reads as years unsigned.
  for (const LatencyCase& c : {LatencyCase{100000, 40000, 57000, 3000},
                               LatencyCase{100000, 40000, 61000, 0},
                               LatencyCase{30000, 40000, 1000, 0},
                               LatencyCase{UINT64_MAX, 0, 0, INT64_MAX},
                               LatencyCase{0, 0, 0, 0}}) {
    fake->Configure([&c](FakeTrackSource::Script& s) {
      s.server_time = c.server;
      s.start_time = c.start;
    });
    EXPECT_EQ(c.latency, manager.CalCurrLatencyMs(source, c.playing)) << c.playing;
  }
  // Without a source the clock reads 0.
  EXPECT_EQ(0, manager.CalCurrLatencyMs(none, 57000));
}

struct RateCase {
  const char* name;
  bool capable;
  // What the renderer is asked for, as the fake logs it, for each band.
  const char* call;
  std::vector<std::string> expected;
};

class CatchUpRates : public LatencyTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(CatchUpRates, FollowTheRulesAndEndAtNormalSpeed) {
  const RateCase& c = GetParam();
  renderer_->Configure([&c](FakeTrackRenderer::Script& s) { s.rate_change_capable = c.capable; });
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  const size_t seek_done_before = listener_.CountOf("OnSeekDone");
  SwitchOn();
  // Each band of latency, then the target: 2.0x and 1.5x play muted.
  const int64_t latencies[] = {7000, 4000, 2500, 2000};
  for (size_t i = 0; i < 4; ++i) {
    LatencyIs(latencies[i]);
    ASSERT_TRUE(source_->Log().WaitForCount("SetCatchUpRate", i + 1)) << latencies[i];
  }
  EXPECT_EQ((std::vector<std::string>{"2", "1.5", "1.25", "1"}), SourceArgs("SetCatchUpRate"));
  EXPECT_EQ(c.expected, RendererArgs(c.call));
  EXPECT_TRUE(WaitForLog("[LLTASK] back to normal playback rate "));
  EXPECT_TRUE(WaitForLog("s]done"));
  EXPECT_EQ("2000", player_->GetStreamingProperty("CUR_LATENCY"));
  EXPECT_EQ("2000", player_->GetStreamingProperty("TARGET_LATENCY"));
  // The monitor hands the same figure to the source.
  EXPECT_TRUE(source_->Log().WaitForCall("SetCurrentLatency"));
  player_->Stop();
  // Rate changes the application did not ask for report no seek.
  EXPECT_EQ(seek_done_before, listener_.CountOf("OnSeekDone"));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Renderers, CatchUpRates,
    ::testing::Values(
        RateCase{"RendererChangesRate", true, "SetPlaybackRate",
                 {"2,1", "1.5,1", "1.25,0", "1,0"}},
        // Without the capability the player's own rate change seeks at the rate.
        RateCase{"PlayerSeeksAtTheRate", false, "Seek",
                 {"50000,2,0", "50000,1.5,0", "50000,1.25,0", "50000,1,0"}}),
    [](const ::testing::TestParamInfo<RateCase>& info) { return info.param.name; });
// clang-format on

TEST_F(LatencyTest, MonitorReportsTheLatencyToTheSource) {
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  LatencyIs(3456);
  SwitchOn();
  ASSERT_TRUE(source_->Log().WaitForCall("SetCurrentLatency"));
  EXPECT_EQ("3456", SourceArgs("SetCurrentLatency").front());
  EXPECT_TRUE(logs_.Contains("send latency \"3456\"to streamingengine"));
}

TEST_F(LatencyTest, AheadOfTheClockIsNoLatencyForAnyDecisionOrAnswer) {
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  LatencyIs(-777);
  SwitchOn();
  ASSERT_TRUE(WaitForLog(kStatus, 3));
  EXPECT_EQ("0", player_->GetStreamingProperty("CUR_LATENCY"));
  ASSERT_TRUE(source_->Log().WaitForCall("SetCurrentLatency"));
  EXPECT_EQ("0", SourceArgs("SetCurrentLatency").back());
  EXPECT_EQ(0u, source_->CountOf("SetCatchUpRate"));
  EXPECT_TRUE(logs_.Contains("[LLTASK] state[Ready   ], rate[1.00x], Latency {curr[0.000]"));
  // Catching when the position jumps ahead of the clock: back to 1.0x for
  // good, not 2.0x for a latency of years.
  LatencyIs(4000);
  ASSERT_TRUE(WaitForRendererRate("1.5,1"));
  LatencyIs(-777);
  ASSERT_TRUE(WaitForRendererRate("1,0"));
  const size_t status = logs_.Count(kStatus);
  ASSERT_TRUE(WaitForLog(kStatus, status + 3));
  EXPECT_EQ((std::vector<std::string>{"1.5", "1"}), SourceArgs("SetCatchUpRate"));
  EXPECT_EQ("0", player_->GetStreamingProperty("CUR_LATENCY"));
}

TEST_F(LatencyTest, ApplicationSettingsWinOverTheStreamsHintsFigureByFigure) {
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  auto announce = [this](const std::string& text) {
    MessageParam param;
    param.data = text;
    ASSERT_TRUE(source_->Raise([param](TrackSource::EventListener& l) {
      l.OnAdaptiveStreamingControlEvent(StreamingMessageType::kConfigLowLatency, param);
    }));
    source_->JoinRaised();
  };
  // Before and after the stream's hints (prepare, then a refresh): the
  // application's target and maximum hold, the stream's rate fills the gap.
  player_->SetStreamingProperty("CONFIG_LOW_LATENCY", "TARGET_LATENCY=1000,MAX_LATENCY=6000,FLAG=1");
  ASSERT_NO_FATAL_FAILURE(announce("1&3000&4000&1.75"));
  EXPECT_EQ("1000", player_->GetStreamingProperty("TARGET_LATENCY"));
  // Above the stream's maximum, under the application's: 1.5x, not 2.0x.
  LatencyIs(5000);
  ASSERT_TRUE(WaitForRendererRate("1.5,1"));
  // Above the application's maximum: 2.0x, capped at the stream's 1.75x.
  LatencyIs(7000);
  ASSERT_TRUE(WaitForRendererRate("1.75,1"));
  ASSERT_NO_FATAL_FAILURE(announce("1&3000&4000&2"));
  EXPECT_EQ("1000", player_->GetStreamingProperty("TARGET_LATENCY"));
  // The application's own cap wins over the stream's.
  player_->SetStreamingProperty("CONFIG_LOW_LATENCY", "TARGET_LATENCY=1000,MAXPLAYACKRATE=1.25,FLAG=1");
  ASSERT_TRUE(WaitForRendererRate("1.25,0"));
  // Each rate goes to the renderer, then to the source.
  ASSERT_TRUE(source_->Log().WaitForCount("SetCatchUpRate", RendererArgs("SetPlaybackRate").size()));
  EXPECT_EQ("1.25", SourceArgs("SetCatchUpRate").back());
  const std::vector<std::string> rates = SourceArgs("SetCatchUpRate");
  for (const std::string& rate : rates) EXPECT_NE("2", rate);
}

TEST_F(LatencyTest, WithoutATargetTheRuleFilesTargetHolds) {
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  player_->SetStreamingProperty("CONFIG_LOW_LATENCY", "TARGET_LATENCY=0,FLAG=1");
  EXPECT_EQ("0", player_->GetStreamingProperty("TARGET_LATENCY"));
  // Not 0: that would send the stream to the live edge at full speed.
  player_->SetStreamingProperty("CONFIG_LOW_LATENCY", "FLAG=1");
  EXPECT_EQ("2000", player_->GetStreamingProperty("TARGET_LATENCY"));
}

TEST_F(LatencyTest, BeforePlayingHoldsReadyAndPausedKeepsDeciding) {
  ASSERT_TRUE(player_->Open("http://127.0.0.1:1/manifest.mpd"));
  ASSERT_TRUE(player_->Prepare());
  LatencyIs(7000);
  SwitchOn();
  ASSERT_TRUE(WaitForLog(" not playing state , skip", 2));
  EXPECT_EQ(0u, logs_.Count(kStatus));
  EXPECT_EQ(0u, source_->CountOf("SetCatchUpRate"));
  ASSERT_TRUE(player_->Start());
  ASSERT_TRUE(player_->Pause());
  ASSERT_TRUE(source_->Log().WaitForCall("SetCatchUpRate"));
  EXPECT_TRUE(WaitForLog("[LLTASK] state[Catching], rate[2.00x]"));
}

TEST_F(LatencyTest, SwitchedOffWhileCatchingPlaysNormallyAndOnAgainStartsNewTasks) {
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  LatencyIs(4000);
  SwitchOn();
  ASSERT_TRUE(WaitForRendererRate("1.5,1"));
  SwitchOn(false);
  DashPlayerPeer(*player_).WaitForTask(DTaskSet::TaskId::kCatchUp);
  DashPlayerPeer(*player_).WaitForTask(DTaskSet::TaskId::kLatencyMonitor);
  EXPECT_TRUE(logs_.Contains("[LLTASK] back to normal playback rate "));
  EXPECT_EQ("1,0", RendererArgs("SetPlaybackRate").back());
  EXPECT_EQ("1", SourceArgs("SetCatchUpRate").back());
  // The ended tasks do not keep the new figures to themselves.
  SwitchOn();
  EXPECT_EQ(2u, logs_.Count("CatchUpTask_ thread created"));
  EXPECT_EQ(2u, logs_.Count("LatencyMonitorTask_ thread created"));
  EXPECT_TRUE(WaitForRendererRate("1.5,1"));
  // On while on: the running tasks take the figures.
  SwitchOn();
  EXPECT_TRUE(logs_.Contains("CatchUpTask_ thread already created,just update param"));
  EXPECT_TRUE(logs_.Contains("LatencyMonitorTask_ thread already created,just update param"));
  EXPECT_EQ(2u, logs_.Count("CatchUpTask_ thread created"));
}

TEST_F(LatencyTest, ReconfiguredWhileCatchingStillAppliesNormalSpeed) {
  // Between 1.5 T and the ending latency no rate rule holds: 1.0x.
  WriteRules(lltest::RuleFile(
      R"("schedule-interval-ms": 50, "target-threshold-ms": 300, "catchup-ending-latency": 2100)",
      {{"Ready", "C>T+S", "Catching"}, {"Catching", "C<=T", "Ready"}},
      {{"C>T*1.5", "1.5x"}}));
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  LatencyIs(4000);
  SwitchOn();
  ASSERT_TRUE(WaitForRendererRate("1.5,1"));
  SwitchOn();
  LatencyIs(2500);
  EXPECT_TRUE(WaitForRendererRate("1,0"));
  EXPECT_TRUE(WaitForLog("[LLTASK] state[Catching], rate[1.00x]"));
  EXPECT_EQ("1", SourceArgs("SetCatchUpRate").back());
}

TEST_F(LatencyTest, ScheduleIntervalOfZeroWaitsAtLeastFiftyMilliseconds) {
  WriteRules(CatchUpRules(0));
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  SwitchOn();
  ASSERT_TRUE(WaitForLog(kStatus));
  const auto first = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitForLog(kStatus, 5));
  // Four more cycles, each after a full wait (less the poll's lag on the
  // first line); without the floor they would take microseconds.
  EXPECT_GE(std::chrono::steady_clock::now() - first, std::chrono::milliseconds(150));
}

TEST_F(LatencyTest, StopEndsBothTasksWithTheirClosingLines) {
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  SwitchOn();
  ASSERT_TRUE(WaitForLog(kStatus));
  ASSERT_TRUE(source_->Log().WaitForCall("SetCurrentLatency"));
  ASSERT_TRUE(player_->Stop());
  EXPECT_TRUE(logs_.Contains("Closing catch_up thread task..."));
  EXPECT_TRUE(logs_.Contains("Closing latency_monitor thread task..."));
  const size_t status = logs_.Count(kStatus);
  const size_t reports = source_->CountOf("SetCurrentLatency");
  // Joined: nothing is left to log or report.
  SwitchOn();
  EXPECT_EQ(status, logs_.Count(kStatus));
  EXPECT_EQ(reports, source_->CountOf("SetCurrentLatency"));
}

struct RefusalCase {
  const char* name;
  const char* rules;  // null: no rule file
  const char* property;
  const char* line;
  bool rules_read;
};

class RefusedConfiguration : public LatencyTest,
                             public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusedConfiguration, StartsNoTaskAndSaysWhy) {
  const RefusalCase& c = GetParam();
  if (c.rules) {
    WriteRules(c.rules);
  } else {
    std::filesystem::remove(rule_path_);
  }
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  player_->SetStreamingProperty("CONFIG_LOW_LATENCY", c.property);
  EXPECT_TRUE(logs_.Contains(c.line, LOG_PRIO_ERROR));
  EXPECT_EQ(c.rules_read, logs_.Contains("catch-up rule file :"));
  EXPECT_FALSE(logs_.Contains("thread created"));
  EXPECT_EQ("0", player_->GetStreamingProperty("CUR_LATENCY"));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedConfiguration,
    ::testing::Values(
        RefusalCase{"NoRuleFile", nullptr, "TARGET_LATENCY=2000,FLAG=1", "ll init failed!", true},
        RefusalCase{"RuleWithoutComparison", R"({"CTU(Catch-up) task": {"catchup-state-change":
                      {"data": [["Ready", "C T", "Catching"]]}}})",
                    "TARGET_LATENCY=2000,FLAG=1", "ll init failed!", true},
        RefusalCase{"GarbledProperty", nullptr, "TARGET_LATENCY=2k,FLAG=1",
                    "ignoring CONFIG_LOW_LATENCY [TARGET_LATENCY=2k,FLAG=1]", false}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });
// clang-format on

TEST_F(LatencyTest, StoppedPlayerOrNoStreamIgnoresTheConfigurationWithoutReadingRules) {
  SwitchOn();
  EXPECT_TRUE(logs_.Contains("low latency needs an open stream", LOG_PRIO_ERROR));
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  ASSERT_TRUE(player_->Stop());
  SwitchOn();
  EXPECT_FALSE(logs_.Contains("catch-up rule file :"));
  EXPECT_FALSE(logs_.Contains("thread created"));
}

TEST_F(LatencyTest, EventAndPropertyConfiguringTogetherStartOneTaskEach) {
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  MessageParam param;
  param.data = "1&2000&6000&1.5";
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([this] { SwitchOn(); });
    ASSERT_TRUE(source_->Raise([param](TrackSource::EventListener& l) {
      l.OnAdaptiveStreamingControlEvent(StreamingMessageType::kConfigLowLatency, param);
    }));
  }
  for (std::thread& t : threads) t.join();
  source_->JoinRaised();
  EXPECT_EQ(1u, logs_.Count("CatchUpTask_ thread created"));
  EXPECT_EQ(1u, logs_.Count("LatencyMonitorTask_ thread created"));
  EXPECT_EQ(8u, logs_.Count("catch-up rule file :"));
  EXPECT_EQ(0u, listener_.CountOf("OnAdaptiveStreamingControlEvent:13"));
}

}  // namespace
}  // namespace testing
}  // namespace orvex
