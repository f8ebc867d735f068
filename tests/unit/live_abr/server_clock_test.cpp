/*
 * Tests how a clock learns its offset from server time through the manifest's UTCTiming entries. A
 * local HTTP server supplies dates in bodies and in its Date header, each shifted by a known
 * amount, and the offset found after a sync is compared with that shift. Entries are tried in
 * order until one answers; if none does, sync reports failure and the offset stays 0. Each sync
 * runs on a second thread under a time limit.
 */
#include "live/server_clock.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/http_server.h"

namespace orvex {
namespace live {
namespace {

using testing::HttpServer;

// Shifts of half an hour or more are far larger than the tolerance, so an offset taken from the
// wrong source cannot pass.
constexpr int64_t kHourMs = 3600 * 1000;
// Loopback round trips are tiny; an HTTP date has whole seconds.
constexpr int64_t kToleranceMs = 1500;

// xs:dateTime of `ms` since the epoch, written in the zone `zone_minutes`
// east of UTC ("Z" for 0).
std::string XsDate(int64_t ms, int zone_minutes = 0) {
  // Moving the instant by the zone first makes gmtime_r yield that zone's wall time. With 90,
  // 10:00 UTC is written as 11:30 with the suffix +01:30, still the same instant.
  int64_t local = ms + zone_minutes * 60000;
  std::time_t t = static_cast<std::time_t>(local / 1000);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char zone[16] = "Z";
  // The sign is written separately and the parts use absolute values, so -90 gives -01:30 and not
  // a minus in both fields.
  if (zone_minutes != 0)
    std::snprintf(zone, sizeof(zone), "%c%02d:%02d", zone_minutes < 0 ? '-' : '+',
                  std::abs(zone_minutes) / 60, std::abs(zone_minutes) % 60);
  char buf[64];
  // The milliseconds come from a plain remainder, so the shifted time must not be negative, or the
  // fraction would get a minus sign.
  std::snprintf(buf, sizeof(buf), "%04d-%02d-%02dT%02d:%02d:%02d.%03d%s", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(local % 1000), zone);
  return buf;
}

class ServerClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<HttpServer>("/nonexistent-root");
    ASSERT_TRUE(server_->Start());
  }
  // Sync bounded by a future, so a hang fails the test.
  bool Sync(ServerClock& clock, const std::vector<mpd::UtcTiming>& timings) {
    auto f = std::async(std::launch::async, [&] { return clock.Sync(timings, fetcher_); });
    if (f.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "Sync did not end";
      // Asks a fetch in progress to stop, because get() below still waits for the thread.
      // Returning before it ends is not possible: the task holds clock and timings by reference.
      fetcher_.Cancel();
    }
    return f.get();
  }
  std::unique_ptr<HttpServer> server_;
  net::Fetcher fetcher_;
};

TEST_F(ServerClockTest, ReadsEverySchemeItSupports) {
  // Read once, so the served dates stand still while the cases run. The time that passes until a
  // case syncs lowers its measured offset, which the tolerance has to cover.
  const int64_t now = ServerClock::LocalNowMs();
  server_->SetContent("/xsdate", XsDate(now + kHourMs) + "\n", "text/plain");
  // The same instant written in another zone.
  server_->SetContent("/iso", XsDate(now - 2 * kHourMs, 90), "text/plain");
  server_->SetContent("/head", "", "text/plain");
  // The expected offset of the http-head cases comes from this header. The body-based cases expect
  // other offsets, so they also show that the Date header is not used for them.
  server_->SetDateOffset(std::chrono::milliseconds(-3 * kHourMs));
  struct Case {
    const char* scheme;
    std::string value;
    // Server time minus local time, in milliseconds; positive when the server is ahead.
    int64_t offset;
  } cases[] = {
      {"urn:mpeg:dash:utc:http-xsdate:2014", server_->UrlFor("/xsdate"), kHourMs},
      {"urn:mpeg:dash:utc:http-xsdate:2012", server_->UrlFor("/xsdate"), kHourMs},
      {"urn:mpeg:dash:utc:http-iso:2014", server_->UrlFor("/iso"), -2 * kHourMs},
      {"urn:mpeg:dash:utc:http-iso:2012", server_->UrlFor("/iso"), -2 * kHourMs},
      {"urn:mpeg:dash:utc:http-head:2014", server_->UrlFor("/head"), -3 * kHourMs},
      {"urn:mpeg:dash:utc:http-head:2012", server_->UrlFor("/head"), -3 * kHourMs},
      {"urn:mpeg:dash:utc:direct:2014", XsDate(now + 30 * 60000), 30 * 60000},
      {"urn:mpeg:dash:utc:direct:2012", XsDate(now + 30 * 60000), 30 * 60000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scheme);
    // A new clock for each scheme, so an offset from the previous case cannot hide a failed sync.
    ServerClock clock;
    ASSERT_TRUE(Sync(clock, {{c.scheme, c.value}}));
    EXPECT_NEAR(static_cast<double>(clock.OffsetMs()), static_cast<double>(c.offset),
                static_cast<double>(kToleranceMs));
    int64_t local = ServerClock::LocalNowMs();
    EXPECT_NEAR(static_cast<double>(clock.NowMs() - local), static_cast<double>(clock.OffsetMs()),
                static_cast<double>(kToleranceMs));
  }
  // The direct cases that run last send no request, so the log still ends with the http-head one.
  // It must be a HEAD, not a GET.
  EXPECT_EQ(server_->RequestLog().back(), "HEAD /head");
}

TEST_F(ServerClockTest, FallsBackToTheNextTimingAndThenToTheLocalClock) {
  const int64_t now = ServerClock::LocalNowMs();
  server_->SetContent("/garbage", "<html>not a date</html>", "text/html");
  server_->SetContent("/huge", std::string(64 * 1024, '1'), "text/plain");
  server_->SetContent("/good", XsDate(now + 5 * kHourMs), "text/plain");
  server_->SetFault("/busy", {HttpServer::Fault::kStatus, {}, 0, -1, 503});
  // Each entry fails in its own way: unsupported scheme, missing page, text that is no date, 64
  // KiB of digits, status 503, and a direct value that does not parse.
  const std::vector<mpd::UtcTiming> failing = {
      {"urn:mpeg:dash:utc:ntp:2014", "127.0.0.1"},
      {"urn:mpeg:dash:utc:http-xsdate:2014", server_->UrlFor("/missing")},
      {"urn:mpeg:dash:utc:http-xsdate:2014", server_->UrlFor("/garbage")},
      {"urn:mpeg:dash:utc:http-iso:2014", server_->UrlFor("/huge")},
      {"urn:mpeg:dash:utc:http-xsdate:2014", server_->UrlFor("/busy")},
      {"urn:mpeg:dash:utc:direct:2014", "yesterday"},
  };
  ServerClock clock;
  EXPECT_FALSE(Sync(clock, failing));
  EXPECT_EQ(clock.OffsetMs(), 0);
  EXPECT_FALSE(Sync(clock, {}));
  EXPECT_EQ(clock.OffsetMs(), 0);
  // Must be counted before the next sync, whose list begins with the same failing entries and asks
  // for /busy again.
  EXPECT_EQ(server_->RequestCount("/busy"), 1u) << "a timing is not retried";

  std::vector<mpd::UtcTiming> then_good = failing;
  // A value may list several URLs; the second one answers.
  then_good.push_back({"urn:mpeg:dash:utc:http-xsdate:2014",
                       server_->UrlFor("/missing") + "  " + server_->UrlFor("/good")});
  then_good.push_back({"urn:mpeg:dash:utc:direct:2014", XsDate(now)});  // not reached
  EXPECT_TRUE(Sync(clock, then_good));
  // Five hours shows that /good answered: had the direct entry after it been used, the offset
  // would be near 0.
  EXPECT_NEAR(static_cast<double>(clock.OffsetMs()), static_cast<double>(5 * kHourMs),
              static_cast<double>(kToleranceMs));
}

TEST_F(ServerClockTest, StalledTimingServerIsBounded) {
  // The reply is held for ten minutes, far beyond the 30 seconds the helper waits, so Sync has to
  // give up by its own time limit for the test to pass.
  server_->SetFault("/slow", {HttpServer::Fault::kDelay, std::chrono::minutes(10)});
  ServerClock clock;
  EXPECT_FALSE(Sync(clock, {{"urn:mpeg:dash:utc:http-xsdate:2014", server_->UrlFor("/slow")}}));
  EXPECT_EQ(clock.OffsetMs(), 0);
}

}  // namespace
}  // namespace live
}  // namespace orvex
