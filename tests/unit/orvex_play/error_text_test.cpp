/*
 * Checks the sentence that DescribeError makes from an error type, the player's JSON message and a
 * bool. Network errors run through a table of messages built by NetworkJson, with the HTTP headers
 * in Base64, and each result is compared in full. The other types get little or no JSON, and most
 * of them need only yield words without digits.
 */
#include <gtest/gtest.h>
#include <glib.h>

#include <string>

#include "error_text.h"

namespace orvex_play {
namespace {

using orvex::ErrorType;

// g_base64_encode returns memory that the caller must release, so the text is copied into a
// std::string before g_free.
std::string B64(const std::string& text) {
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(text.data()), text.size());
  std::string out(encoded);
  g_free(encoded);
  return out;
}

// The error message the player builds for a network error of the source.
std::string NetworkJson(const std::string& request, const std::string& response,
                        const std::string& curl, const std::string& engine,
                        const std::string& detail) {
  // The curl, engine and detail texts go in unescaped, so a case must not put double quotes,
  // backslashes or line breaks in them. The headers may hold line breaks because Base64 hides
  // them. The url field is fixed to the manifest, which is the address expected when neither the
  // request nor the detail gives another.
  return "{\"connect_error\":[{\"curl\":\"" + curl + "\"},{\"streaming_engine\":\"" + engine +
         "\"}],\"detail_info\":\"" + detail + "\",\"download_speed\":\"0\",\"error_code\":-26472436," +
         "\"http_request_header\":\"" + B64(request) + "\",\"http_response_header\":\"" +
         B64(response) + "\",\"url\":\"http://127.0.0.1:8080/manifest.mpd\"}\n";
}

TEST(PlayErrorText, NetworkErrorsNameTheFailureAndTheFailingRequest) {
  const std::string segment = "http://127.0.0.1:8080/chunk-stream0-00002.m4s";
  const std::string get =
      "GET /chunk-stream0-00002.m4s HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n";
  // The rows fix where each part comes from. The status is taken from the response header or from
  // the curl text, a URL in the detail is used before the url field, and 10001 milliseconds are
  // given as 10 s. The TLS text already names its address, so nothing is added to it. An empty or
  // unparsable message still gives "network error".
  struct Case {
    const char* name;
    std::string json;
    std::string expected;
  } cases[] = {
      {"404 from the response, URL from the request",
       NetworkJson(get, "HTTP/1.1 404 Not Found\r\n", "", "", ""), "HTTP 404 for " + segment},
      {"URL from the detail wins", NetworkJson("", "", "HTTP 404", "", "segment " + segment),
       "HTTP 404 for " + segment},
      {"refused", NetworkJson(get, "", "Couldn't connect to server", "", ""),
       "connection refused for " + segment},
      {"timed out with milliseconds",
       NetworkJson(get, "", "Operation timed out after 10001 milliseconds with 0 bytes received",
                   "", ""),
       "timed out after 10 s for " + segment},
      {"timeout without a figure", NetworkJson("", "", "timeout", "streams not known in time", ""),
       "timed out for http://127.0.0.1:8080/manifest.mpd"},
      {"TLS in the engine's own words",
       NetworkJson("", "", "TLS: certificate not trusted for https://127.0.0.1:8443/m.mpd (SSL "
                   "certificate problem: unable to get local issuer certificate)", "", ""),
       "TLS: certificate not trusted for https://127.0.0.1:8443/m.mpd (SSL certificate problem: "
       "unable to get local issuer certificate)"},
      {"closed", NetworkJson(get, "", "Empty reply from server", "", ""),
       "the server closed the connection for " + segment},
      {"nothing but the manifest", "{\"error_code\":-26472436,\"url\":\"http://h/m.mpd\"}\n",
       "network error for http://h/m.mpd"},
      {"no message at all", "", "network error"},
      {"garbage message", "not json", "network error"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DescribeError(ErrorType::kNetworkError, c.json, true), c.expected) << c.name;
  }
}

TEST(PlayErrorText, EveryOtherCodeHasWordsAndNoNumber) {
  // Type and message are the same in these two calls, so the last argument alone decides whether
  // the manifest wording is used.
  EXPECT_EQ(DescribeError(ErrorType::kNotSupportedFile, "", true), "not a DASH manifest");
  EXPECT_NE(DescribeError(ErrorType::kNotSupportedFile, "", false), "not a DASH manifest");
  // The words come from error_message, and the numeric error_code beside it must not show up in
  // the result.
  EXPECT_EQ(DescribeError(ErrorType::kDrmInfo, "{\"error_code\":-26472443,\"error_message\":"
                                                "\"licence server said no\"}\n",
                          false),
            "DRM error: licence server said no");
  const ErrorType codes[] = {
      ErrorType::kNone, ErrorType::kInvalidUri, ErrorType::kStreamingPlayer,
      ErrorType::kNotSupportedFormat, ErrorType::kUnknown, static_cast<ErrorType>(-123456)};
  // With an empty message there is nothing to borrow words from, so the text has to come from the
  // code itself. The cast value has no name in this list, and its digits must not leak into the
  // text either.
  for (ErrorType code : codes) {
    const std::string text = DescribeError(code, "", false);
    EXPECT_FALSE(text.empty()) << static_cast<int>(code);
    EXPECT_EQ(text.find_first_of("0123456789"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace orvex_play
