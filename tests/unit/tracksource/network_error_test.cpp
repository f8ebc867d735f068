/*
 * Checks that a network error report is written as six parts joined by backquotes, and that a
 * fetch report names the failing URL whether or not a request was sent.
 */
#include "network_error.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace orvex {
namespace internal {
namespace {

TEST(NetworkErrorReportTest, KeepsSixPartsEvenWhenAPartHasABackquote) {
  // The backquote inside the second part becomes an apostrophe, since it would otherwise read as a
  // separator. The empty third part keeps its place as two separators in a row.
  NetworkErrorReport report{"512", "GET /a`b HTTP/1.1", "", "HTTP 404", "engine: x", "d"};
  EXPECT_EQ(report.ToText(), "512`GET /a'b HTTP/1.1``HTTP 404`engine: x`d");
}

TEST(NetworkErrorReportTest, FetchReportNamesTheFailingUrlInEveryShape) {
  struct Case {
    const char* name;
    std::string request_headers;
    long status;
    std::string transport;
    const char* expected_request;
    const char* expected_transport;
    const char* expected_response;
  } cases[] = {
      {"answered 404", "GET /v/seg-3.m4s HTTP/1.1\r\nHost: h\r\n", 404, "",
       "GET /v/seg-3.m4s HTTP/1.1\r\nHost: h\r\n", "HTTP 404", "HTTP/1.1 404\r\n"},
      {"no request went out", "", 0, "Couldn't connect to server", "GET /v/seg-3.m4s HTTP/1.1\r\n",
       "Couldn't connect to server", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NetworkErrorReport report =
        MakeFetchReport("http://127.0.0.1:1/v/seg-3.m4s", c.request_headers, "", c.status,
                        c.transport, "video segment download failed", 1000.0);
    // The speed passed in as 1000.0 is reported times eight.
    EXPECT_EQ(report.download_speed, "8000");
    // Without recorded headers the request line is made up from the path of the URL.
    EXPECT_EQ(report.request_headers, c.expected_request);
    EXPECT_EQ(report.transport_error, c.expected_transport);
    EXPECT_EQ(report.response_headers, c.expected_response);
    EXPECT_EQ(report.detail, "url: http://127.0.0.1:1/v/seg-3.m4s");
    const std::string text = report.ToText();
    // Five separators mean six parts.
    EXPECT_EQ(std::count(text.begin(), text.end(), '`'), 5);
  }
}

}  // namespace
}  // namespace internal
}  // namespace orvex
