// Stop and Close never wait on the network: while prepare waits for a host
// name that does not resolve, a server that accepts and never answers, or a
// live manifest's time server that does not resolve, both return within the
// bound, through the player the application uses.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "orvex/orvex.h"
#include "support/http_server.h"
#include "support/slow_resolver.h"
#include "support/test_env.h"

namespace orvex {
namespace testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

// The bound a user notices; the waits below are many times longer.
constexpr double kBoundSeconds = 2.0;

struct Row {
  const char* name;
  // Arranges the fault; returns the URL to open.
  std::function<std::string(HttpServer&)> arrange;
  // True once prepare is inside the network wait (given the slow lookups
  // made before the row began).
  std::function<bool(HttpServer&, size_t)> waiting;
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

std::string SlowHost() { return std::string("media") + SlowResolver::kSlowDomain; }

std::vector<Row> Rows() {
  return {
      {"host_that_never_resolves",
       [](HttpServer&) { return "http://" + SlowHost() + "/manifest.mpd"; },
       [](HttpServer&, size_t before) { return SlowResolver::Lookups() > before; }},
      {"server_that_accepts_and_never_answers",
       [](HttpServer& s) {
         s.SetFault("/long/manifest-number.mpd", {HttpServer::Fault::kDelay, seconds(60)});
         return s.UrlFor("/long/manifest-number.mpd");
       },
       [](HttpServer& s, size_t) { return s.RequestCount("/long/manifest-number.mpd") > 0; }},
      {"live_time_server_that_never_resolves",
       [](HttpServer& s) {
         s.SetContent("/live.mpd",
                      "<?xml version=\"1.0\"?><MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" "
                      "type=\"dynamic\" availabilityStartTime=\"2020-01-01T00:00:00Z\" "
                      "minimumUpdatePeriod=\"PT2S\" minBufferTime=\"PT2S\" "
                      "profiles=\"urn:mpeg:dash:profile:isoff-live:2011\"><UTCTiming "
                      "schemeIdUri=\"urn:mpeg:dash:utc:http-head:2014\" value=\"http://" +
                          SlowHost() + "/time\"/><Period start=\"PT0S\"/></MPD>",
                      "application/dash+xml");
         return s.UrlFor("/live.mpd");
       },
       [](HttpServer&, size_t before) { return SlowResolver::Lookups() > before; }},
  };
}

class NetworkWait : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    setenv("ORVEX_HEADLESS", "1", 1);
    SlowResolver::Hold();
    ASSERT_TRUE(server_.Start());
  }
  void TearDown() override {
    server_.Stop();
    SlowResolver::Release();  // abandoned resolver threads end now
  }
  HttpServer server_{FixturePath("dash")};
};

double SecondsOf(const std::function<void()>& call) {
  const Clock::time_point start = Clock::now();
  call();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST_P(NetworkWait, StopAndCloseDuringPrepareReturnWithinTheBound) {
  const Row& row = GetParam();
  const size_t lookups_before = SlowResolver::Lookups();
  const std::string url = row.arrange(server_);
  Orvex::Ptr player = Orvex::Create(PlayerType::kDASH);
  ASSERT_TRUE(player);
  ASSERT_TRUE(player->Open(url));
  ASSERT_TRUE(player->PrepareAsync());
  const Clock::time_point until = Clock::now() + seconds(20);
  while (!row.waiting(server_, lookups_before) && Clock::now() < until)
    std::this_thread::sleep_for(milliseconds(10));  // polling the fault's own counter
  ASSERT_TRUE(row.waiting(server_, lookups_before)) << "prepare never reached the network wait";

  const double stop = SecondsOf([&] { player->Stop(); });
  const double close = SecondsOf([&] { player->Close(); });
  EXPECT_LT(stop, kBoundSeconds) << "Stop waited on the network";
  EXPECT_LT(close, kBoundSeconds) << "Close waited on the network";
  player.reset();
}

INSTANTIATE_TEST_SUITE_P(Rows, NetworkWait, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace testing
}  // namespace orvex
