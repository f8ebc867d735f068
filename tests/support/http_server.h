#ifndef TESTS_SUPPORT_HTTP_SERVER_H_
#define TESTS_SUPPORT_HTTP_SERVER_H_

// A small HTTP/1.1 static-file server on 127.0.0.1 for tests.
//
//   orvex::testing::HttpServer server(FixturePath("dash/basic"));
//   ASSERT_TRUE(server.Start());
//   std::string uri = server.UrlFor("/manifest.mpd");
//   server.SetFault("/video/seg-3.m4s", {HttpServer::Fault::kNotFound});
//   ...
//   server.Stop();   // also done by the destructor
//
// Behaviour:
// - Binds 127.0.0.1 on an ephemeral port; serves files below one root
//   directory. Paths are percent-decoded; the query string is ignored; any
//   path that would resolve outside the root (.., symlinks) answers 404.
// - GET and HEAD; Content-Type from the file extension, Content-Length always.
//   "Range: bytes=a-b" / "a-" / "-n" answers 206 with Content-Range; an
//   unsatisfiable range answers 416. Other methods answer 405.
// - Keep-alive for HTTP/1.1 unless "Connection: close" (HTTP/1.0: close
//   unless "Connection: keep-alive"). Idle connections close after
//   idle_timeout.
// - Fault injection per path (exact path, or a pattern ending in '*' that
//   matches by prefix): 404, close without answering, delay the answer (Stop()
//   cuts the delay short), a body cut short after N bytes (full
//   Content-Length announced, then the connection closes), any status (e.g.
//   500, 503), a body that stalls after N bytes, a 302 redirect. A fault may
//   be limited to its first N matching requests.
// - In-memory content can be served under any path (SetContent), e.g. a
//   broken manifest written by the test, or in chunked transfer encoding,
//   one chunk per interval (SetChunkedContent; ranges are ignored there).
// - Every answer carries a Date header: the local clock plus an offset the
//   test may set, so a client's clock sync has something to find.
// - Counts the connections it accepted (a client's connection reuse shows).
// - Every request is logged ("GET /path") and counted per path; tests can
//   wait for a count with a timeout.
// Threads: one accept thread and one thread per connection (std::async),
// all named kThreadName (a census of the player's threads leaves them out),
// every socket wait bounded (poll with a short tick, checking for Stop).
// Stop() and the destructor close the listening socket and every connection
// and join all threads. All methods are thread-safe.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orvex {
namespace testing {

class HttpServer {
 public:
  enum class Fault {
    kNone,
    kNotFound,            // answer 404
    kCloseWithoutAnswer,  // read the request, then close the connection
    kDelay,               // wait `delay` before answering normally
    kTruncateBody,        // announce the full length, send `truncate_at` bytes, close
    kStatus,              // answer `status` with a short text body
    // Announce the full length, send `truncate_at` bytes, then send nothing
    // until Stop() or until `delay` passed (0: until Stop()), then close.
    kStallBody,
    kRedirect,            // 302 to `location` (a path on this server or a URL)
    // Announce the full length, send `truncate_at` bytes, then one byte per
    // `delay` (a drip) until the body ends or Stop().
    kDripBody,
  };
  // Tests build these with positional braces ({kNotFound, {}, 0, 1}); the
  // constructor keeps that form working as fields are added at the end.
  struct FaultSpec {
    FaultSpec(Fault f = Fault::kNone, std::chrono::milliseconds d = std::chrono::milliseconds(0),
              size_t cut = 0, int n = -1, int answer_status = 500, std::string to = {})
        : fault(f), delay(d), truncate_at(cut), times(n), status(answer_status),
          location(std::move(to)) {}
    Fault fault = Fault::kNone;
    std::chrono::milliseconds delay{0};
    size_t truncate_at = 0;
    int times = -1;  // apply to this many matching requests; -1: always
    int status = 500;      // kStatus
    std::string location;  // kRedirect
    // Extra header lines ("Name: value\r\n") on the answer, whatever the
    // fault (e.g. "Retry-After: 1\r\n" with a 503, "Content-Encoding: gzip\r\n").
    std::string headers;
  };

  static constexpr const char* kThreadName = "test-server";
  // Names the calling thread kThreadName: the test's servers' threads.
  static void NameThisThread();

  explicit HttpServer(std::string root_dir,
                      std::chrono::milliseconds idle_timeout = std::chrono::seconds(10));
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and starts serving; false (with a message on stderr) on failure.
  bool Start();
  // Idempotent; joins every thread.
  void Stop();

  uint16_t port() const;
  // "http://127.0.0.1:<port>"
  std::string BaseUrl() const;
  // BaseUrl() + path; `path` should start with '/'.
  std::string UrlFor(const std::string& path) const;

  void SetFault(const std::string& path_pattern, FaultSpec spec);
  void ClearFault(const std::string& path_pattern);
  void ClearFaults();

  // Serves `body` under `path` (takes precedence over files).
  void SetContent(const std::string& path, std::string body,
                  std::string content_type = "application/octet-stream");

  // Serves `chunks` under `path` with Transfer-Encoding: chunked: the first
  // at once, each next one `gap` later (Stop() cuts the wait short).
  void SetChunkedContent(const std::string& path, std::vector<std::string> chunks,
                         std::chrono::milliseconds gap,
                         std::string content_type = "application/octet-stream");

  // false: Range headers are ignored and the whole body answered with 200,
  // as a server without range support does. Default true.
  void SetRangeSupport(bool enabled);

  // Added to the local clock in the Date header of every answer.
  void SetDateOffset(std::chrono::milliseconds offset);

  // Connections accepted since Start().
  size_t ConnectionCount() const;

  // Every request line seen so far, in arrival order: "GET /a/b.mpd".
  std::vector<std::string> RequestLog() const;
  // Requests for exactly `path` (query excluded) so far.
  size_t RequestCount(const std::string& path) const;
  size_t TotalRequests() const;
  // Waits until RequestCount(path) >= count; false on timeout.
  bool WaitForRequests(const std::string& path, size_t count,
                       std::chrono::milliseconds timeout) const;

  static std::string ContentTypeFor(const std::string& path);

 private:
  struct Request;
  void AcceptLoop();
  void ServeConnection(int fd);
  bool ReadRequest(int fd, std::string& buffer, Request& request);
  bool Answer(int fd, const Request& request);
  bool SendAll(int fd, const char* data, size_t size);
  bool SendChunked(int fd, const Request& request, const std::string& head_fields,
                   const std::vector<std::string>& chunks, std::chrono::milliseconds gap);
  std::string DateHeader() const;
  FaultSpec TakeFault(const std::string& path);
  bool ResolvePath(const std::string& url_path, std::string& file_path) const;
  void ReapFinished();
  // Waits up to `delay`; returns early (false) when the server stops.
  bool WaitUnlessStopping(std::chrono::milliseconds delay);

  const std::string root_dir_;
  const std::chrono::milliseconds idle_timeout_;

  // Set by Stop(); polled by every socket wait between short ticks.
  std::atomic<bool> stopping_{false};

  // Protects listen_fd_, port_, running_, accept_future_,
  // connections_ and open_fds_. Never held while a socket call blocks.
  mutable std::mutex mutex_;
  std::condition_variable stop_cv_;  // wakes delayed answers on Stop()
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  bool running_ = false;
  std::future<void> accept_future_;
  std::vector<std::future<void>> connections_;
  std::vector<int> open_fds_;
  // End of variables protected by mutex_.

  std::atomic<size_t> connection_count_{0};
  std::atomic<int64_t> date_offset_ms_{0};
  std::atomic<bool> ranges_enabled_{true};

  // Protects faults_, contents_, log_, counts_.
  mutable std::mutex data_mutex_;
  mutable std::condition_variable request_cv_;  // signalled on every request
  std::map<std::string, FaultSpec> faults_;
  struct Content {
    std::string body;
    std::string content_type;
    bool chunked = false;
    std::vector<std::string> chunks;
    std::chrono::milliseconds gap{0};
  };
  std::map<std::string, Content> contents_;
  std::vector<std::string> log_;
  std::map<std::string, size_t> counts_;
  // End of variables protected by data_mutex_.
};

}  // namespace testing
}  // namespace orvex

#endif  // TESTS_SUPPORT_HTTP_SERVER_H_
