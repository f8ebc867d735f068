// Every thread the player starts has ended when Close returns: after a
// normal playback and after teardowns in the middle of a stalled transfer
// (a segment whose body stops, a live manifest refresh that never gets an
// answer). GStreamer's streaming threads used to go back to GLib's shared
// pool and stay there for seconds after the player was gone.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "orvex/orvex.h"
#include "support/http_server.h"
#include "support/live_simulator.h"
#include "support/recording_listener.h"
#include "support/test_env.h"
#include "support/thread_census.h"

namespace orvex {
namespace testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

constexpr seconds kTimeout{20};

// "pool-…" (GLib's shared pool) or a pad task's "element:pad".
bool IsStreamingThread(const std::string& name) {
  return name.rfind("pool", 0) == 0 || name.find(':') != std::string::npos;
}

class Teardown;

struct Row {
  const char* name;
  // Arranges the fault; returns the URL to play.
  std::function<std::string(Teardown&)> arrange;
  // While playing: true once the teardown point is reached.
  std::function<bool(Teardown&, Orvex&)> reach;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

bool PlaysHalfASecond(Teardown&, Orvex& player) {
  const auto deadline = Clock::now() + kTimeout;
  uint64_t ms = 0;
  while (Clock::now() < deadline) {
    if (player.GetPlayingTime(&ms) && ms >= 500) return true;
    std::this_thread::sleep_for(milliseconds(10));  // the position has no event
  }
  return false;
}

class Teardown : public ::testing::TestWithParam<Row> {
 public:
  static constexpr const char* kManifest = "/long/manifest-number.mpd";
  static constexpr const char* kStalledSegment = "/long/chunk-stream0-00002.m4s";

  HttpServer server_{FixturePath("dash")};
  std::unique_ptr<LiveSimulator> live_;
  size_t manifest_requests_ = 0;

 protected:
  static void SetUpTestSuite() { setenv("ORVEX_HEADLESS", "1", 1); }
  void SetUp() override { ASSERT_TRUE(server_.Start()); }
  void TearDown() override {
    if (live_) live_->Stop();
    server_.Stop();
  }

  // Open, prepare, play until `reach`, Close.
  void PlayAndClose(const std::string& url,
                    const std::function<bool(Teardown&, Orvex&)>& reach) {
    RecordingListener listener;
    Orvex::Ptr player = Orvex::Create(PlayerType::kDASH);
    ASSERT_TRUE(player);
    player->RegisterListener(&listener, nullptr);
    ASSERT_TRUE(player->Open(url));
    ASSERT_TRUE(player->PrepareAsync());
    ASSERT_TRUE(listener.WaitFor("OnPrepareDone:1", 1, kTimeout));
    ASSERT_TRUE(player->Start());
    const bool reached = reach(*this, *player);
    EXPECT_TRUE(player->Close());
    player.reset();
    ASSERT_TRUE(reached) << "the teardown point was never reached";
  }

  // The process's threads once any process-wide ones GStreamer, GLib or
  // libcurl start lazily exist: a first playback makes them. The quietest
  // count of a second leaves out whatever of it is still ending. Taken once
  // per process.
  ThreadNames Baseline() {
    static ThreadNames baseline;
    static bool taken = false;
    if (!taken) {
      taken = true;
      PlayAndClose(server_.UrlFor(kManifest), PlaysHalfASecond);
      const auto until = Clock::now() + seconds(1);
      baseline = LiveThreadNames();
      while (Clock::now() < until) {
        std::this_thread::sleep_for(milliseconds(100));
        ThreadNames now = LiveThreadNames();
        if (CountOf(now) < CountOf(baseline)) baseline = now;
      }
    }
    return baseline;
  }
};

std::vector<Row> Rows() {
  return {
      {"after_playback", [](Teardown& t) { return t.server_.UrlFor(Teardown::kManifest); },
       PlaysHalfASecond},
      {"during_a_stalled_segment",
       [](Teardown& t) {
         // 100 bytes of the body, then nothing until the server stops.
         t.server_.SetFault(Teardown::kStalledSegment, {HttpServer::Fault::kStallBody, {}, 100});
         return t.server_.UrlFor(Teardown::kManifest);
       },
       [](Teardown& t, Orvex&) {
         return t.server_.WaitForRequests(Teardown::kStalledSegment, 1, kTimeout);
       }},
      {"during_a_stalled_live_refresh",
       [](Teardown& t) {
         t.live_ = std::make_unique<LiveSimulator>();
         if (!t.live_->Start()) return std::string();
         return t.live_->ManifestUrl();
       },
       [](Teardown& t, Orvex& player) {
         if (!PlaysHalfASecond(t, player)) return false;
         // The next refresh gets no answer at all.
         const size_t requests = t.live_->ManifestRequests();
         t.live_->server().SetFault(LiveSimulator::kManifestPath,
                                    {HttpServer::Fault::kDelay, seconds(60)});
         const auto deadline = Clock::now() + kTimeout;
         while (Clock::now() < deadline && t.live_->ManifestRequests() <= requests)
           std::this_thread::sleep_for(milliseconds(10));  // polling the server's own count
         return t.live_->ManifestRequests() > requests;
       }},
  };
}

TEST_P(Teardown, LeavesNoThreadBehindWhenCloseReturns) {
  const ThreadNames baseline = Baseline();
  if (HasFatalFailure()) return;
  const Row& row = GetParam();
  const std::string url = row.arrange(*this);
  ASSERT_FALSE(url.empty());
  PlayAndClose(url, row.reach);
  if (HasFatalFailure()) return;
  // Read at once: a thread that ends later is the fault.
  const ThreadNames after = LiveThreadNames();
  const ThreadNames extra = ExtraThreads(after, baseline);
  for (const auto& entry : after)
    EXPECT_FALSE(IsStreamingThread(entry.first)) << entry.first << " outlived Close";
  EXPECT_LE(CountOf(after), CountOf(baseline))
      << "left behind: " << Describe(extra) << " (baseline: " << Describe(baseline) << ")";
  std::cout << "threads after Close: " << Describe(after) << "baseline: " << Describe(baseline)
            << "\n";
}

INSTANTIATE_TEST_SUITE_P(Rows, Teardown, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace testing
}  // namespace orvex
