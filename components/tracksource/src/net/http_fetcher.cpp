/*
 * Runs blocking HTTP, HTTPS and file transfers on libcurl, with retries, several time limits and
 * cancellation. Fetch, FetchToString and Head all go to Run, which builds the URL, tries to serve
 * a range from a kept body, then repeats Attempt and WaitBackoff until success, a final error or a
 * cancel. Attempt prepares the easy handle through Configure, drives it on the multi handle and
 * turns curl's result and its own limit flags into an Outcome. The handles and the progress fields
 * are shared by the attempts of a fetch, so one Fetcher runs one fetch at a time, while Cancel may
 * interrupt it.
 */
#include "net/http_fetcher.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "net/http_fetcher_impl.h"
#include "net/request_url.h"

// Has to be defined before platform/log.h is included, or the header could not see it.
#define ORVEX_LOG_TAG "ORVEX_NET"
#include "platform/log.h"

namespace orvex {
namespace net {
namespace {

// Longest quiet wait of the transfer loop. Socket events, curl's own timers
// and Cancel() (curl_multi_wakeup) end a wait earlier, and the stall and
// total deadlines shorten it, so this only bounds a wait nothing else would.
constexpr long kMaxWaitMs = 1000;
constexpr long kFirstBackoffMs = 200;
constexpr long kMaxBackoffMs = 2000;

// Negative for a time still ahead, which Attempt uses to get the time left until the deadline.
long MsSince(Clock::time_point t) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// Retry-After in seconds or as an HTTP date; -1 when absent or unreadable.
long RetryAfterMs(const std::string& headers) {
  size_t at = 0;
  while (at < headers.size()) {
    size_t end = headers.find('\n', at);
    if (end == std::string::npos) end = headers.size();
    const std::string line = headers.substr(at, end - at);
    at = end + 1;
    if (!StartsWithNoCase(line.data(), line.size(), "retry-after:")) continue;
    std::string value = line.substr(12);
    value.erase(0, value.find_first_not_of(" \t"));
    value.erase(value.find_last_not_of(" \t\r") + 1);
    if (!value.empty() && std::isdigit(static_cast<unsigned char>(value[0]))) {
      char* rest = nullptr;
      const long long seconds = std::strtoll(value.c_str(), &rest, 10);
      // Trailing text after the digits makes the value unreadable. A number too large for strtoll
      // comes back as its maximum and falls under the one-day cap below.
      if (*rest != '\0' || seconds < 0) return -1;
      return seconds > 86400 ? 86400L * 1000 : static_cast<long>(seconds * 1000);
    }
    const time_t when = curl_getdate(value.c_str(), nullptr);
    if (when < 0) return -1;
    const time_t now = std::time(nullptr);
    // A date in the past means no wait. The cap of one day is applied in seconds, before the
    // multiplication.
    return when <= now ? 0 : static_cast<long>(std::min<time_t>(when - now, 86400) * 1000);
  }
  return -1;
}

}  // namespace

bool IsLocalUrl(const std::string& url) { return SchemeOf(url) == "file"; }

// Derives time limits from a segment's play time. For 2000 ms the attempt may take 12000 ms and
// the stall limit is 4000; for 1000 ms they are 8000 and 3000, the stall floor. The stall limit
// tops out at 8000. A duration of 0 or less leaves the request unchanged.
void ApplySegmentBounds(int64_t duration_ms, FetchRequest* request) {
  if (duration_ms <= 0) return;
  const int64_t d = std::min<int64_t>(duration_ms, 3600 * 1000);
  request->attempt_timeout_ms = static_cast<long>(d * 4 + 4000);
  request->stall_timeout_ms = static_cast<long>(std::max<int64_t>(3000, std::min<int64_t>(8000, d * 2)));
}

namespace {

// Failures a new attempt can cure: the server or the path to it hiccuped.
bool IsTransient(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_SSL_CONNECT_ERROR:
      return true;
    default:
      return false;
  }
}

}  // namespace

// curl_global_init has to run before other curl use, and call_once keeps two threads creating
// their first Fetcher from running it together.
void EnsureCurlInitialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The total deadline is kept by the transfer loop, not by curl, so that
// it reads the same whatever phase the attempt is in.
void Fetcher::Impl::Configure(const FetchRequest& request, bool head) {
  // Reset clears every option of the previous fetch; the connection cache
  // lives in the multi handle and is kept.
  curl_easy_reset(easy);
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // A cancel or a deadline in name resolution leaves curl's resolver thread
  // to end on its own instead of waiting for getaddrinfo.
  curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
  // Checked before already; kept here so curl itself refuses too.
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, request.local_origin ? "http,https,file"
                                                                     : "http,https");
  // A server must not be able to send us to a local file.
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Only the hosts the manifest names are contacted: no proxy from the
  // environment.
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  // Negative values are raised to 0 because curl reads -1 as no limit on redirects.
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(std::max(0, request.max_redirects)));
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  // Curl takes 0 as its own long default, so the smallest value passed is 1 ms.
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, std::max(1L, request.connect_timeout_ms));
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Impl::OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::OnWrite);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
  // Curl calls the progress callback only when NOPROGRESS is off.
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Impl::OnProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
  // Verbose output goes to OnDebug only; it captures the request headers.
  curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, &Impl::OnDebug);
  curl_easy_setopt(easy, CURLOPT_DEBUGDATA, this);
  if (head) curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  // Set only when configured, so that otherwise curl's built-in certificate location stays in
  // force.
  if (!tls.ca_file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, tls.ca_file.c_str());
  if (!tls.ca_path.empty()) curl_easy_setopt(easy, CURLOPT_CAPATH, tls.ca_path.c_str());
  if (tls.insecure) {
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
  }

  bool ranged = request.range_begin >= 0 || want_offset > 0;
  // Misconfigured servers compress unasked; curl decodes what it asked for.
  // Not on ranges: those count bytes of the identity body, and a resumed
  // attempt must continue the same bytes.
  if (!ranged && !head) curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
  if (ranged && !head) {
    // Starts at want_offset rather than range_begin, so a retry asks only for what is still
    // needed. With want_offset 700 and range_end 999 this is "700-999"; without an end it is
    // "700-".
    std::string range = std::to_string(want_offset) + "-";
    if (request.range_end >= 0) range += std::to_string(request.range_end);
    curl_easy_setopt(easy, CURLOPT_RANGE, range.c_str());  // curl copies the string
  }
}

Fetcher::Impl::Outcome Fetcher::Impl::Attempt(const FetchRequest& request, bool head,
                                              Clock::time_point deadline,
                                              FetchResult* result) {
  // With no total timeout, the deadline is merely the start time and means nothing, which is why
  // each use of it is guarded by this test.
  if (request.total_timeout_ms > 0) {
    if (Clock::now() >= deadline) {
      result->error = "total timeout of " + std::to_string(request.total_timeout_ms) + " ms";
      return Outcome::kFinal;
    }
  }
  // Run leaves url empty when the request URL was refused, and refusal then holds the reason.
  // Trying again would not change that, so it is final.
  if (url.empty()) {
    result->error = refusal;
    return Outcome::kFinal;
  }
  // State of one attempt starts afresh here. want_offset and delivered are left alone, since they
  // describe the whole fetch and a retry carries on from them.
  status = 0;
  first_pos = is_file ? static_cast<int64_t>(want_offset) : 0;  // curl honours file ranges
  received = 0;
  content_length = -1;
  too_big = range_complete = user_abort = bad_range = keeping = false;
  kept_now.clear();
  response_headers.clear();
  request_headers.clear();
  error_buffer[0] = '\0';
  Configure(request, head);

  Clock::time_point start = Clock::now();
  last_activity = start;
  window_start = start;
  window_bytes = 0;
  window_paused = attempt_paused = Clock::duration(0);
  const long window_ms = request.stall_timeout_ms > 0 ? request.stall_timeout_ms : 8000;
  bool stalled = false, deadline_hit = false, slow = false, attempt_over = false;
  CURLcode code = CURLE_OK;
  // Attached for this attempt only. Each way out of the loop leads to the removal below, so the
  // next Configure finds a detached handle.
  curl_multi_add_handle(multi, easy);
  for (;;) {
    int running = 0;
    curl_multi_perform(multi, &running);
    bool done = false;
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
        // Copied at once, because the message is valid only until the next curl_multi_info_read.
        code = msg->data.result;
        done = true;
      }
    }
    // Tested before the limits, so a transfer that ends in the same pass as a deadline is judged
    // by its own result.
    if (done) break;
    if (cancelled->load()) {
      code = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    if (request.stall_timeout_ms > 0 && MsSince(last_activity) >= request.stall_timeout_ms) {
      stalled = true;
      break;
    }
    if (request.total_timeout_ms > 0 && Clock::now() >= deadline) {
      deadline_hit = true;
      break;
    }
    const Clock::time_point now = Clock::now();
    // Time counted in attempt_paused is not charged to the attempt, and window_paused does the
    // same for the speed window.
    if (request.attempt_timeout_ms > 0 &&
        now - start - attempt_paused >= std::chrono::milliseconds(request.attempt_timeout_ms)) {
      attempt_over = true;
      break;
    }
    if (request.min_bytes_per_second > 0 &&
        now - window_start - window_paused >= std::chrono::milliseconds(window_ms)) {
      // Compared as products to avoid rounding. With 10000 bytes/s wanted and a window of 8000 ms,
      // 80000 bytes are needed: 79999 is too slow, 80000 starts a new window.
      if (window_bytes * 1000 < static_cast<uint64_t>(request.min_bytes_per_second) * window_ms) {
        slow = true;
        break;
      }
      window_start = now;
      window_bytes = 0;
      window_paused = Clock::duration(0);
    }
    // Sleeps until the socket, curl's next timeout (curl_multi_poll lowers
    // the wait to it), a Cancel() or the nearer of our deadlines.
    long wait_ms = kMaxWaitMs;
    if (request.stall_timeout_ms > 0)
      wait_ms = std::min(wait_ms, request.stall_timeout_ms - MsSince(last_activity));
    // The deadline lies ahead, so MsSince gives a negative number and the minus sign turns it into
    // the time left.
    if (request.total_timeout_ms > 0)
      wait_ms = std::min(wait_ms, -MsSince(deadline));
    // The speed window and the attempt limit do not shorten the wait by their own remaining time,
    // so both are looked at four times a second instead.
    if (request.min_bytes_per_second > 0) wait_ms = std::min(wait_ms, 250L);
    if (request.attempt_timeout_ms > 0) wait_ms = std::min(wait_ms, 250L);
    // The time left may have run out since the checks above; at least 1 ms avoids a negative
    // timeout and a busy loop.
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::max(1L, wait_ms)), nullptr);
  }
  // Removing an unfinished transfer aborts it and drops its connection.
  curl_multi_remove_handle(multi, easy);

  result->http_status = is_file ? 0 : status;
  char* effective = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
    result->effective_url = effective;
  result->request_headers = request_headers;
  result->response_headers = response_headers;

  // Comes first, so a cancel wins even over a transfer that has just finished.
  if (cancelled->load() || user_abort) return Outcome::kCancelled;
  if (too_big) {
    result->error = "body larger than " + std::to_string(max_body) + " bytes";
    return Outcome::kFinal;
  }
  if (bad_range) {
    result->error = "answer starts after the requested byte " + std::to_string(want_offset);
    return Outcome::kFinal;
  }
  // A body is kept for SliceKept only when it is complete. The size test matters besides the code,
  // which is still CURLE_OK after a stall or a deadline; an unknown length is -1 and does not
  // match.
  if (keeping && code == CURLE_OK && static_cast<int64_t>(kept_now.size()) == content_length) {
    kept_url = url;
    kept_body = std::move(kept_now);
    kept_now.clear();
  }
  // Everything asked for arrived, whatever became of the rest of the body
  // (a stall or a deadline while reading on only costs the kept copy).
  if (range_complete && keeping) return Outcome::kOk;
  if (deadline_hit) {
    result->error = "total timeout of " + std::to_string(request.total_timeout_ms) + " ms";
    return Outcome::kFinal;
  }
  // This test and the next two must stay ahead of the CURLE_OK branch: leaving the loop on a limit
  // does not change code, so a cut-off transfer would otherwise pass as success.
  if (stalled) {
    result->error = "stalled: no data for " + std::to_string(request.stall_timeout_ms) + " ms";
    return Outcome::kRetry;
  }
  if (slow) {
    result->error = "too slow: " + std::to_string(window_bytes) + " bytes in " +
                    std::to_string(window_ms) + " ms (at least " +
                    std::to_string(request.min_bytes_per_second) + " bytes/s wanted)";
    return Outcome::kRetry;
  }
  if (attempt_over) {
    result->error = "not done within " + std::to_string(request.attempt_timeout_ms) + " ms";
    return Outcome::kRetry;
  }
  // Curl reports CURLE_WRITE_ERROR when a write callback takes less than it was offered. With
  // range_complete set, the wanted bytes are in, so that counts as success too.
  if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && range_complete)) {
    if (is_file || (status >= 200 && status < 300)) return Outcome::kOk;
    result->error = "HTTP " + std::to_string(status);
    // Server errors may pass, so they are retried; other statuses such as 404 are final.
    return status >= 500 ? Outcome::kRetry : Outcome::kFinal;
  }
  const std::string detail = error_buffer[0] ? error_buffer : curl_easy_strerror(code);
  const std::string tls_text = TlsErrorText(code, url, detail);
  result->error = tls_text.empty() ? detail : tls_text;
  return IsTransient(code) ? Outcome::kRetry : Outcome::kFinal;
}

// True when the full time has passed, false when cancelled. The flag is checked before sleeping
// and at each wake-up, so an earlier cancel is noticed and a spurious wake-up does not shorten the
// wait.
bool Fetcher::Impl::WaitBackoff(long ms) {
  std::unique_lock<std::mutex> lock(wait_mutex);
  return !wait_cv.wait_for(lock, std::chrono::milliseconds(ms),
                           [this] { return cancelled->load(); });
}

FetchResult Fetcher::Impl::Run(const FetchRequest& request, const DataCallback* callback,
                               bool head) {
  FetchResult result;
  Clock::time_point start = Clock::now();
  Clock::time_point deadline = start + std::chrono::milliseconds(request.total_timeout_ms);
  on_data = callback;
  url.clear();
  refusal.clear();
  // An empty url marks a refused request, so anything written before the refusal is cleared.
  if (!BuildRequestUrl(request.url, request.local_origin, &url, &refusal)) url.clear();
  is_file = SchemeOf(url) == "file";
  ranged_request = request.range_begin >= 0 || request.range_end >= 0;
  this->head = head;
  range_end = request.range_end;
  delivered = 0;
  want_offset = request.range_begin >= 0 ? static_cast<uint64_t>(request.range_begin) : 0;
  max_body = request.max_body_bytes;

  if (!multi || !easy) {
    result.error = "curl handles could not be created";
    return result;
  }
  // A negative range_end means an open end, so only a given end is compared. Range 100-50 is
  // refused here.
  if (request.range_end >= 0 && request.range_end < std::max<int64_t>(0, request.range_begin)) {
    result.error = "invalid byte range " + std::to_string(request.range_begin) + "-" +
                   std::to_string(request.range_end);
    return result;
  }
  // Comes before the loop, so a range of a body already held costs no request.
  if (SliceKept(request, &result)) return result;
  long backoff = kFirstBackoffMs;
  for (;;) {
    if (cancelled->load()) {
      result.cancelled = true;
      result.error = "cancelled";
      break;
    }
    ++result.attempts;
    Outcome outcome = Attempt(request, head, deadline, &result);
    if (outcome == Outcome::kOk) {
      result.ok = true;
      result.error.clear();
      break;
    }
    if (outcome == Outcome::kCancelled) {
      result.cancelled = true;
      result.error = "cancelled";
      break;
    }
    // max_retries counts the attempts after the first, so 2 allows three in all.
    if (outcome == Outcome::kFinal || result.attempts > request.max_retries) break;
    long wait = backoff;
    if (result.http_status == 503) {
      const long asked = RetryAfterMs(result.response_headers);
      // Gives up rather than asking again sooner than the server wants.
      if (asked > kMaxRetryAfterMs) {
        result.error += "; Retry-After " + std::to_string(asked / 1000) + " s is too long to wait";
        break;
      }
      // The server's wait replaces the back-off, but "Retry-After: 0" still waits 200 ms.
      if (asked >= 0) wait = std::max(asked, kFirstBackoffMs);
    }
    if (request.total_timeout_ms > 0) {
      long left = static_cast<long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
      // Stops with the last attempt's error, which says more than a timeout after a useless wait.
      if (left <= wait) break;  // no time left for another attempt
    }
    LOG_WARN("%s: %s; attempt %d in %ld ms%s", request.url.c_str(), result.error.c_str(),
             result.attempts + 1, wait,
             delivered > 0 ? (" from byte " + std::to_string(want_offset)).c_str() : "");
    if (!WaitBackoff(wait)) continue;  // cancelled: the loop head reports it
    // The waits run 200, 400, 800, 1600 and then stay at 2000 ms.
    backoff = std::min(backoff * 2, kMaxBackoffMs);
  }
  result.bytes = delivered;
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  on_data = nullptr;
  if (!result.ok && !result.cancelled)
    LOG_DEBUG("%s failed after %d attempt(s): %s", request.url.c_str(), result.attempts,
              result.error.c_str());
  return result;
}

// Serves a range from the body kept by an earlier attempt on the same URL. False means the network
// is needed; true means the request is settled, which includes failures, so the caller must look
// at ok.
bool Fetcher::Impl::SliceKept(const FetchRequest& request, FetchResult* result) {
  if (!ranged_request || head || url.empty() || url != kept_url) return false;
  const uint64_t size = kept_body.size();
  const uint64_t begin = want_offset;
  // range_end is inclusive, end is exclusive. Of 1000 kept bytes, 200-499 gives begin 200, end 500
  // and 300 bytes; 200-5000 is cut to end at 1000. A begin of 1000 leaves nothing and is an error.
  const uint64_t end = request.range_end >= 0 ? std::min<uint64_t>(request.range_end + 1, size)
                                              : size;
  result->attempts = 1;
  result->effective_url = url;
  result->http_status = 200;
  if (begin >= end) {
    result->error = "byte range " + std::to_string(begin) + "- beyond the body's " +
                    std::to_string(size) + " bytes";
    return true;
  }
  // A max_body of 0 means no limit.
  if (max_body > 0 && end - begin > max_body) {
    result->error = "body larger than " + std::to_string(max_body) + " bytes";
    return true;
  }
  if (on_data && !(*on_data)(kept_body.data() + begin, end - begin)) {
    result->cancelled = true;
    result->error = "cancelled";
    return true;
  }
  result->ok = true;
  result->bytes = end - begin;  // seconds stay 0: no throughput sample
  on_data = nullptr;
  return true;
}

Fetcher::Impl::Impl(std::atomic<bool>* cancel_flag)
    : cancelled(cancel_flag), tls(CurrentTlsSettings()) {
  // A null handle is not reported here; Run tests both before using them.
  multi = curl_multi_init();
  easy = curl_easy_init();
  if (tls.insecure)
    LOG_WARN("TLS peer verification is off (ORVEX_TLS_INSECURE): for development only");
}

// Attempt detaches easy from multi before it returns, so by now the two handles can be freed one
// after the other.
Fetcher::Impl::~Impl() {
  if (easy) curl_easy_cleanup(easy);
  if (multi) curl_multi_cleanup(multi);
}

// Curl must be initialised before Impl creates its handles. Impl keeps the address of cancelled_,
// so both sides see the same flag.
Fetcher::Fetcher() {
  EnsureCurlInitialised();
  impl_ = new Impl(&cancelled_);
}

Fetcher::~Fetcher() { delete impl_; }

FetchResult Fetcher::Fetch(const FetchRequest& request, const DataCallback& on_data) {
  return impl_->Run(request, &on_data, false);
}

FetchResult Fetcher::FetchToString(const FetchRequest& request, std::string* body) {
  body->clear();
  // Appending cannot be undone, so a retry has to continue after the bytes already delivered.
  // Nothing empties body on failure, and callers should check ok before using it.
  DataCallback append = [body](const char* data, size_t size) {
    body->append(data, size);
    return true;
  };
  return impl_->Run(request, &append, false);
}

// No callback is given, since the transfer asks for headers only; Configure also leaves out the
// range and the accepted encodings.
FetchResult Fetcher::Head(const FetchRequest& request) {
  return impl_->Run(request, nullptr, true);
}

// Meant for another thread while a fetch is blocked: the notify ends a back-off and the wakeup
// ends curl_multi_poll. The flag stays set, so later fetches that reach the attempt loop end at
// once until ResetCancel is called.
void Fetcher::Cancel() {
  cancelled_.store(true);
  {
    // Taking the lock orders the store before a back-off waiter's check.
    std::lock_guard<std::mutex> lock(impl_->wait_mutex);
  }
  impl_->wait_cv.notify_all();
  if (impl_->multi) curl_multi_wakeup(impl_->multi);
}

void Fetcher::ResetCancel() { cancelled_.store(false); }

}  // namespace net
}  // namespace orvex
