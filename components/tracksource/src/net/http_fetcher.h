#ifndef TRACKSOURCE_SRC_NET_HTTP_FETCHER_H_
#define TRACKSOURCE_SRC_NET_HTTP_FETCHER_H_

// Blocking fetches over libcurl (http, https, file). One Fetcher per
// thread that fetches: it keeps one curl handle, so connections are reused
// (HTTP/1.1 keep-alive, HTTP/2 where the server offers it). Cancel() is the
// only call another thread may make: it aborts the fetch in progress and
// every later one until ResetCancel(), at once (it wakes the wait), back-off
// waits included.
// Only http, https and file are allowed, and file only for a request whose
// naming document is local (FetchRequest::local_origin): what a remote
// document names never opens a local file. Redirects may not lead to
// file://; proxies from the environment are not used, so nothing but the
// hosts the URLs name is contacted. Name resolution never holds up a cancel
// or a deadline: an abandoned resolver thread finishes on its own.
// TLS peers are verified against the CA settings of tls_settings.h.
// Answers are asked for in gzip or deflate too (not ranges) and decoded.
// A server that answers a range with the whole resource is read to its end
// once (up to 16 MiB) and the next ranges of it are sliced from that copy.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace orvex {
namespace net {

// Whether `url` names a local file (the file: scheme, any case).
bool IsLocalUrl(const std::string& url);

struct FetchRequest {
  // Characters a URL may not hold as they stand (spaces, bytes above 127)
  // are percent-encoded; escapes already there are kept.
  std::string url;
  // The document that named `url` is local (a file, or the application
  // itself): only then may `url` be a local file.
  bool local_origin = false;
  int64_t range_begin = -1;  // inclusive; -1: whole resource
  int64_t range_end = -1;    // inclusive; -1: to the end
  long connect_timeout_ms = 5000;
  // No byte received for this long ends the attempt (a stalled server),
  // waiting for the answer included. 0: none.
  long stall_timeout_ms = 8000;
  // A drip is a stall too: fewer body bytes than this per second, over a
  // window of stall_timeout_ms, ends the attempt. 0: none.
  size_t min_bytes_per_second = 1024;
  // One attempt's deadline, then a retry. 0: none. Time spent in the
  // consumer's callback (back-pressure) counts neither here nor above.
  long attempt_timeout_ms = 0;
  // The whole fetch, retries and back-off included; final. 0: none.
  long total_timeout_ms = 0;
  size_t max_body_bytes = 0;  // 0: unbounded; more ends the fetch with an error
  // Attempts after the first for 5xx answers, resets, stalls and
  // connection failures, with back-off (200 ms, doubled each time, capped
  // at 2 s). A retry after some bytes were delivered resumes with a range
  // from the next byte, so on_data never sees a byte twice. 4xx is final.
  // A 503 with Retry-After (seconds or an HTTP date) waits what it asks, up to
  // kMaxRetryAfterMs; a server asking for longer gets no retry.
  int max_retries = 3;
  int max_redirects = 5;
};

struct FetchResult {
  bool ok = false;
  bool cancelled = false;
  long http_status = 0;        // last answer's status (0 for file:// or no answer)
  std::string error;           // one line: curl's text or "HTTP 404", empty when ok
  std::string effective_url;   // after redirects
  std::string request_headers;   // "Name: value\r\n" lines of the last request
  std::string response_headers;  // of the last answer
  uint64_t bytes = 0;          // body bytes delivered
  double seconds = 0.0;        // wall time of the whole fetch, retries included
  int attempts = 0;
  // Body bytes per second of the transfer, for throughput estimates (0 when
  // unknown).
  double bytes_per_second() const { return seconds > 0 ? bytes / seconds : 0.0; }
};

constexpr long kMaxRetryAfterMs = 10000;

// The bounds of a media segment lasting `duration_ms` (unknown: <= 0, the
// request's own stand): an attempt ends after four times its duration (a
// transfer at a quarter of the segment's own bitrate) plus 4 s for
// connection and first byte, and after twice its duration without a byte
// (3 s to 8 s): a player whose buffer holds a few segments cannot wait
// longer for one.
void ApplySegmentBounds(int64_t duration_ms, FetchRequest* request);

class Fetcher {
 public:
  // Called on the fetching thread with each chunk as it arrives (chunked
  // transfer is delivered progressively); returning false aborts the fetch
  // (the result is then !ok and cancelled). Bodies of error answers (4xx,
  // 5xx) never reach it. Time spent in it does not count as a stall.
  using DataCallback = std::function<bool(const char* data, size_t size)>;

  Fetcher();
  ~Fetcher();
  Fetcher(const Fetcher&) = delete;
  Fetcher& operator=(const Fetcher&) = delete;

  FetchResult Fetch(const FetchRequest& request, const DataCallback& on_data);
  // Collects the body; honours max_body_bytes.
  FetchResult FetchToString(const FetchRequest& request, std::string* body);
  // A HEAD request (for http-head clock sync); response_headers filled.
  FetchResult Head(const FetchRequest& request);

  void Cancel();       // any thread
  void ResetCancel();  // the fetching thread, before the next fetch
  bool cancelled() const { return cancelled_.load(); }

 private:
  struct Impl;
  Impl* impl_;
  std::atomic<bool> cancelled_{false};
};

// Process-wide libcurl initialisation, once; called by Fetcher's constructor.
void EnsureCurlInitialised();

}  // namespace net
}  // namespace orvex

#endif  // TRACKSOURCE_SRC_NET_HTTP_FETCHER_H_
