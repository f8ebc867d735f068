/*
 * Fetches from a local test server that serves a temporary directory and can be told to fail in
 * chosen ways, and checks the result of each fetch: status, byte count, attempts, error text and
 * body. The fixture writes one file of known bytes, starts the server on its directory and keeps
 * the same bytes in memory as the reference for comparisons. A test usually sets a fault, builds a
 * request with short timeouts and runs it through a helper that puts the blocking call on another
 * thread. The fixture's fetcher is shared by the calls within a test, so its open connection and
 * its cancelled state carry over from one fetch to the next.
 */
#include "net/http_fetcher.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/http_server.h"

namespace orvex {
namespace net {
namespace {

using testing::HttpServer;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr size_t kSize = 200 * 1024;

// Every blocking call in these tests runs on a future that must end well
// inside this; a hang fails the test instead of the run.
constexpr seconds kBound(20);

// A linear congruential generator with a fixed seed, so every run gets the same bytes. The
// unsigned multiplication wraps, which is well defined. The top byte is taken because the low bits
// of such a generator repeat quickly: the lowest byte has a period of 256, and a block skipped or
// sent twice could then go unnoticed.
std::string Pattern(size_t size) {
  std::string s(size, '\0');
  uint32_t x = 12345;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

bool Contains(const std::string& text, const std::string& needle) {
  return text.find(needle) != std::string::npos;
}

// The setup order matters: the directory must exist before the file is written, and the file
// before the server starts. content_ is the reference that bodies are compared with, so it has to
// stay equal to seg.bin on disk.
class FetcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/fetcher_test_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    content_ = Pattern(kSize);
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the server can read it.
    std::ofstream(root_ + "/seg.bin", std::ios::binary) << content_;
    server_ = std::make_unique<HttpServer>(root_);
    ASSERT_TRUE(server_->Start());
  }
  void TearDown() override {
    // The server goes first, so that it is no longer serving the directory when that is removed.
    server_.reset();
    std::system(("rm -rf " + root_).c_str());
  }

  // Small bounds so a fault shows within a second or so.
  FetchRequest Request(const std::string& path) const {
    FetchRequest r;
    r.url = server_->UrlFor(path);
    r.connect_timeout_ms = 1000;
    r.stall_timeout_ms = 1000;
    r.total_timeout_ms = 15000;
    // Two retries allow three attempts in all, which is the count the tests below expect when each
    // attempt fails.
    r.max_retries = 2;
    return r;
  }

  // Runs a fetch on another thread, bounded by kBound.
  FetchResult Bounded(std::function<FetchResult()> fn) {
    // The async policy is required: a deferred task would run only inside get(), and the wait
    // below would bound nothing.
    auto f = std::async(std::launch::async, std::move(fn));
    if (f.wait_for(kBound) != std::future_status::ready) {
      // ADD_FAILURE records the failure and carries on, so the fetch can still be cancelled and
      // its result collected; the fatal form cannot be used in a function that returns a value.
      ADD_FAILURE() << "fetch did not end";
      // get() below blocks until the task ends, so a late fetch on the shared fetcher is told to
      // stop first.
      fetcher_.Cancel();
    }
    return f.get();
  }
  FetchResult Get(const FetchRequest& r, std::string* body) {
    // Capturing by reference works because Bounded does not return before the task has finished,
    // so r and body outlive their use on the other thread.
    return Bounded([&] { return fetcher_.FetchToString(r, body); });
  }

  std::string root_, content_;
  std::unique_ptr<HttpServer> server_;
  Fetcher fetcher_;
};

TEST_F(FetcherTest, FetchesWholeResourcesAndByteRanges) {
  struct Case {
    // Both ends are inclusive, and -1 leaves an end open; with both at -1 no range is asked for
    // and the status is 200.
    int64_t begin, end;
    long status;
    const char* range_header;
  } cases[] = {
      {-1, -1, 200, nullptr},
      {10, 19, 206, "Range: bytes=10-19"},
      {100000, -1, 206, "Range: bytes=100000-"},
      {static_cast<int64_t>(kSize) - 1, static_cast<int64_t>(kSize) + 50, 206, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.begin) + "-" + std::to_string(c.end));
    FetchRequest r = Request("/seg.bin");
    r.range_begin = c.begin;
    r.range_end = c.end;
    std::string body;
    FetchResult res = Get(r, &body);
    ASSERT_TRUE(res.ok) << res.error;
    size_t from = c.begin < 0 ? 0 : static_cast<size_t>(c.begin);
    // The inclusive end becomes an exclusive one, cut to the file size. For 10-19 this gives 10 to
    // 20, ten bytes. The last case runs from 204799 to 204850, and 204851 is cut to 204800, so one
    // byte is expected and the overlong end is no error.
    size_t to = c.end < 0 ? kSize : std::min<size_t>(kSize, static_cast<size_t>(c.end) + 1);
    EXPECT_EQ(body, content_.substr(from, to - from));
    EXPECT_EQ(res.bytes, to - from);
    EXPECT_EQ(res.http_status, c.status);
    EXPECT_EQ(res.attempts, 1);
    EXPECT_EQ(res.effective_url, r.url);
    if (c.range_header) {
      EXPECT_TRUE(Contains(res.request_headers, c.range_header));
    }
    EXPECT_TRUE(Contains(res.request_headers, "GET /seg.bin HTTP/1.1"));
    EXPECT_TRUE(Contains(res.response_headers, "Date: "));
  }
}

// A cut mid-body is resumed from the next byte: by range, or by skipping
// what was delivered when the server ignores ranges; no byte twice.
TEST_F(FetcherTest, ResumesAfterACutWithoutRepeatingBytes) {
  for (bool ranges : {true, false}) {
    SCOPED_TRACE(ranges ? "server honours ranges" : "server ignores ranges");
    server_->SetRangeSupport(ranges);
    server_->SetFault("/seg.bin", {HttpServer::Fault::kTruncateBody, {}, 70000, 1});
    // The count keeps growing over both rounds, so the check below uses the difference.
    size_t calls_before = server_->RequestCount("/seg.bin");
    FetchRequest r = Request("/seg.bin");
    r.range_begin = 5;  // also for a ranged request: the resume keeps its start and end
    r.range_end = 150000;
    std::string body;
    FetchResult res = Get(r, &body);
    ASSERT_TRUE(res.ok) << res.error;
    EXPECT_EQ(res.attempts, 2);
    EXPECT_EQ(server_->RequestCount("/seg.bin") - calls_before, 2u);
    EXPECT_EQ(body.size(), 150000u - 5 + 1);
    // EXPECT_TRUE on a comparison instead of EXPECT_EQ keeps a failure from printing two large
    // binary strings.
    EXPECT_TRUE(body == content_.substr(5, 150000 - 5 + 1));
    EXPECT_EQ(res.bytes, body.size());
    if (ranges) {
      // The headers kept are those of the last attempt. The first one began at byte 5 and
      // delivered 70000 bytes, so the next byte is 5 + 70000 = 70005, and the end stays 150000.
      EXPECT_TRUE(Contains(res.request_headers, "Range: bytes=70005-150000"));
    }
    // A server that ignores ranges answers 200 with the whole file, so the fetcher itself has to
    // drop what lies before the start, what was already delivered and what follows the end.
    EXPECT_EQ(res.http_status, ranges ? 206 : 200);
  }
}

TEST_F(FetcherTest, RetriesServerErrorsButNotClientErrors) {
  struct Case {
    const char* name;
    // The fourth value is how many requests the fault hits, -1 meaning all of them; the fifth is
    // the status to answer with.
    HttpServer::FaultSpec fault;
    bool ok;
    // The first try counts as an attempt. With max_retries at 2, a 503 sent twice leaves the third
    // attempt to succeed, while a permanent 500 uses up all three.
    int attempts;
    long status;
  } cases[] = {
      {"503 twice then fine", {HttpServer::Fault::kStatus, {}, 0, 2, 503}, true, 3, 200},
      {"500 always", {HttpServer::Fault::kStatus, {}, 0, -1, 500}, false, 3, 500},
      {"404", {HttpServer::Fault::kNotFound}, false, 1, 404},
      {"403", {HttpServer::Fault::kStatus, {}, 0, -1, 403}, false, 1, 403},
      {"closed without answer once", {HttpServer::Fault::kCloseWithoutAnswer, {}, 0, 1}, true, 2,
       200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Faults stay set on the server, so each case starts from none.
    server_->ClearFaults();
    server_->SetFault("/seg.bin", c.fault);
    FetchRequest r = Request("/seg.bin");
    std::string body;
    // A fresh fetcher: curl itself resends once when a reused connection
    // turns out closed, which would hide the retry under test.
    Fetcher fresh;
    FetchResult res = Bounded([&] { return fresh.FetchToString(r, &body); });
    EXPECT_EQ(res.ok, c.ok) << res.error;
    EXPECT_EQ(res.attempts, c.attempts);
    EXPECT_EQ(res.http_status, c.status);
    EXPECT_EQ(res.effective_url, r.url);
    EXPECT_FALSE(res.cancelled);
    if (c.ok) {
      EXPECT_TRUE(body == content_);
    } else {
      EXPECT_TRUE(body.empty()) << "an error page is not content";
      EXPECT_EQ(res.error, "HTTP " + std::to_string(c.status));
      EXPECT_TRUE(Contains(res.response_headers, std::to_string(c.status)));
    }
  }
}

TEST_F(FetcherTest, FollowsRedirectsUpToTheLimit) {
  // /a needs two redirects to reach the file, by way of /b: a limit of 5 is enough, a limit of 1
  // stops at the second. The redirect to a file URL must fail although the limit allows it and the
  // file exists, since an HTTP answer may not send the fetcher to local files.
  server_->SetFault("/a", {HttpServer::Fault::kRedirect, {}, 0, -1, 302, "/b"});
  server_->SetFault("/b", {HttpServer::Fault::kRedirect, {}, 0, -1, 302, "/seg.bin"});
  server_->SetFault("/loop", {HttpServer::Fault::kRedirect, {}, 0, -1, 302, "/loop"});
  server_->SetFault("/to-file", {HttpServer::Fault::kRedirect, {}, 0, -1, 302,
                                 "file://" + root_ + "/seg.bin"});
  struct Case {
    const char* path;
    int max_redirects;
    bool ok;
  } cases[] = {{"/a", 5, true}, {"/a", 1, false}, {"/loop", 3, false}, {"/to-file", 5, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " limit " + std::to_string(c.max_redirects));
    FetchRequest r = Request(c.path);
    r.max_redirects = c.max_redirects;
    std::string body;
    FetchResult res = Get(r, &body);
    EXPECT_EQ(res.ok, c.ok) << res.error;
    EXPECT_EQ(res.attempts, 1) << "a redirect failure is final";
    if (c.ok) {
      EXPECT_EQ(res.effective_url, server_->UrlFor("/seg.bin"));
      EXPECT_TRUE(body == content_);
    } else {
      EXPECT_TRUE(body.empty());
      EXPECT_FALSE(res.error.empty());
    }
  }
  // With a limit of 3, the first request and three followed redirects make at most four requests.
  EXPECT_LE(server_->RequestCount("/loop"), 4u);
}

TEST_F(FetcherTest, StalledServerEndsTheFetchAfterRetries) {
  struct Case {
    const char* name;
    HttpServer::FaultSpec fault;
    // The total over both attempts: the first delivers 1000 bytes and stalls, the second resumes
    // at byte 1000, delivers 1000 more and stalls again, which makes 2000.
    uint64_t bytes;
  } cases[] = {
      {"stalls after 1000 body bytes", {HttpServer::Fault::kStallBody, {}, 1000}, 2000},
      {"never answers", {HttpServer::Fault::kDelay, std::chrono::minutes(10)}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->SetFault("/seg.bin", c.fault);
    FetchRequest r = Request("/seg.bin");
    // Far below the ten-minute delay, and short because each case has to wait it out twice.
    r.stall_timeout_ms = 200;
    r.max_retries = 1;
    std::string body;
    FetchResult res = Get(r, &body);
    EXPECT_FALSE(res.ok);
    EXPECT_FALSE(res.cancelled);
    EXPECT_TRUE(Contains(res.error, "stalled")) << res.error;
    EXPECT_EQ(res.attempts, 2);
    // The retry resumed where the first attempt stopped.
    EXPECT_EQ(res.bytes, c.bytes);
    EXPECT_TRUE(body == content_.substr(0, c.bytes));
  }
}

TEST_F(FetcherTest, TotalTimeoutIsFinal) {
  server_->SetFault("/seg.bin", {HttpServer::Fault::kStallBody, {}, 1000});
  FetchRequest r = Request("/seg.bin");
  // The stall limit is far longer than the total one, so only the total timeout can end this
  // fetch.
  r.stall_timeout_ms = 60000;
  r.total_timeout_ms = 300;
  std::string body;
  FetchResult res = Get(r, &body);
  EXPECT_FALSE(res.ok);
  EXPECT_TRUE(Contains(res.error, "total timeout")) << res.error;
  // Request allows two retries; a spent total timeout must use none of them.
  EXPECT_EQ(res.attempts, 1);
  EXPECT_EQ(res.bytes, 1000u);
}

TEST_F(FetcherTest, CancelFromAnotherThreadEndsTheFetchAndLaterOnes) {
  struct Case {
    const char* name;
    HttpServer::FaultSpec fault;
  } cases[] = {
      {"mid-body", {HttpServer::Fault::kStallBody, {}, 1000}},
      {"waiting for an answer", {HttpServer::Fault::kDelay, std::chrono::minutes(10)}},
      {"in back-off", {HttpServer::Fault::kStatus, {}, 0, -1, 503}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cancellation sticks to the fetcher, and the previous round left it cancelled, so without
    // this the next fetch would not start.
    fetcher_.ResetCancel();
    server_->SetFault("/seg.bin", c.fault);
    // Read before the fetch starts, so that waiting for one more request proves that this round's
    // request has reached the server before Cancel is called.
    size_t seen = server_->RequestCount("/seg.bin");
    FetchRequest r = Request("/seg.bin");
    // Nothing but Cancel may end the fetch within kBound: the stall limit is 60 s against a bound
    // of 20 s, and 100 retries keep the 503 case going.
    r.stall_timeout_ms = 60000;
    r.total_timeout_ms = 0;
    r.max_retries = 100;
    auto f = std::async(std::launch::async, [&] {
      std::string body;
      return fetcher_.FetchToString(r, &body);
    });
    ASSERT_TRUE(server_->WaitForRequests("/seg.bin", seen + 1, kBound));
    fetcher_.Cancel();
    ASSERT_EQ(f.wait_for(kBound), std::future_status::ready);
    FetchResult res = f.get();
    EXPECT_FALSE(res.ok);
    EXPECT_TRUE(res.cancelled);
    // Still cancelled: the next fetch does not start.
    std::string body;
    FetchResult after = Get(Request("/seg.bin"), &body);
    EXPECT_TRUE(after.cancelled);
    // Zero attempts shows that the fetch was turned away before any request was made.
    EXPECT_EQ(after.attempts, 0);
  }
  // A reset fetcher must work again, so cancelling does no lasting harm to it.
  fetcher_.ResetCancel();
  server_->ClearFaults();
  std::string body;
  EXPECT_TRUE(Get(Request("/seg.bin"), &body).ok);
}

TEST_F(FetcherTest, ConsumerRefusingDataAbortsAsCancelled) {
  FetchRequest r = Request("/seg.bin");
  size_t got = 0;
  FetchResult res = Bounded([&] {
    return fetcher_.Fetch(r, [&](const char*, size_t n) {
      got += n;
      // Returning false refuses the data. The refused piece does not count in res.bytes, so that
      // stays 0 while got shows that the consumer was called, and the refusal is not retried.
      return false;
    });
  });
  EXPECT_FALSE(res.ok);
  EXPECT_TRUE(res.cancelled);
  EXPECT_EQ(res.attempts, 1);
  EXPECT_EQ(res.bytes, 0u);
  EXPECT_GT(got, 0u);
}

TEST_F(FetcherTest, BodyOverTheLimitFails) {
  // Two chunks of ten bytes: under a limit of 15 the first fits and the second goes over it, while
  // 20 is met exactly. The limit is inclusive, as the kSize case also shows.
  server_->SetChunkedContent("/chunked", {"0123456789", "0123456789"}, milliseconds(0));
  struct Case {
    const char* path;
    size_t limit;
    bool ok;
  } cases[] = {
      {"/seg.bin", 1000, false},   // refused from Content-Length, before the body
      {"/seg.bin", kSize, true},
      {"/chunked", 15, false},     // no length announced: counted as it arrives
      {"/chunked", 20, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " limit " + std::to_string(c.limit));
    FetchRequest r = Request(c.path);
    r.max_body_bytes = c.limit;
    std::string body;
    FetchResult res = Get(r, &body);
    EXPECT_EQ(res.ok, c.ok) << res.error;
    // A failed fetch may leave the part that came before the limit was hit, but never more than
    // the limit.
    EXPECT_LE(body.size(), c.limit);
    if (!c.ok) {
      EXPECT_TRUE(Contains(res.error, "larger than")) << res.error;
      EXPECT_EQ(res.attempts, 1);
    }
  }
}

TEST_F(FetcherTest, ReadsFilesNatively) {
  std::string url = "file://" + root_ + "/seg.bin";
  struct Case {
    std::string url;
    int64_t begin, end;
    bool ok;
  } cases[] = {
      {url, -1, -1, true},
      {url, 1000, 1999, true},
      {url, 190000, -1, true},
      {"file://" + root_ + "/missing.bin", -1, -1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " " + std::to_string(c.begin));
    FetchRequest r;
    r.url = c.url;
    r.local_origin = true;  // as a local manifest names them
    r.range_begin = c.begin;
    r.range_end = c.end;
    std::string body;
    FetchResult res = Get(r, &body);
    EXPECT_EQ(res.ok, c.ok) << res.error;
    // No HTTP exchange takes place for a file, so the status stays 0 on success and failure alike.
    EXPECT_EQ(res.http_status, 0);
    if (c.ok) {
      size_t from = c.begin < 0 ? 0 : c.begin;
      // The inclusive end becomes exclusive: 1000 to 1999 gives 1000 bytes, and 190000 with an
      // open end gives 204800 - 190000 = 14800.
      size_t to = c.end < 0 ? kSize : c.end + 1;
      EXPECT_TRUE(body == content_.substr(from, to - from));
    } else {
      EXPECT_EQ(res.attempts, 1) << "a missing file is final";
      EXPECT_FALSE(res.error.empty());
    }
  }
}

TEST_F(FetcherTest, ReusesItsConnection) {
  // The fetches run one after another on the same fetcher, each to its end, so the connection is
  // free for the next one.
  for (int i = 0; i < 3; ++i) {
    std::string body;
    FetchRequest r = Request("/seg.bin");
    r.range_begin = i * 100;
    ASSERT_TRUE(Get(r, &body).ok);
  }
  FetchResult head = Bounded([&] { return fetcher_.Head(Request("/seg.bin")); });
  EXPECT_TRUE(head.ok) << head.error;
  EXPECT_EQ(head.bytes, 0u);
  // HEAD announces the full length although no body byte is delivered.
  EXPECT_TRUE(Contains(head.response_headers, "Content-Length: " + std::to_string(kSize)));
  // Three GETs and one HEAD have shared a single connection.
  EXPECT_EQ(server_->ConnectionCount(), 1u);
  EXPECT_EQ(server_->RequestLog().back(), "HEAD /seg.bin");

  // Connections belong to a fetcher, so a second one has to open its own and the count goes to 2.
  Fetcher other;
  std::string body;
  ASSERT_TRUE(Bounded([&] { return other.FetchToString(Request("/seg.bin"), &body); }).ok);
  EXPECT_EQ(server_->ConnectionCount(), 2u);
}

// Each chunk reaches the consumer when it arrives, not when the body ends.
TEST_F(FetcherTest, DeliversChunkedTransferProgressively) {
  std::vector<std::string> chunks = {"moof-1", "mdat-1-bytes", "moof-2", "mdat-2"};
  // The 300 ms gap keeps the chunks apart on arrival, yet stays below the 1000 ms stall limit.
  // Data held back until the end would reach the consumer in other pieces, and the comparison with
  // chunks would fail.
  server_->SetChunkedContent("/live/seg-7.m4s", chunks, milliseconds(300));
  std::vector<std::string> seen;
  FetchRequest r = Request("/live/seg-7.m4s");
  FetchResult res = Bounded([&] {
    return fetcher_.Fetch(r, [&](const char* d, size_t n) {
      seen.emplace_back(d, n);
      return true;
    });
  });
  ASSERT_TRUE(res.ok) << res.error;
  EXPECT_EQ(seen, chunks);
  EXPECT_TRUE(Contains(res.response_headers, "Transfer-Encoding: chunked"));
}

TEST_F(FetcherTest, BadRequestsFailWithAReason) {
  // The inner server is started only to learn a port and is destroyed at the end of the block, so
  // nothing listens there and a connection is refused.
  uint16_t dead_port;
  {
    HttpServer gone(root_);
    ASSERT_TRUE(gone.Start());
    dead_port = gone.port();
  }
  struct Case {
    std::string url;
    int64_t begin, end;
    // With one retry allowed, a refused connection is tried twice, an unusable URL once, and an
    // inverted range is rejected before the first attempt, hence 0.
    int attempts;
  } cases[] = {
      {"", -1, -1, 1},
      {"not a url", -1, -1, 1},
      {"gopher://127.0.0.1/x", -1, -1, 1},
      {"http://127.0.0.1:" + std::to_string(dead_port) + "/x", -1, -1, 2},  // refused: retried
      {server_->UrlFor("/seg.bin"), 50, 10, 0},                             // end before begin
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // Request supplies the short timeouts here; its URL is replaced by that of the case.
    FetchRequest r = Request("/");
    r.url = c.url;
    r.range_begin = c.begin;
    r.range_end = c.end;
    r.max_retries = 1;
    std::string body;
    FetchResult res = Get(r, &body);
    EXPECT_FALSE(res.ok);
    EXPECT_FALSE(res.cancelled);
    EXPECT_FALSE(res.error.empty());
    EXPECT_EQ(res.attempts, c.attempts) << res.error;
  }
}

}  // namespace
}  // namespace net
}  // namespace orvex
