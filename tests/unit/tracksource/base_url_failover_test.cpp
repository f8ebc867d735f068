/*
 * Checks which fetch failures make a source move to another base URL, and how it remembers a
 * server that failed. The fixture's Fetch hands the failover a callback that answers from status_
 * and records the URLs asked in asked_, so no network is involved. One failover_ serves all
 * fetches of a test, which is how an exclusion made by one fetch shows in the next.
 */
#include "stream/base_url_failover.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace orvex {
namespace stream {
namespace {

// Status 0 stands for no HTTP answer at all. Answer(503) is not ok and carries "HTTP 503";
// Answer(0) carries the connection error text.
net::FetchResult Answer(long status, bool cancelled = false) {
  net::FetchResult r;
  r.http_status = status;
  r.ok = status == 200;
  r.cancelled = cancelled;
  if (!r.ok) r.error = status ? "HTTP " + std::to_string(status) : "Couldn't connect to server";
  return r;
}

// A cancelled fetch also has status 0, so the flag must be looked at before the status: plain 0 is
// worth another server, cancelled 0 is not.
TEST(BaseUrlFailover, OnlyServerFailuresAreWorthAnotherServer) {
  struct Row {
    net::FetchResult result;
    bool cured;
  };
  const std::vector<Row> rows = {
      {Answer(503), true}, {Answer(500), true},  {Answer(0), true},  // connection error, timeout
      {Answer(404), false}, {Answer(403), false}, {Answer(200), false},
      {Answer(0, true), false},  // cancelled by a seek or Stop
  };
  for (const auto& row : rows)
    EXPECT_EQ(BaseUrlFailover::AnotherServerMayCure(row.result), row.cured)
        << row.result.http_status << (row.result.cancelled ? " cancelled" : "");
}

class FailoverFetch : public ::testing::Test {
 protected:
  // Each server answers with its status; every URL asked is recorded.
  net::FetchResult Fetch(const std::string& url, bool may_retry = true) {
    return failover_.Fetch(
        bases_, url,
        [&](const std::string& u, net::FetchResult* out) {
          asked_.push_back(u);
          *out = Answer(status_[u.substr(0, u.find('/', 8) + 1)]);
          return may_retry;
        },
        &used_);
  }
  std::vector<mpd::BaseUrl> bases_ = {{"http://a/", "a"}, {"http://b/", "b"}, {"http://c/", "c"}};
  std::map<std::string, long> status_ = {{"http://a/", 200}, {"http://b/", 200}, {"http://c/", 200}};
  BaseUrlFailover failover_;
  std::vector<std::string> asked_;
  std::string used_;
};

TEST_F(FailoverFetch, FailedServerIsLeftForTheNextAndStaysExcluded) {
  status_["http://a/"] = 503;
  EXPECT_TRUE(Fetch("http://a/seg-1.m4s").ok);
  EXPECT_EQ(asked_, (std::vector<std::string>{"http://a/seg-1.m4s", "http://b/seg-1.m4s"}));
  EXPECT_EQ(used_, "http://b/seg-1.m4s");
  // The next fetch (another stream's too: one failover per source) starts there.
  asked_.clear();
  // The URL still names server a, but the request goes straight to b.
  EXPECT_TRUE(Fetch("http://a/seg-2.m4s").ok);
  EXPECT_EQ(asked_, (std::vector<std::string>{"http://b/seg-2.m4s"}));
}

TEST_F(FailoverFetch, EveryAlternativeFailing_EachIsAskedOnceAndTheLastIsReported) {
  status_ = {{"http://a/", 503}, {"http://b/", 0}, {"http://c/", 502}};
  const net::FetchResult r = Fetch("http://a/seg-1.m4s");
  EXPECT_FALSE(r.ok);
  // 502 is the answer of c, the last one asked, not the 503 that began the search.
  EXPECT_EQ(r.http_status, 502);
  EXPECT_EQ(asked_.size(), 3u);
  EXPECT_EQ(used_, "http://c/seg-1.m4s");
}

TEST_F(FailoverFetch, NoFailoverWhereAnotherServerCannotHelp) {
  status_["http://a/"] = 404;
  EXPECT_FALSE(Fetch("http://a/seg-1.m4s").ok);
  EXPECT_EQ(asked_.size(), 1u);  // not found is the same everywhere
  status_["http://a/"] = 503;
  asked_.clear();
  // Server a is asked again, which shows that the earlier 404 did not exclude it; otherwise b
  // would have answered 200.
  EXPECT_FALSE(Fetch("http://a/seg-1.m4s", /*may_retry=*/false).ok);
  EXPECT_EQ(asked_.size(), 1u);  // part of it was used already
  asked_.clear();
  EXPECT_FALSE(Fetch("http://elsewhere/seg-1.m4s").ok);  // names one server only
  EXPECT_EQ(asked_.size(), 1u);
}

}  // namespace
}  // namespace stream
}  // namespace orvex
