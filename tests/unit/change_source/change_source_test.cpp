// Channel change on the fakes: StopSource keeps the renderer, ChangeSource
// opens the new stream on a task and leaves the player in Ready at the new
// position; the refusals, the failures and the final wait of the task.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../player/player_fixture.h"
#include "platform/services_testing.h"

namespace orvex {
namespace testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr auto kWait = std::chrono::seconds(10);
constexpr const char* kNewUri = "http://127.0.0.1/b.mpd";

std::string ErrorName(ErrorType e) { return "OnError:" + std::to_string(static_cast<int>(e)); }

class ChangeSourceTest : public PlayerTest {
 protected:
  bool Change(uint64_t time_ms, bool seamless) {
    return player_->ChangeSource(kNewUri, SourceType::kDash, ContentFormat::kMP4Mov, time_ms,
                                 seamless);
  }
  // Every queued message (an OnSeekDone among them) has been delivered.
  void DrainMessages() {
    peer_->Post(dmsg::MakeEos(&listener_, nullptr));
    ASSERT_TRUE(listener_.WaitFor("OnEos"));
  }
  void RaiseRendererSeekDone() {
    ASSERT_TRUE(renderer()->Raise([](TrackRendererAdapter::EventListener& l) { l.OnSeekDone(); }));
  }
  std::string LastArgs(FakeTrackRenderer& r, const std::string& name) {
    std::string args;
    for (const FakeCall& c : r.Calls())
      if (c.name == name) args = c.args;
    return args;
  }
};

TEST_F(ChangeSourceTest, FromPlaying_ReachesReadyAtTheNewPosition_WithoutSeekDone) {
  ASSERT_TRUE(OpenPrepareAndStart());
  peer_->track_state().SetProperty("APP_KEY", "1");

  ASSERT_TRUE(player_->StopSource());
  EXPECT_EQ(player_->GetState(), State::kIdle);
  EXPECT_LT(source()->Log().IndexOf("StopSource"), source()->Log().IndexOf("DeleteSource"));
  EXPECT_TRUE(peer_->properties().empty()) << "properties belong to the stopped source";
  EXPECT_EQ(renderer()->CountOf("Stop"), 0u) << "the renderer stays prepared";

  const size_t starts_before = source()->CountOf("Start");
  ASSERT_TRUE(Change(5000, false));
  ASSERT_TRUE(listener_.WaitFor("OnChangeSourceDone:1"));
  // Reported by the state machine on the change task's thread.
  for (const RecordingListener::Event& e : listener_.Events())
    if (e.name == "OnChangeSourceDone:1") {
      EXPECT_EQ(e.thread, "ChangeSource_");
    }
  EXPECT_EQ(player_->GetState(), State::kReady);

  CallLog& r = renderer()->Log();
  EXPECT_LT(r.IndexOf("SetDisplayVisible"), r.IndexOf("Seek"));
  EXPECT_LT(r.IndexOf("Seek"), r.IndexOf("Pause"));
  EXPECT_EQ(LastArgs(*renderer(), "Seek"), "5000,1,0");
  EXPECT_EQ(LastArgs(*renderer(), "SetDisplayVisible"), "0");
  // The renderer is told the new tracks but neither stopped nor prepared again.
  EXPECT_EQ(renderer()->CountOf("SetTrack"), 2u);
  EXPECT_GT(r.IndexOf("SetTrack", r.IndexOf("Pause")), r.IndexOf("Pause"));
  EXPECT_EQ(renderer()->CountOf("Prepare"), 1u);

  // The new stream is added with the change position and nothing older.
  std::string added;
  for (const FakeCall& c : source()->Calls())
    if (c.name == "AddSource2") added = c.args;
  EXPECT_THAT(added, HasSubstr(std::string(kNewUri) + ","));
  EXPECT_THAT(added, HasSubstr("RESUME_TIME=5000"));
  EXPECT_THAT(added, Not(HasSubstr("APP_KEY")));
  EXPECT_EQ(source()->CountOf("Start"), starts_before + 1);
  EXPECT_EQ(peer_->properties().at("RESUME_TIME"), "5000");

  // Shown again only once the renderer has reported its seek.
  EXPECT_EQ(renderer()->CountOf("SetDisplayVisible"), 1u);
  RaiseRendererSeekDone();
  ASSERT_TRUE(renderer()->Log().WaitForCount("SetDisplayVisible", 2, kWait));
  EXPECT_EQ(LastArgs(*renderer(), "SetDisplayVisible"), "1");

  DrainMessages();
  EXPECT_EQ(listener_.CountOf("OnSeekDone"), 0u);
  EXPECT_EQ(listener_.CountOf("OnChangeSourceDone:1"), 1u);

  ASSERT_TRUE(player_->Start());
  EXPECT_EQ(player_->GetState(), State::kPlaying);
}

// StopSource clears the properties the UHD rule reads; the new source still
// gets the byte size the stream was given.
TEST_F(ChangeSourceTest, OnAUhdPanel_TheNewSourceKeepsTheUhdByteSize) {
  platform::testing::ScopedPlatformConfig platform(
      "{\"sysinfo\": {\"com.quessa/featureconf/panel_resolution_width\": 3840, "
      "\"com.quessa/featureconf/panel_resolution_height\": 2160}}");
  ASSERT_TRUE(player_->Open("http://127.0.0.1/a.mpd"));
  ASSERT_TRUE(player_->SetBufferConfig({"total_buffer_size_in_byte", 1000000}));
  ASSERT_TRUE(player_->Prepare());
  ASSERT_EQ("{total_buffer_size_in_byte=62914560}", source()->Log().LastArgs("SetBufferConfig"));
  ASSERT_TRUE(player_->StopSource());
  ASSERT_TRUE(Change(0, true));
  ASSERT_TRUE(listener_.WaitFor("OnChangeSourceDone:1"));
  EXPECT_EQ(2u, source()->CountOf("SetBufferConfig"));
  EXPECT_EQ("{total_buffer_size_in_byte=62914560}", source()->Log().LastArgs("SetBufferConfig"));
}

// The wait's log pair comes whenever a change was started, also one that
// has ended.
TEST_F(ChangeSourceTest, StopSourceAfterAnEndedChange_LogsItsWait) {
  ASSERT_TRUE(OpenPrepareAndStart());
  ASSERT_TRUE(player_->StopSource());
  EXPECT_FALSE(logs_.Contains("Stopped , Wait ChangeSource() finish...")) << "none started";
  ASSERT_TRUE(Change(1000, true));
  ASSERT_TRUE(listener_.WaitFor("OnChangeSourceDone:1"));
  RaiseRendererSeekDone();
  peer_->WaitForTask(DTaskSet::TaskId::kChangeSource);
  ASSERT_TRUE(player_->StopSource());
  EXPECT_EQ(1u, logs_.Count("Stopped , Wait ChangeSource() finish..."));
  EXPECT_EQ(1u, logs_.Count("Wait , Wait ChangeSource() Done..."));
}

TEST_F(ChangeSourceTest, SeekCompletedBeforeTheTaskWaits_EndsTheChange) {
  ASSERT_TRUE(OpenPrepareAndStart());
  ASSERT_TRUE(player_->StopSource());
  // The completion arrives inside the renderer's Seek call, long before the
  // task reaches its final wait.
  std::shared_ptr<FakeTrackRenderer> r = renderer();
  FakeTrackRenderer* raw = r.get();  // the fake owns its hooks: no cycle
  r->OnCall("Seek", [raw] { raw->listener()->OnSeekDone(); });
  ASSERT_TRUE(Change(3000, false));
  ASSERT_TRUE(listener_.WaitFor("OnChangeSourceDone:1"));
  // The task's last step; the wait's own bound is far longer than this.
  ASSERT_TRUE(r->Log().WaitForCount("SetDisplayVisible", 2, kWait));
  EXPECT_EQ(LastArgs(*r, "SetDisplayVisible"), "1");
  DrainMessages();
  EXPECT_EQ(listener_.CountOf("OnSeekDone"), 0u);
  EXPECT_FALSE(logs_.Contains("Stopped , Wait ChangeSource() finish..."));
}

TEST_F(ChangeSourceTest, StopSourceAfterReady_ReleasesTheFinalWaitAndJoinsTheTask) {
  ASSERT_TRUE(OpenPrepareAndStart());
  ASSERT_TRUE(player_->StopSource());
  ASSERT_TRUE(Change(0, false));
  ASSERT_TRUE(listener_.WaitFor("OnChangeSourceDone:1"));
  // No seek completion ever comes: only the stop can end the wait in time.
  auto stopped = std::async(std::launch::async, [&] { return player_->StopSource(); });
  ASSERT_EQ(stopped.wait_for(kWait), std::future_status::ready);
  EXPECT_TRUE(stopped.get());
  EXPECT_TRUE(logs_.Contains("Stopped , Wait ChangeSource() finish..."));
  EXPECT_TRUE(logs_.Contains("Wait , Wait ChangeSource() Done..."));
  // The task had ended (its last step done) when StopSource returned.
  EXPECT_EQ(renderer()->CountOf("SetDisplayVisible"), 2u);
  EXPECT_EQ(player_->GetState(), State::kIdle);

  // And the player can change again.
  ASSERT_TRUE(Change(1000, true));
  ASSERT_TRUE(listener_.WaitFor("OnChangeSourceDone:1", 2));
  EXPECT_EQ(renderer()->CountOf("SetDisplayVisible"), 2u) << "a seamless change keeps visibility";
  EXPECT_TRUE(player_->Close());
}

// Each blocking point of the change holds the state lock with the public
// state kIdle: StopSource is refused there without touching the source, and
// a second ChangeSource is refused while the first runs.
class ChangeSourceBusy : public ChangeSourceTest,
                         public ::testing::WithParamInterface<const char*> {};

TEST_P(ChangeSourceBusy, StopSourceAndSecondChange_AreRefused) {
  const std::string blocked = GetParam();
  ASSERT_TRUE(OpenPrepareAndStart());
  ASSERT_TRUE(player_->StopSource());
  source()->Gate().Block(blocked);
  ASSERT_TRUE(Change(2000, true));
  ASSERT_TRUE(source()->WaitForCall(blocked));
  const size_t stops = source()->CountOf("StopSource");
  EXPECT_FALSE(player_->StopSource());
  EXPECT_EQ(source()->CountOf("StopSource"), stops);
  EXPECT_FALSE(Change(4000, true));
  source()->Gate().Release(blocked);
  ASSERT_TRUE(listener_.WaitFor("OnChangeSourceDone:1"));
  EXPECT_EQ(source()->CountOf("AddSource2"), 2u) << "the refused change added nothing";
  EXPECT_EQ(player_->GetState(), State::kReady);
}

INSTANTIATE_TEST_SUITE_P(ChangeSource, ChangeSourceBusy,
                         ::testing::Values("AddSource2", "Prepare"));

TEST_F(ChangeSourceTest, WithoutStopSource_AndStopSourceBeforePrepared_AreRefused) {
  ASSERT_TRUE(player_->Open("http://127.0.0.1/a.mpd"));
  EXPECT_FALSE(player_->StopSource()) << "kIdle";
  EXPECT_FALSE(Change(0, false));
  ASSERT_TRUE(player_->Prepare());
  EXPECT_FALSE(Change(0, false)) << "kReady without StopSource";
  EXPECT_EQ(logs_.Count("State isn't SourceStopped"), 2u);
  EXPECT_EQ(renderer()->CountOf("Seek"), 0u);
  EXPECT_EQ(source()->CountOf("StopSource"), 0u);
  EXPECT_TRUE(player_->Close());

  // Prebuffer mode stops at kTrackSourceReady.
  player_->SetPrebufferMode(true);
  ASSERT_TRUE(player_->Open("http://127.0.0.1/a.mpd"));
  ASSERT_TRUE(player_->Prepare());
  ASSERT_EQ(player_->GetState(), State::kTrackSourceReady);
  EXPECT_FALSE(player_->StopSource());
  EXPECT_EQ(source()->CountOf("StopSource"), 0u);
}

struct FailureCase {
  const char* name;
  std::function<void(FakeTrackSource&, FakeTrackRenderer&)> script;
  const char* log;
  State state_after;  // kIdle either way: SourceStopped or SourceInitialized
};

class ChangeSourceFailure : public ChangeSourceTest,
                            public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ChangeSourceFailure, ReportsFalse_KeepsTheDisplayHidden_AndStaysClosable) {
  const FailureCase& c = GetParam();
  ASSERT_TRUE(OpenPrepareAndStart());
  ASSERT_TRUE(player_->StopSource());
  c.script(*source(), *renderer());
  ASSERT_TRUE(Change(2000, false));
  ASSERT_TRUE(listener_.WaitFor("OnChangeSourceDone:0"));
  EXPECT_TRUE(logs_.Contains(c.log)) << c.log;
  EXPECT_EQ(player_->GetState(), c.state_after);
  EXPECT_FALSE(player_->StopSource()) << "refused where the failure left the change";
  EXPECT_EQ(LastArgs(*renderer(), "SetDisplayVisible"), "0");
  EXPECT_EQ(renderer()->CountOf("SetDisplayVisible"), 1u);
  EXPECT_EQ(listener_.CountOf("OnChangeSourceDone:1"), 0u);
  ASSERT_TRUE(player_->Close());
  EXPECT_EQ(player_->GetState(), State::kNone);
}

INSTANTIATE_TEST_SUITE_P(
    ChangeSource, ChangeSourceFailure,
    ::testing::Values(
        FailureCase{"RendererSeek",
                    [](FakeTrackSource&, FakeTrackRenderer& r) {
                      r.Configure([](FakeTrackRenderer::Script& s) { s.results["Seek"] = false; });
                    },
                    "trackrenderer_->Seek failed", State::kIdle},
        FailureCase{"AddSource",
                    [](FakeTrackSource& s, FakeTrackRenderer&) {
                      s.Configure([](FakeTrackSource::Script& sc) { sc.add_source_result = false; });
                    },
                    "tracksource create failed", State::kIdle},
        FailureCase{"Prepare",
                    [](FakeTrackSource& s, FakeTrackRenderer&) {
                      s.Configure([](FakeTrackSource::Script& sc) { sc.prepare_result = false; });
                    },
                    "tracksource prepare was failed", State::kIdle},
        FailureCase{"IncompatibleTracks",
                    [](FakeTrackSource& s, FakeTrackRenderer&) {
                      s.Configure([](FakeTrackSource::Script& sc) {
                        sc.tracks[0] = MakeTrack(kTrackTypeVideo, 0, true, 1280, 720,
                                                 "video/x-h265");
                      });
                    },
                    "previous track info is not same with current track info", State::kIdle},
        FailureCase{"SourceStart",
                    [](FakeTrackSource& s, FakeTrackRenderer&) {
                      s.Configure([](FakeTrackSource::Script& sc) { sc.start_result = false; });
                    },
                    "tracksource_->Start failed", State::kIdle}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST_F(ChangeSourceTest, MultiviewWithUhdContent_ReportsResourceLimitThenFalse) {
  UseTracks({MakeTrack(kTrackTypeVideo, 0, true, 3840, 2160, "video/x-h265")});
  ASSERT_TRUE(OpenPrepareAndStart());
  ASSERT_TRUE(player_->StopSource());
  platform::testing::ScopedPlatformConfig multiview(
      R"({"kvstore": {"memory/multiscreen/info": "{\"mode\":\"on\"}"}})");
  ASSERT_TRUE(Change(0, true));
  ASSERT_TRUE(listener_.WaitFor("OnChangeSourceDone:0"));
  EXPECT_TRUE(logs_.Contains("multiview case , content is above FHD resolution : fail "));
  const std::vector<std::string> names = listener_.Names();
  const auto error = std::find(names.begin(), names.end(), ErrorName(ErrorType::kResourceLimit));
  ASSERT_NE(error, names.end());
  EXPECT_LT(error - names.begin(),
            std::find(names.begin(), names.end(), "OnChangeSourceDone:0") - names.begin());
  EXPECT_EQ(source()->CountOf("Start"), 1u) << "only the first stream was started";
}

// The application answers a failure report with a new change from its own
// thread while the failed task is still returning: the change waits for it.
// From inside the report itself the same call is refused.
TEST_F(ChangeSourceTest, ChangeRightAfterAFailureReport_WaitsForTheReportingTask) {
  constexpr const char* kWaiting = "ChangeSource waits for the failed change to return";
  ASSERT_TRUE(OpenPrepareAndStart());
  ASSERT_TRUE(player_->StopSource());
  renderer()->Configure([](FakeTrackRenderer::Script& s) { s.results["Seek"] = false; });
  // The report holds the task until the new change waits (bounded: before
  // the fix the change is refused and nobody waits).
  std::future<std::string> inside = listener_.CallFrom("OnChangeSourceDone:0", [this] {
    const bool refused = !Change(0, false);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!logs_.Contains(kWaiting) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return refused;
  });
  ASSERT_TRUE(Change(2000, false));
  ASSERT_TRUE(listener_.WaitFor("OnChangeSourceDone:0"));
  renderer()->Configure([](FakeTrackRenderer::Script& s) { s.results["Seek"] = true; });
  EXPECT_TRUE(Change(3000, false));
  EXPECT_EQ("true", inside.get()) << "refused from inside its own report";
  EXPECT_TRUE(logs_.Contains("cannot start ChangeSource_: it is still running"));
  EXPECT_TRUE(logs_.Contains(kWaiting));
  ASSERT_TRUE(listener_.WaitFor("OnChangeSourceDone:1"));
  EXPECT_EQ(LastArgs(*renderer(), "Seek"), "3000,1,0");
}

// The application seeks on one thread while it changes the stream on another
// (run under TSan): every change ends, and the player still closes.
TEST_F(ChangeSourceTest, SeeksOnAnotherThreadDuringChanges_EndEveryChange) {
  constexpr size_t kChanges = 5;
  ASSERT_TRUE(OpenPrepareAndStart());
  std::shared_ptr<FakeTrackRenderer> r = renderer();
  FakeTrackRenderer* raw = r.get();  // the fake owns its hooks: no cycle
  r->OnCall("Seek", [raw] {
    raw->RaiseOnThread([raw] {
      if (raw->listener()) raw->listener()->OnSeekDone();
    });
  });
  std::atomic<bool> done{false};
  std::thread seeker([&] {
    for (uint64_t t = 0; !done; t = (t + 700) % 5000) player_->Seek(t);
  });
  // Joined before any verdict: an early return would leave the thread.
  std::string failed;
  for (size_t i = 1; i <= kChanges && failed.empty(); ++i) {
    if (!player_->StopSource()) {
      failed = "StopSource of change " + std::to_string(i);
    } else if (!Change(1000 * i, true)) {
      failed = "ChangeSource " + std::to_string(i);
    } else if (!listener_.WaitFor("OnChangeSourceDone:1", i)) {
      failed = "no end of change " + std::to_string(i);
    }
    // The report comes from inside the machine's last transition: the next
    // StopSource waits for the change task to have ended.
    peer_->WaitForTask(DTaskSet::TaskId::kChangeSource);
  }
  done = true;
  seeker.join();
  EXPECT_EQ("", failed);
  EXPECT_EQ(0u, listener_.CountOf("OnChangeSourceDone:0"));
  EXPECT_TRUE(player_->Close());
  EXPECT_EQ(State::kNone, player_->GetState());
}

TEST_F(ChangeSourceTest, StopWhileTheSourcePrepares_EndsTheChangeSilently) {
  ASSERT_TRUE(OpenPrepareAndStart());
  ASSERT_TRUE(player_->StopSource());
  source()->Gate().Block("Prepare");
  ASSERT_TRUE(Change(0, false));
  ASSERT_TRUE(source()->WaitForCall("Prepare"));
  ASSERT_TRUE(player_->Stop());  // interrupts the blocked Prepare
  ASSERT_TRUE(player_->Close());
  EXPECT_EQ(player_->GetState(), State::kNone);
  EXPECT_EQ(listener_.CountOf("OnChangeSourceDone:0"), 0u);
  EXPECT_EQ(listener_.CountOf("OnChangeSourceDone:1"), 0u);
}

TEST_F(ChangeSourceTest, LiveStreamStartingElsewhere_RepositionsTheRendererBeforeFeeding) {
  ASSERT_TRUE(OpenPrepareAndStart());
  ASSERT_TRUE(player_->StopSource());
  // The source found its live edge instead of the position asked for.
  source()->Configure([](FakeTrackSource::Script& sc) {
    sc.streaming_properties["INTERNAL_START_TIME"] = "90000";
  });
  const size_t starts = source()->CountOf("Start");
  ASSERT_TRUE(Change(0, true));
  ASSERT_TRUE(listener_.WaitFor("OnChangeSourceDone:1"));
  std::vector<std::string> seeks;
  for (const FakeCall& call : renderer()->Calls())
    if (call.name == "Seek") seeks.push_back(call.args);
  EXPECT_EQ(seeks, (std::vector<std::string>{"0,1,0", "90000,1,0"}));
  EXPECT_EQ(source()->CountOf("Start"), starts + 1);
  RaiseRendererSeekDone();
  DrainMessages();
  EXPECT_EQ(listener_.CountOf("OnSeekDone"), 0u);
}

TEST_F(ChangeSourceTest, OpenNextWhilePlaying_MakesAConnectedNextSource) {
  ASSERT_TRUE(player_->Open("http://127.0.0.1/a.mpd"));
  ASSERT_TRUE(player_->Prepare());
  EXPECT_FALSE(player_->OpenNext("http://127.0.0.1/next.mpd")) << "only while playing";
  EXPECT_EQ(fakes_.SourceCount(), 1u);
  ASSERT_TRUE(player_->Start());
  ASSERT_TRUE(player_->OpenNext("http://127.0.0.1/next.mpd"));
  ASSERT_EQ(fakes_.SourceCount(), 2u);
  std::shared_ptr<FakeTrackSource> next = fakes_.source(1);
  EXPECT_NE(next->buffer_listener(), nullptr);
  EXPECT_NE(next->listener(), nullptr);
  EXPECT_EQ(next->listener(), fakes_.source(0)->listener()) << "the player's own listener";
  EXPECT_FALSE(player_->StopSource()) << "no source change from OpenNext_";
  EXPECT_EQ(fakes_.source(0)->CountOf("StopSource"), 0u);
  ASSERT_TRUE(player_->Close());
  EXPECT_TRUE(next->destroyed());
}

}  // namespace
}  // namespace testing
}  // namespace orvex
