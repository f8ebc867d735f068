// Several BaseURLs: a failing server is left for the next alternative
// before anything is reported, by every stream of the source; only when
// every alternative fails is one error reported.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "support/http_server.h"
#include "support/refusing_port.h"
#include "support/source_event_log.h"
#include "support/test_env.h"
#include "tracksource/tracksource.h"

namespace orvex {
namespace testing {
namespace {

using Entry = SourceEventLog::Entry;

// The number fixture cut to 8 s (cheap), with `bases` as the Period's BaseURLs.
std::string ManifestWithBases(const std::vector<std::string>& bases) {
  std::ifstream in(FixturePath("dash/long/manifest-number.mpd"), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  std::string text = out.str();
  text.replace(text.find("PT48.0S"), 7, "PT8.0S");
  std::string elements;
  for (const auto& b : bases) elements += "<BaseURL>" + b + "</BaseURL>";
  const size_t period = text.find('>', text.find("<Period")) + 1;
  text.insert(period, elements);
  return text;
}

size_t CountRequests(const HttpServer& server, const std::string& prefix) {
  size_t n = 0;
  for (const auto& line : server.RequestLog())
    if (line.rfind("GET " + prefix, 0) == 0) ++n;
  return n;
}

struct FailoverCase {
  const char* name;
  // Returns the BaseURLs, in document order, of a manifest on `server`.
  std::function<std::vector<std::string>(HttpServer& server, const RefusingPort& refused)> bases;
  bool plays;
  const char* named_in_error;  // when !plays
};

std::vector<FailoverCase> Cases() {
  using F = HttpServer::Fault;
  return {
      {"first_answers_503",
       [](HttpServer& s, const RefusingPort&) {
         s.SetFault("/broken/*", {F::kStatus, {}, 0, -1, 503});
         return std::vector<std::string>{s.UrlFor("/broken/"), s.UrlFor("/long/")};
       },
       true, nullptr},
      {"first_refuses_connections",
       [](HttpServer& s, const RefusingPort& r) {
         return std::vector<std::string>{r.UrlFor("/long/"), s.UrlFor("/long/")};
       },
       true, nullptr},
      {"every_alternative_fails",
       [](HttpServer& s, const RefusingPort&) {
         s.SetFault("/broken/*", {F::kStatus, {}, 0, -1, 503});
         s.SetFault("/broken2/*", {F::kStatus, {}, 0, -1, 502});
         return std::vector<std::string>{s.UrlFor("/broken/"), s.UrlFor("/broken2/")};
       },
       false, "/broken2/"},
      // A remote manifest may not name a local file, not even as a fallback.
      {"local_file_alternative_is_refused",
       [](HttpServer& s, const RefusingPort&) {
         s.SetFault("/broken/*", {F::kStatus, {}, 0, -1, 503});
         return std::vector<std::string>{s.UrlFor("/broken/"),
                                         "file://" + FixturePath("dash/long") + "/"};
       },
       false, "file://"},
  };
}

class BaseUrlFailover : public ::testing::TestWithParam<FailoverCase> {};

TEST_P(BaseUrlFailover, FailsOverBeforeReporting) {
  const FailoverCase& c = GetParam();
  HttpServer server(FixturePath("dash"));
  ASSERT_TRUE(server.Start());
  RefusingPort refused;
  ASSERT_TRUE(refused.ok());
  server.SetContent("/m/manifest.mpd", ManifestWithBases(c.bases(server, refused)),
                    "application/dash+xml");

  SourceEventLog log;
  TrackSource::Ptr source = TrackSource::CreateCompositor();
  source->RegisterListener(&log);
  source->RegisterBufferListener(&log);
  ASSERT_TRUE(source->AddSource(SourceType::kDash, server.UrlFor("/m/manifest.mpd"), {}, 0));
  if (source->Prepare()) {
    ASSERT_TRUE(source->Start());
    EXPECT_TRUE(log.WaitUntil([&] { return log.HasErrors() || log.Count(Entry::kEos) > 0; },
                              std::chrono::seconds(60)));
  }
  source.reset();

  if (c.plays) {
    EXPECT_FALSE(log.HasErrors()) << log.ErrorSummary();
    EXPECT_EQ(log.Count(Entry::kEos), 1u);
    Entry last;
    ASSERT_TRUE(log.LastSample(kTrackTypeVideo, &last));
    EXPECT_GT(last.pts_ms, 6000u);
    EXPECT_GT(server.RequestCount("/long/chunk-stream0-00004.m4s"), 0u);
    EXPECT_GT(server.RequestCount("/long/chunk-stream1-00004.m4s"), 0u);
    // Excluded for every stream after the first failures (the inits, which
    // both streams ask for at once): no media segment is asked of it.
    EXPECT_EQ(CountRequests(server, "/broken/chunk-"), 0u);
  } else {
    EXPECT_EQ(log.Count(Entry::kError), 1u) << log.ErrorSummary();
    EXPECT_EQ(log.Count(Entry::kEos), 0u);
    EXPECT_NE(log.ErrorSummary().find(c.named_in_error), std::string::npos) << log.ErrorSummary();
  }
  server.Stop();
}

INSTANTIATE_TEST_SUITE_P(Rows, BaseUrlFailover, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<FailoverCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace testing
}  // namespace orvex
