// curl's callbacks of the fetcher: they run on the fetching thread, inside
// curl_multi_perform, and keep the per-attempt state of Fetcher::Impl.
#include <algorithm>
#include <cstdlib>

#include "net/http_fetcher_impl.h"

#define ORVEX_LOG_TAG "ORVEX_NET"
#include "platform/log.h"

namespace orvex {
namespace net {

size_t Fetcher::Impl::OnHeader(char* data, size_t size, size_t nmemb, void* user) {
  auto* self = static_cast<Impl*>(user);
  size_t n = size * nmemb;
  self->last_activity = Clock::now();
  if (StartsWithNoCase(data, n, "HTTP/")) {
    // A new answer (after a redirect or a 100): its headers replace the last.
    self->response_headers.clear();
    self->content_length = -1;
    self->first_pos = 0;
    const char* sp = static_cast<const char*>(std::memchr(data, ' ', n));
    self->status = sp ? std::strtol(sp + 1, nullptr, 10) : 0;
  } else if (StartsWithNoCase(data, n, "content-length:")) {
    self->content_length = std::strtoll(std::string(data + 15, n - 15).c_str(), nullptr, 10);
  } else if (StartsWithNoCase(data, n, "content-range:")) {
    std::string v(data + 14, n - 14);
    size_t b = v.find("bytes");
    if (b != std::string::npos) self->first_pos = std::strtoll(v.c_str() + b + 5, nullptr, 10);
  }
  bool blank = (n == 2 && data[0] == '\r' && data[1] == '\n') || (n == 1 && data[0] == '\n');
  if (!blank) {
    self->response_headers.append(data, n);
    return n;
  }
  // End of this answer's headers.
  if (self->status >= 200 && self->status < 300) {
    if (self->status != 206) self->first_pos = 0;
    if (self->status == 200 && self->ranged_request && !self->head) {
      // The range was ignored: read on to the end once and slice from then on.
      self->keeping = self->content_length >= 0 && self->content_length <= kMaxKeptBytes;
      if (self->keeping) self->kept_now.reserve(static_cast<size_t>(self->content_length));
      if (self->warned_url != self->url) {
        self->warned_url = self->url;
        LOG_WARN("%s: the server ignores byte ranges; %s", self->url.c_str(),
                 self->keeping ? "the whole body is kept and sliced"
                               : "too large to keep: each range reads it from the start");
      }
    }
    if (self->first_pos > static_cast<int64_t>(self->want_offset)) {
      self->bad_range = true;  // a later start than asked: bytes would be missing
      return 0;
    }
    if (self->max_body > 0 && self->content_length >= 0 && !self->head) {
      uint64_t skip = self->want_offset - static_cast<uint64_t>(self->first_pos);
      uint64_t coming = static_cast<uint64_t>(self->content_length);
      coming = coming > skip ? coming - skip : 0;
      if (self->range_end >= 0)
        coming = std::min<uint64_t>(coming, self->range_end + 1 - self->want_offset);
      if (self->delivered + coming > self->max_body) {
        self->too_big = true;  // fail before reading a byte of a huge body
        return 0;
      }
    }
  }
  return n;
}

size_t Fetcher::Impl::OnWrite(char* data, size_t size, size_t nmemb, void* user) {
  auto* self = static_cast<Impl*>(user);
  size_t n = size * nmemb;
  // Bodies of error answers are not content.
  if (!self->is_file && (self->status < 200 || self->status >= 300)) return n;
  uint64_t pos = static_cast<uint64_t>(self->first_pos) + self->received;
  if (self->keeping) {
    if (self->kept_now.size() + n > static_cast<size_t>(kMaxKeptBytes)) {
      self->keeping = false;  // longer than it said
      self->kept_now.clear();
    } else {
      self->kept_now.append(data, n);
    }
  }
  self->received += n;
  self->window_bytes += n;
  const char* p = data;
  size_t len = n;
  if (pos < self->want_offset) {  // bytes already delivered by an earlier attempt
    uint64_t skip = std::min<uint64_t>(len, self->want_offset - pos);
    p += skip;
    len -= skip;
    pos += skip;
  }
  bool reached_end = false;
  if (self->range_end >= 0 && len > 0 && pos + len > static_cast<uint64_t>(self->range_end) + 1) {
    len = pos > static_cast<uint64_t>(self->range_end) ? 0 : self->range_end + 1 - pos;
    reached_end = true;
  }
  if (len > 0) {
    if (self->max_body > 0 && self->delivered + len > self->max_body) {
      self->too_big = true;
      return 0;
    }
    const Clock::time_point before = Clock::now();
    const bool accepted = !self->on_data || (*self->on_data)(p, len);
    const Clock::duration held = Clock::now() - before;
    self->window_paused += held;
    self->attempt_paused += held;
    if (!accepted) {
      self->user_abort = true;
      return 0;
    }
    self->delivered += len;
    self->want_offset += len;
  }
  // A consumer that blocked (back-pressure) is not a stalled server.
  self->last_activity = Clock::now();
  if (reached_end) {
    self->range_complete = true;
    if (!self->keeping) return 0;
  }
  return n;
}

int Fetcher::Impl::OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* self = static_cast<Impl*>(user);
  return self->cancelled->load() ? 1 : 0;
}

int Fetcher::Impl::OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  auto* self = static_cast<Impl*>(user);
  if (type == CURLINFO_HEADER_OUT) {
    self->request_headers.assign(data, size);
  } else if (type == CURLINFO_TEXT && StartsWithNoCase(data, size, "Re-using existing")) {
    LOG_DEBUG("%.*s", static_cast<int>(size > 0 && data[size - 1] == '\n' ? size - 1 : size),
              data);
  }
  return 0;
}

}  // namespace net
}  // namespace orvex
