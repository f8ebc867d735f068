// Time servers answer dates in several forms; each sets the same clock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "live/server_clock.h"
#include "support/http_server.h"

namespace orvex {
namespace live {
namespace {

using testing::HttpServer;

// 2030-01-01T00:00:00Z
constexpr int64_t kServerMs = 1893456000000LL;

// The rows write one instant in different ways, so a single expected value serves them all and a
// form that is misread shows as a wrong offset.
TEST(ServerClockDates, EveryHttpAndIsoFormSetsTheClock) {
  char tmpl[] = "/tmp/clock_dates_XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  HttpServer server(tmpl);
  ASSERT_TRUE(server.Start());
  struct Case {
    const char* scheme;
    const char* date;  // the Date header (head) or the body (iso)
  } cases[] = {
      {"urn:mpeg:dash:utc:http-head:2014", "Tue, 01 Jan 2030 00:00:00 GMT"},    // IMF-fixdate
      {"urn:mpeg:dash:utc:http-head:2014", "Tuesday, 01-Jan-30 00:00:00 GMT"},  // RFC 850
      {"urn:mpeg:dash:utc:http-head:2014", "Tue Jan  1 00:00:00 2030"},         // asctime
      {"urn:mpeg:dash:utc:http-iso:2014", "2030-01-01T00:00:00Z"},
      {"urn:mpeg:dash:utc:http-iso:2014", "2030-01-01 00:00:00Z"},
      {"urn:mpeg:dash:utc:http-iso:2014", "20300101T000000Z"},
      {"urn:mpeg:dash:utc:http-xsdate:2014", "2030-01-01T00:00:00.000Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.scheme) + " " + c.date);
    // The head scheme takes the time from the Date header, the others from the body, so the date
    // has to be planted in a different place.
    const bool head = std::string(c.scheme).find("head") != std::string::npos;
    if (head) {
      HttpServer::FaultSpec spec;
      spec.headers = std::string("Date: ") + c.date + "\r\n";  // the last Date line counts
      server.SetContent("/time", "");
      server.SetFault("/time", spec);
    } else {
      // Removes the added Date header that an earlier head case left on this path.
      server.ClearFaults();
      server.SetContent("/time", c.date, "text/plain");
    }
    mpd::UtcTiming timing;
    timing.scheme_id_uri = c.scheme;
    timing.value = server.UrlFor("/time");
    // A new clock for each case, so an offset from an earlier sync cannot hide a failed one.
    ServerClock clock;
    net::Fetcher fetcher;
    ASSERT_TRUE(clock.Sync({timing}, fetcher));
    // The offset is server time minus local time: with a local clock at 1800000000000 it would be
    // about 93456000000. The five seconds allow for the time that passes between the sync and this
    // reading.
    EXPECT_NEAR(static_cast<double>(clock.OffsetMs()),
                static_cast<double>(kServerMs - ServerClock::LocalNowMs()), 5000.0);
  }
  server.Stop();
  std::system((std::string("rm -rf ") + tmpl).c_str());
}

}  // namespace
}  // namespace live
}  // namespace orvex
