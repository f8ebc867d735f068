#ifndef TRACKSOURCE_SRC_NET_HTTP_FETCHER_IMPL_H_
#define TRACKSOURCE_SRC_NET_HTTP_FETCHER_IMPL_H_

// The fetcher's private state, shared by its transfer loop
// (http_fetcher.cpp) and curl's callbacks (http_fetcher_callbacks.cpp).

#include <curl/curl.h>
#include <strings.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>

#include "net/http_fetcher.h"
#include "net/tls_settings.h"

namespace orvex {
namespace net {

using Clock = std::chrono::steady_clock;

// A server that answers a range with the whole resource: bodies up to this
// size are kept and later ranges sliced from them.
constexpr int64_t kMaxKeptBytes = 16 * 1024 * 1024;

inline bool StartsWithNoCase(const char* data, size_t size, const char* prefix) {
  const size_t n = std::strlen(prefix);
  return size >= n && strncasecmp(data, prefix, n) == 0;
}

// The easy handle carries the options of one request; it is driven through
// a private multi handle so the wait between socket events ends at our own
// deadlines and is cut short by Cancel() (curl_easy_perform can sit in a
// one-second poll). The multi handle also owns the connection cache, so
// connections survive from one fetch to the next.
struct Fetcher::Impl {
  explicit Impl(std::atomic<bool>* cancel_flag);
  ~Impl();

  FetchResult Run(const FetchRequest& request, const DataCallback* on_data, bool head);
  // A range of the kept whole body of `url`; false when none is kept.
  bool SliceKept(const FetchRequest& request, FetchResult* result);

  // One attempt's outcome, as the retry loop needs it.
  enum class Outcome { kOk, kRetry, kFinal, kCancelled };
  Outcome Attempt(const FetchRequest& request, bool head, Clock::time_point deadline,
                  FetchResult* result);
  void Configure(const FetchRequest& request, bool head);
  bool WaitBackoff(long ms);

  static size_t OnHeader(char* data, size_t size, size_t nmemb, void* user);
  static size_t OnWrite(char* data, size_t size, size_t nmemb, void* user);
  static int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
  static int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* user);

  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  std::atomic<bool>* cancelled;
  const TlsSettings tls;

  // Wakes a back-off wait on Cancel().
  std::mutex wait_mutex;
  std::condition_variable wait_cv;

  // The state below belongs to the fetching thread (curl's callbacks run on
  // it, inside curl_multi_perform).
  const DataCallback* on_data = nullptr;
  std::string url;             // as sent; empty when the request was refused
  std::string refusal;         // why it was
  bool is_file = false;
  bool head = false;
  int64_t range_end = -1;      // inclusive resource position; -1: to the end
  uint64_t delivered = 0;      // body bytes handed to on_data, all attempts
  uint64_t want_offset = 0;    // resource position of the next byte to deliver
  size_t max_body = 0;
  // Per attempt:
  long status = 0;             // status of the answer being received
  int64_t first_pos = 0;       // resource position of the answer's first body byte
  uint64_t received = 0;       // body bytes of this answer seen (delivered or skipped)
  int64_t content_length = -1;
  bool too_big = false;
  bool range_complete = false;  // the server ignored the range; we stopped at its end
  bool ranged_request = false;  // the caller asked for a range
  bool keeping = false;         // ... got the whole resource, and keeps it
  std::string kept_now;         // what this attempt kept
  // The last whole body kept, and its URL: one resource, as a stream reads
  // one file at a time. Belongs to the fetching thread.
  std::string kept_url;
  std::string kept_body;
  std::string warned_url;       // "ignores ranges" is logged once per resource
  bool user_abort = false;
  bool bad_range = false;
  Clock::time_point last_activity;
  // The drip check: body bytes since the window opened, and time the
  // consumer held the thread in it (not the server's fault).
  Clock::time_point window_start;
  uint64_t window_bytes = 0;
  Clock::duration window_paused{0};
  Clock::duration attempt_paused{0};
  std::string response_headers;
  std::string request_headers;
  char error_buffer[CURL_ERROR_SIZE] = {0};
};

}  // namespace net
}  // namespace orvex

#endif  // TRACKSOURCE_SRC_NET_HTTP_FETCHER_IMPL_H_
