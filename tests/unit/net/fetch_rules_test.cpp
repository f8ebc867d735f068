// What the fetcher refuses, and how it ends transfers that would never end:
// local files named by remote documents, escaping, Retry-After, drips,
// deadlines, compressed answers and host names that do not resolve.
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "net/http_fetcher.h"
#include "support/file_watch.h"
#include "support/http_server.h"
#include "support/slow_resolver.h"

namespace orvex {
namespace net {
namespace {

using testing::FileWatch;
using testing::HttpServer;
using testing::SlowResolver;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

// Longer than the 20 s total timeout that Request sets, so the fetcher's own limits have time to
// act before the test gives up.
constexpr seconds kBound(30);  // turns a hang into a failure

bool Contains(const std::string& text, const std::string& needle) {
  return text.find(needle) != std::string::npos;
}

// zlib's deflate in the gzip (window bits 31) or zlib (15) wrapping.
std::string Compress(const std::string& text, int window_bits) {
  // Zeroed fields make zlib use its default allocators; deflateInit2 reads them, so they can't be
  // left unset.
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // Everything is compressed in a single deflate call, which reports Z_STREAM_END only if the
  // whole result fits, hence a buffer of the upper bound plus some room.
  std::string out(deflateBound(&z, text.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Gives each test its own directory, a server that serves it and a fetcher. The fetcher lives for
// the whole test, so what it keeps from one fetch is there for the next, which the range test
// relies on.
class FetchRules : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place with the name it
    // picked.
    char tmpl[] = "/tmp/fetch_rules_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the server starts.
    std::ofstream(root_ + "/planted.bin") << "local secret";
    std::ofstream(root_ + "/a b.bin") << "spaced";
    server_ = std::make_unique<HttpServer>(root_);
    ASSERT_TRUE(server_->Start());
  }
  void TearDown() override {
    // The server goes first so that it isn't still serving the directory while that is removed.
    server_.reset();
    std::system(("rm -rf " + root_).c_str());
  }
  FetchRequest Request(const std::string& url) const {
    FetchRequest r;
    r.url = url;
    r.connect_timeout_ms = 1000;
    r.stall_timeout_ms = 1000;
    r.total_timeout_ms = 20000;
    // One retry means two attempts at most, the number that the tests below compare attempts with.
    r.max_retries = 1;
    return r;
  }
  // Runs the fetch on another thread so that a hang can be noticed. After the bound it cancels,
  // because get() would otherwise wait for ever. The lambda borrows r and body, which is sound
  // since get() returns only once the fetch has ended.
  FetchResult Get(Fetcher& fetcher, const FetchRequest& r, std::string* body) {
    auto f = std::async(std::launch::async, [&] { return fetcher.FetchToString(r, body); });
    if (f.wait_for(kBound) != std::future_status::ready) {
      ADD_FAILURE() << "fetch did not end";
      fetcher.Cancel();
    }
    return f.get();
  }

  std::string root_;
  std::unique_ptr<HttpServer> server_;
  Fetcher fetcher_;
};

TEST_F(FetchRules, RemoteDocumentsNeverOpenLocalFiles_LocalOnesMay) {
  const std::string path = root_ + "/planted.bin";
  const std::string urls[] = {"file://" + path, "FILE://" + path, "file://localhost" + path,
                              "File:" + path};
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    // A fresh watch for each spelling, set up before the fetch, so that an earlier round's local
    // read isn't counted against this one.
    FileWatch watch(root_);
    ASSERT_TRUE(watch.ok());
    std::string body;
    FetchResult res = Get(fetcher_, Request(url), &body);
    EXPECT_FALSE(res.ok);
    EXPECT_EQ(res.attempts, 1) << "a refusal is final";
    EXPECT_TRUE(Contains(res.error, url) && Contains(res.error, "refused")) << res.error;
    EXPECT_EQ(body, "");
    EXPECT_EQ(watch.Touched(), "") << "a local file was opened";

    // The same reference from a local document is read: the watch sees it.
    FetchRequest local = Request(url);
    local.local_origin = true;
    res = Get(fetcher_, local, &body);
    EXPECT_TRUE(res.ok) << res.error;
    EXPECT_EQ(body, "local secret");
    // Also shows that the watch does notice reads, without which the empty answer above would
    // prove nothing.
    EXPECT_TRUE(Contains(watch.Touched(), "planted.bin"));
  }
  // Other schemes stay refused whoever names them.
  FetchRequest gopher = Request("gopher://127.0.0.1/x");
  gopher.local_origin = true;
  std::string body;
  EXPECT_TRUE(Contains(Get(fetcher_, gopher, &body).error, "refused"));
}

// A raw space has to become %20, while a %20 already there must not turn into %2520. Both
// spellings must reach the same file.
TEST_F(FetchRules, NamesNeedingEscapesAreEncodedOnce) {
  for (const std::string path : {"/a b.bin", "/a%20b.bin"}) {
    SCOPED_TRACE(path);
    std::string body;
    FetchResult res = Get(fetcher_, Request(server_->UrlFor(path)), &body);
    EXPECT_TRUE(res.ok) << res.error;
    EXPECT_EQ(body, "spaced");
  }
  FetchRequest local = Request("file://" + root_ + "/a b.bin");
  local.local_origin = true;
  std::string body;
  EXPECT_TRUE(Get(fetcher_, local, &body).ok);
  EXPECT_EQ(body, "spaced");
}

TEST_F(FetchRules, RetryAfterOn503IsHonouredUpToTheBound) {
  using F = HttpServer::Fault;
  struct Case {
    const char* retry_after;
    bool ok;
    int attempts;
    // A lower limit only, with 0.95 in place of 1 to allow for timer rounding.
    double min_seconds;
  } cases[] = {
      {"1", true, 2, 0.95},
      {"Thu, 01 Jan 1970 00:00:00 GMT", true, 2, 0.0},  // a date passed: at once
      {"3600", false, 1, 0.0},                          // longer than the bound: no retry
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.retry_after);
    // The 503 is given to one request, so a retry finds the file served normally and ends well. In
    // the last row no retry takes place, and the 503 itself is the outcome.
    HttpServer::FaultSpec spec(F::kStatus, {}, 0, 1, 503);
    spec.headers = std::string("Retry-After: ") + c.retry_after + "\r\n";
    server_->SetFault("/planted.bin", spec);
    std::string body;
    FetchResult res = Get(fetcher_, Request(server_->UrlFor("/planted.bin")), &body);
    EXPECT_EQ(res.ok, c.ok) << res.error;
    EXPECT_EQ(res.attempts, c.attempts);
    EXPECT_GE(res.seconds, c.min_seconds);
    if (!c.ok) {
      EXPECT_TRUE(Contains(res.error, "Retry-After")) << res.error;
    }
    server_->ClearFaults();
  }
}

TEST_F(FetchRules, DripsAndOverlongAttemptsEndAndAreRetried) {
  using F = HttpServer::Fault;
  // At 20 bytes a second these 65,536 bytes would take about 55 minutes, far beyond every limit
  // here.
  std::string big(64 * 1024, 'x');
  server_->SetContent("/drip.bin", big);
  struct Case {
    const char* name;
    size_t min_speed;
    long attempt_timeout_ms;
    const char* error;
  } cases[] = {
      {"drip_below_the_minimum_speed", 1024, 0, "too slow"},
      {"attempt_over_its_deadline", 0, 1500, "not done within 1500 ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 20 bytes a second: never a stall, never done.
    server_->SetFault("/drip.bin", {F::kDripBody, milliseconds(50), 100});
    FetchRequest r = Request(server_->UrlFor("/drip.bin"));
    // A byte every 50 ms keeps the 1 s stall timeout from firing. Each row sets one of these two
    // limits and leaves the other at 0, so the message tells which one ended the attempt.
    r.min_bytes_per_second = c.min_speed;
    r.attempt_timeout_ms = c.attempt_timeout_ms;
    std::string body;
    FetchResult res = Get(fetcher_, r, &body);
    EXPECT_FALSE(res.ok);
    EXPECT_EQ(res.attempts, 2) << "retried once, then reported";
    EXPECT_TRUE(Contains(res.error, c.error)) << res.error;
    server_->ClearFaults();
  }
  // A consumer holding the thread is no slow server.
  FetchRequest r = Request(server_->UrlFor("/drip.bin"));
  // If the 60 ms sleeps below counted as server time, each callback would need about 62,900 bytes
  // to keep up with 1 MiB/s, nearly the whole body. The speed and deadline rules must therefore
  // leave the consumer's time out.
  r.min_bytes_per_second = 1024 * 1024;
  r.attempt_timeout_ms = 500;
  size_t got = 0;
  FetchResult res = fetcher_.Fetch(r, [&](const char*, size_t n) {
    got += n;
    std::this_thread::sleep_for(milliseconds(60));  // back-pressure, on purpose
    return true;
  });
  EXPECT_TRUE(res.ok) << res.error;
  EXPECT_EQ(got, big.size());
}

TEST_F(FetchRules, CompressedAnswersAreDecoded) {
  const std::string manifest(4000, 'm');
  struct Case {
    const char* encoding;
    int window_bits;
  } cases[] = {{"gzip", 31}, {"deflate", 15}};
  // HTTP's deflate coding means the zlib wrapping, which is why it is paired with 15 and not with
  // a raw stream.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoding);
    server_->SetContent("/m.mpd", Compress(manifest, c.window_bits), "application/dash+xml");
    HttpServer::FaultSpec spec;
    // The stored content is already compressed; the spec only adds the header that tells the
    // client so.
    spec.headers = std::string("Content-Encoding: ") + c.encoding + "\r\n";
    server_->SetFault("/m.mpd", spec);
    std::string body;
    FetchResult res = Get(fetcher_, Request(server_->UrlFor("/m.mpd")), &body);
    EXPECT_TRUE(res.ok) << res.error;
    EXPECT_EQ(body, manifest);
    EXPECT_TRUE(Contains(res.request_headers, "Accept-Encoding: gzip, deflate"));
  }
}

TEST_F(FetchRules, ServerIgnoringRangesIsReadOnceAndSliced) {
  std::string content(100 * 1000, '\0');
  // The i * 7 part alone repeats every 256 bytes. Adding i / 251 breaks that, so a slice taken 256
  // bytes off can't compare equal.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 251);
  server_->SetContent("/single.mp4", content);
  server_->SetContent("/other.mp4", content.substr(0, 5000));
  server_->SetRangeSupport(false);
  for (int i = 0; i < 10; ++i) {
    FetchRequest r = Request(server_->UrlFor("/single.mp4"));
    r.range_begin = i * 10000;
    // The end is inclusive: each range is 10,000 bytes, and the ten together cover the content
    // exactly.
    r.range_end = i * 10000 + 9999;
    std::string body;
    FetchResult res = Get(fetcher_, r, &body);
    ASSERT_TRUE(res.ok) << i << ": " << res.error;
    // A plain comparison, so a mismatch doesn't print 10,000 binary bytes.
    EXPECT_TRUE(body == content.substr(i * 10000, 10000)) << "range " << i;
  }
  // The first answer held the whole resource, and the other nine ranges were cut from the copy the
  // fetcher kept.
  EXPECT_EQ(server_->RequestCount("/single.mp4"), 1u) << "read again per range";

  // Another resource is fetched (and kept in its turn); past the end fails.
  FetchRequest other = Request(server_->UrlFor("/other.mp4"));
  // With no end set the range runs to the last byte, 4999, which gives 1000 bytes.
  other.range_begin = 4000;
  std::string body;
  ASSERT_TRUE(Get(fetcher_, other, &body).ok);
  EXPECT_EQ(body, content.substr(4000, 1000));
  // Beyond the 5000 bytes of the resource. The kept copy is enough to tell, so the count below
  // stays at 1.
  other.range_begin = 6000;
  EXPECT_FALSE(Get(fetcher_, other, &body).ok);
  EXPECT_EQ(server_->RequestCount("/other.mp4"), 1u);

  // A server that stalls after the asked range: the range still arrives.
  server_->SetFault("/stalls.mp4", {HttpServer::Fault::kStallBody, {}, 3000});
  server_->SetContent("/stalls.mp4", content);
  FetchRequest first = Request(server_->UrlFor("/stalls.mp4"));
  first.range_begin = 0;
  // The 1000 bytes wanted arrive before the stall at 3000, so the fetch has to finish once the
  // range is complete and not wait for the rest of the body.
  first.range_end = 999;
  ASSERT_TRUE(Get(fetcher_, first, &body).ok);
  EXPECT_EQ(body, content.substr(0, 1000));
}

// Name resolution is inside every bound: the fetch's own timeout, and a
// cancel, end it while getaddrinfo still waits.
TEST_F(FetchRules, UnresolvedNamesHoldNeitherTimeoutsNorCancel) {
  // From here lookups of the slow domain stay pending until Release at the end of the test.
  SlowResolver::Hold();
  const std::string url = std::string("http://media") + SlowResolver::kSlowDomain + "/a.mpd";
  FetchRequest r = Request(url);
  r.total_timeout_ms = 300;
  std::string body;
  FetchResult res = Get(fetcher_, r, &body);
  EXPECT_FALSE(res.ok);
  EXPECT_LT(res.seconds, 5.0) << "waited for the resolver";

  // Declared before the future that uses it, so it is destroyed after it; a future from std::async
  // waits for its task when destroyed.
  Fetcher other;
  // Takes the 300 ms limit away, so that it can't end the fetch ahead of the cancel.
  r.total_timeout_ms = 0;
  auto pending = std::async(std::launch::async, [&] { return other.FetchToString(r, &body); });
  while (SlowResolver::Lookups() < 2) std::this_thread::yield();
  // The first fetch made one lookup, so a count of 2 means this one has reached the resolver too.
  // Cancelling earlier could stop it before the wait being tested.
  other.Cancel();
  ASSERT_EQ(pending.wait_for(seconds(5)), std::future_status::ready) << "cancel waited";
  EXPECT_TRUE(pending.get().cancelled);
  SlowResolver::Release();
}

}  // namespace
}  // namespace net
}  // namespace orvex
