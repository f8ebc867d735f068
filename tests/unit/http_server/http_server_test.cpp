/*
 * Exercises HttpServer over real loopback sockets, with a small hand-written client that reports
 * what came over the wire, including cut-off and missing answers. The fixture builds a fresh
 * directory tree and starts a server on it for each test. Most tests send one request per
 * connection through Fetch, which builds on Connect and ReadReply; those that need to hold a
 * connection open or see the raw bytes drive the socket themselves. Faults and in-memory content
 * are set on the running server between requests, so their order within a test matters.
 */
#include "support/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <future>
#include <string>

#include <gtest/gtest.h>

namespace orvex {
namespace testing {
namespace {

// The defaults describe a failed exchange: status stays 0 and head stays empty unless a complete
// header block arrived. content_length is what the server announced, which may exceed body.size()
// when the answer was cut short.
struct Reply {
  bool answered = false;  // any byte came back
  int status = 0;
  std::string head;
  std::string body;
  size_t content_length = 0;
};

// Returns a connected socket that the caller must close, or -1.
int Connect(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads one response; stops at the announced length or when the peer closes.
Reply ReadReply(int fd, bool head_only = false) {
  Reply reply;
  std::string data;
  size_t header_end = std::string::npos;
  for (;;) {
    // Checked before waiting, so a finished reply on a connection kept open doesn't sit out the
    // poll timeout. The 4 skips the blank line's "\r\n\r\n". Without a Content-Length the target
    // is 0, and reading stops as soon as the head is complete.
    if (header_end != std::string::npos &&
        (head_only || data.size() >= header_end + 4 + reply.content_length))
      break;
    pollfd pfd{fd, POLLIN, 0};
    // The 20 seconds bound each wait, not the whole reply. On a timeout the data received so far
    // is still returned.
    if (::poll(&pfd, 1, 20000) <= 0) break;
    char chunk[4096];
    ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
    if (n <= 0) break;
    data.append(chunk, static_cast<size_t>(n));
    if (header_end == std::string::npos) {
      // Searches all the data again, because the separator may be split between two reads.
      header_end = data.find("\r\n\r\n");
      if (header_end != std::string::npos) {
        reply.head = data.substr(0, header_end);
        // In "HTTP/1.1 200 OK" the status code starts at offset 9.
        reply.status = std::atoi(reply.head.substr(9, 3).c_str());
        size_t cl = reply.head.find("Content-Length: ");
        // 16 is the length of "Content-Length: "; the match is case-sensitive.
        if (cl != std::string::npos) reply.content_length = std::strtoul(reply.head.c_str() + cl + 16, nullptr, 10);
      }
    }
  }
  reply.answered = !data.empty();
  if (header_end != std::string::npos) reply.body = data.substr(header_end + 4);
  return reply;
}

// One request on its own connection. Each line in extra_headers must end with "\r\n", as the
// Connection header follows directly. A failed connect gives a default Reply with status 0.
Reply Fetch(uint16_t port, const std::string& path, const std::string& extra_headers = "",
            const std::string& method = "GET") {
  int fd = Connect(port);
  if (fd < 0) return {};
  std::string req = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra_headers +
                    "Connection: close\r\n\r\n";
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  // A HEAD answer announces a length but carries no body, so waiting for those bytes would last
  // until the peer closes or the poll times out.
  Reply r = ReadReply(fd, method == "HEAD");
  ::close(fd);
  return r;
}

class HttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/http_server_test_XXXXXX";
    // mkdtemp writes the final name into tmpl, hence a writable array that is copied only
    // afterwards.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    base_ = tmpl;
    root_ = base_ + "/root";
    ASSERT_EQ(::mkdir(root_.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((root_ + "/sub").c_str(), 0755), 0);
    std::ofstream(root_ + "/sub/manifest.mpd") << kManifest;
    // Lies beside the root, not in it, so the ".." paths and the symlink below point at a file
    // that really exists.
    std::ofstream(base_ + "/secret.txt") << "secret";
    ASSERT_EQ(::symlink((base_ + "/secret.txt").c_str(), (root_ + "/link.txt").c_str()), 0);
    server_ = std::make_unique<HttpServer>(root_);
    ASSERT_TRUE(server_->Start());
  }
  void TearDown() override {
    // The server goes first, so the tree isn't removed while it is still serving.
    server_.reset();
    std::system(("rm -rf " + base_).c_str());
  }
  // 21 bytes: "<MPD>" is at offsets 0-4, the digits at 5-14 and "</MPD>" at 15-20. The range,
  // length and truncation figures in the tests depend on this.
  static constexpr const char* kManifest = "<MPD>0123456789</MPD>";
  std::string base_, root_;
  std::unique_ptr<HttpServer> server_;
};

TEST_F(HttpServerTest, ServesFileWithTypeAndLength) {
  Reply r = Fetch(server_->port(), "/sub/manifest.mpd?token=1");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, kManifest);
  EXPECT_NE(r.head.find("Content-Type: application/dash+xml"), std::string::npos);
  EXPECT_NE(r.head.find("Content-Length: 21"), std::string::npos);
  Reply head = Fetch(server_->port(), "/sub/manifest.mpd", "", "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.body.empty());
  // GET and HEAD count together, and the query string of the first request is not part of the
  // path.
  EXPECT_EQ(server_->RequestCount("/sub/manifest.mpd"), 2u);
  EXPECT_EQ(server_->RequestLog().front(), "GET /sub/manifest.mpd");
}

// Both ends of a range are inclusive: 5-8 gives four bytes. "-4" means the last four, and 18-100
// is clamped to 18-20. Offset 21 is one past the end, so it can't be satisfied.
TEST_F(HttpServerTest, AnswersByteRanges) {
  struct Case {
    const char* range;
    int status;
    const char* body;
  } cases[] = {
      {"bytes=5-8", 206, "0123"},      {"bytes=15-", 206, "</MPD>"},
      {"bytes=-4", 206, "MPD>"},       {"bytes=18-100", 206, "PD>"},
      {"bytes=21-", 416, nullptr},     {"bytes=9-3", 416, nullptr},
      {"items=0-1", 416, nullptr},
  };
  for (const auto& c : cases) {
    Reply r = Fetch(server_->port(), "/sub/manifest.mpd", std::string("Range: ") + c.range + "\r\n");
    EXPECT_EQ(r.status, c.status) << c.range;
    if (c.body) {
      EXPECT_EQ(r.body, c.body) << c.range;
      EXPECT_NE(r.head.find("Content-Range: bytes "), std::string::npos) << c.range;
    }
  }
}

// Fetch sends the path as written, so the server itself has to resolve "..", its escaped form and
// the symlink. A directory also answers 404, while a malformed escape gives 400.
TEST_F(HttpServerTest, NeverServesOutsideItsRoot) {
  struct Case {
    const char* path;
    int status;
  } cases[] = {{"/../secret.txt", 404}, {"/sub/../../secret.txt", 404},
               {"/%2e%2e/secret.txt", 404}, {"/link.txt", 404},
               {"/sub", 404}, {"/missing.mpd", 404}, {"/bad%zz", 400}};
  for (const auto& c : cases) {
    Reply r = Fetch(server_->port(), c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.body.find("secret"), std::string::npos) << c.path;
  }
}

// Without "Connection: close" the server leaves the socket open, so ReadReply has to stop at the
// announced length for the second request to go out on it.
TEST_F(HttpServerTest, KeepsConnectionAliveBetweenRequests) {
  int fd = Connect(server_->port());
  ASSERT_GE(fd, 0);
  std::string req = "GET /sub/manifest.mpd HTTP/1.1\r\nHost: x\r\n\r\n";
  for (int i = 0; i < 2; ++i) {
    ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    Reply r = ReadReply(fd);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, kManifest);
  }
  ::close(fd);
}

TEST_F(HttpServerTest, InjectsFaultsPerPath) {
  server_->SetFault("/sub/*", {HttpServer::Fault::kNotFound, {}, 0, 1});
  EXPECT_EQ(Fetch(server_->port(), "/sub/manifest.mpd").status, 404);
  EXPECT_EQ(Fetch(server_->port(), "/sub/manifest.mpd").status, 200);  // limited to once

  server_->SetFault("/sub/manifest.mpd", {HttpServer::Fault::kCloseWithoutAnswer});
  EXPECT_FALSE(Fetch(server_->port(), "/sub/manifest.mpd").answered);

  // The head still announces all 21 bytes, but only 5 follow.
  server_->SetFault("/sub/manifest.mpd", {HttpServer::Fault::kTruncateBody, {}, 5});
  Reply cut = Fetch(server_->port(), "/sub/manifest.mpd");
  EXPECT_EQ(cut.status, 200);
  EXPECT_EQ(cut.content_length, 21u);
  EXPECT_EQ(cut.body, "<MPD>");

  server_->SetFault("/sub/manifest.mpd", {HttpServer::Fault::kDelay, std::chrono::milliseconds(50)});
  EXPECT_EQ(Fetch(server_->port(), "/sub/manifest.mpd").body, kManifest);

  server_->ClearFaults();
  server_->SetContent("/broken.mpd", "<MPD", "application/dash+xml");
  EXPECT_EQ(Fetch(server_->port(), "/broken.mpd").body, "<MPD");
}

TEST_F(HttpServerTest, InjectsStatusRedirectAndStall) {
  server_->SetFault("/sub/manifest.mpd", {HttpServer::Fault::kStatus, {}, 0, 1, 503});
  Reply busy = Fetch(server_->port(), "/sub/manifest.mpd");
  EXPECT_EQ(busy.status, 503);
  EXPECT_NE(busy.head.find("\r\nDate: "), std::string::npos);

  // Fetch doesn't follow redirects, so the 302 itself can be checked.
  HttpServer::FaultSpec redirect{HttpServer::Fault::kRedirect};
  redirect.location = "/sub/manifest.mpd";
  server_->SetFault("/old.mpd", redirect);
  Reply moved = Fetch(server_->port(), "/old.mpd");
  EXPECT_EQ(moved.status, 302);
  EXPECT_NE(moved.head.find("Location: " + server_->UrlFor("/sub/manifest.mpd")),
            std::string::npos);

  // Stalls after 5 bytes, then closes when the delay ends.
  server_->SetFault("/sub/manifest.mpd",
                    {HttpServer::Fault::kStallBody, std::chrono::milliseconds(100), 5});
  Reply stalled = Fetch(server_->port(), "/sub/manifest.mpd");
  EXPECT_EQ(stalled.status, 200);
  EXPECT_EQ(stalled.content_length, 21u);
  EXPECT_EQ(stalled.body, "<MPD>");
}

TEST_F(HttpServerTest, SendsChunkedContentAndCountsConnections) {
  server_->SetChunkedContent("/live/part.m4s", {"abc", "defgh", "ij"}, std::chrono::milliseconds(20));
  int fd = Connect(server_->port());
  ASSERT_GE(fd, 0);
  std::string req = "GET /live/part.m4s HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string data;
  // Reads until the server closes, because a chunked answer has no Content-Length and ReadReply
  // would stop after the head.
  for (;;) {
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, 20000) <= 0) break;
    char chunk[4096];
    ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
    if (n <= 0) break;
    data.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  size_t body = data.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos);
  EXPECT_NE(data.find("Transfer-Encoding: chunked"), std::string::npos);
  // Each chunk is its size in hex, then its data; the zero-sized chunk ends the body.
  EXPECT_EQ(data.substr(body + 4), "3\r\nabc\r\n5\r\ndefgh\r\n2\r\nij\r\n0\r\n\r\n");

  // The date follows the offset the test sets (a server clock ahead by a day).
  server_->SetDateOffset(std::chrono::hours(24));
  Reply r = Fetch(server_->port(), "/sub/manifest.mpd");
  std::time_t tomorrow = std::time(nullptr) + 24 * 3600;
  std::tm tm{};
  ::gmtime_r(&tomorrow, &tm);
  char day[16];
  std::strftime(day, sizeof(day), "%d", &tm);
  EXPECT_NE(r.head.find(std::string("Date: ")), std::string::npos);
  EXPECT_NE(r.head.find(std::string(", ") + day + " "), std::string::npos) << r.head;
  // The hand-made chunked connection and the one from Fetch.
  EXPECT_EQ(server_->ConnectionCount(), 2u);
}

TEST_F(HttpServerTest, StopEndsDelayedAnswersAndOpenConnections) {
  server_->SetFault("/sub/manifest.mpd", {HttpServer::Fault::kDelay, std::chrono::minutes(10)});
  auto pending = std::async(std::launch::async, [port = server_->port()] {
    return Fetch(port, "/sub/manifest.mpd");
  });
  int idle = Connect(server_->port());
  // Ensures that Stop meets a request already being delayed, along with a connection that has sent
  // nothing.
  ASSERT_TRUE(server_->WaitForRequests("/sub/manifest.mpd", 1, std::chrono::seconds(20)));
  // Runs on its own thread so that the wait for it can be bounded.
  auto stopped = std::async(std::launch::async, [this] { server_->Stop(); });
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_FALSE(pending.get().answered);
  ::close(idle);
}

}  // namespace
}  // namespace testing
}  // namespace orvex
