/*
 * Works out how far the local wall clock is from the server's and applies that offset to later
 * readings. Sync walks the timings in list order, turns the first usable answer into ms since the
 * epoch with the parser its scheme needs, and stores the difference through SetOffsetMs. NowMs
 * adds the stored offset to a fresh local reading, so reading the time makes no request. The
 * offset is the one piece of shared state, and its mutex is held just for the read or write
 * itself, so readers don't wait on the network.
 */
#include "live/server_clock.h"

#include <curl/curl.h>
#include <glib.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <string>

#define ORVEX_LOG_TAG "ORVEX_LIVE"
#include "mpd/iso8601.h"
#include "platform/log.h"

namespace orvex {
namespace live {
namespace {

constexpr long kTimingTimeoutMs = 2000;
// A date is a few dozen bytes; a larger body is not a clock.
constexpr size_t kMaxDateBytes = 4096;

enum class Scheme { kXsDate, kIso, kHead, kDirect, kUnsupported };

// The match is exact and case-sensitive; anything outside the table becomes kUnsupported, which
// makes Sync move on to the next timing.
Scheme SchemeOf(const std::string& uri) {
  // The 2012 forms differ only in their year.
  static const struct {
    const char* name;
    Scheme scheme;
  } kSchemes[] = {
      {"urn:mpeg:dash:utc:http-xsdate:2014", Scheme::kXsDate},
      {"urn:mpeg:dash:utc:http-xsdate:2012", Scheme::kXsDate},
      {"urn:mpeg:dash:utc:http-iso:2014", Scheme::kIso},
      {"urn:mpeg:dash:utc:http-iso:2012", Scheme::kIso},
      {"urn:mpeg:dash:utc:http-head:2014", Scheme::kHead},
      {"urn:mpeg:dash:utc:http-head:2012", Scheme::kHead},
      {"urn:mpeg:dash:utc:direct:2014", Scheme::kDirect},
      {"urn:mpeg:dash:utc:direct:2012", Scheme::kDirect},
  };
  for (const auto& s : kSchemes)
    if (uri == s.name) return s.scheme;
  return Scheme::kUnsupported;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  // Text of nothing but white space has to leave here, as b would be npos in the substr below.
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// An HTTP date in any of the three forms servers send (IMF-fixdate, RFC
// 850, asctime); curl reads them all.
bool ParseHttpDate(const std::string& text, int64_t* ms) {
  const time_t t = curl_getdate(text.c_str(), nullptr);
  // curl reports failure as -1, so a date before 1970 is refused as well.
  if (t < 0) return false;
  *ms = static_cast<int64_t>(t) * 1000;
  return true;
}

// xs:dateTime, else the other ISO 8601 forms time servers answer with (a
// space for the 'T', the basic form 20261219T030205Z), as GLib reads them.
bool ParseIsoDate(const std::string& text, int64_t* ms) {
  if (mpd::ParseDateTimeMs(text, ms)) return true;
  GTimeZone* utc = g_time_zone_new_utc();
  // The UTC zone applies just to text that names no zone of its own; without a default GLib would
  // refuse such text. The GDateTime keeps its own reference, so the zone can be released before
  // the result is checked.
  GDateTime* when = g_date_time_new_from_iso8601(text.c_str(), utc);
  g_time_zone_unref(utc);
  if (!when) return false;
  *ms = static_cast<int64_t>(g_date_time_to_unix(when)) * 1000 +
        g_date_time_get_microsecond(when) / 1000;
  g_date_time_unref(when);
  return true;
}

// The value of the last "Date:" line of a header block.
bool DateHeader(const std::string& headers, std::string* value) {
  std::istringstream lines(headers);
  std::string line;
  bool found = false;
  while (std::getline(lines, line)) {
    // Header names compare without regard to case. getline leaves the '\r' at the end of the line,
    // and Trim takes it off.
    if (line.size() > 5 && strncasecmp(line.c_str(), "date:", 5) == 0) {
      *value = Trim(line.substr(5));
      found = true;
    }
  }
  return found;
}

net::FetchRequest TimingRequest(const std::string& url) {
  net::FetchRequest request;
  request.url = url;
  request.connect_timeout_ms = kTimingTimeoutMs;
  request.stall_timeout_ms = kTimingTimeoutMs;
  request.total_timeout_ms = kTimingTimeoutMs;
  request.max_body_bytes = kMaxDateBytes;
  request.max_retries = 0;  // another timing, or the local clock, is the fallback
  return request;
}

}  // namespace

int64_t ServerClock::LocalNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool ServerClock::Sync(const std::vector<mpd::UtcTiming>& timings, net::Fetcher& fetcher,
                       bool local_origin) {
  for (const mpd::UtcTiming& timing : timings) {
    Scheme scheme = SchemeOf(timing.scheme_id_uri);
    if (scheme == Scheme::kUnsupported) {
      LOG_INFO("UTCTiming %s not supported, skipped", timing.scheme_id_uri.c_str());
      continue;
    }
    if (scheme == Scheme::kDirect) {
      int64_t server_ms = 0;
      // A direct date goes through the xs:dateTime parser alone, without the GLib fallback that
      // fetched bodies get.
      if (!mpd::ParseDateTimeMs(Trim(timing.value), &server_ms)) {
        LOG_WARN("UTCTiming direct: not a date: \"%s\"", timing.value.c_str());
        continue;
      }
      SetOffsetMs(server_ms - LocalNowMs());
      LOG_INFO("server clock from direct date: offset %lld ms",
               static_cast<long long>(OffsetMs()));
      return true;
    }
    // The value may list several URLs, separated by white space.
    std::istringstream urls(timing.value);
    std::string url;
    while (urls >> url) {
      // Checked before each URL, so a cancelled sync doesn't work through the rest of the list.
      // Returning false leaves an offset from an earlier Sync in place.
      if (fetcher.cancelled()) return false;
      net::FetchRequest request = TimingRequest(url);
      request.local_origin = local_origin;
      std::string body;
      // The round trip is measured on the steady clock, so a wall clock adjusted during the
      // request can't distort it; the wall clock is read just once, as the point to compare with.
      auto sent = std::chrono::steady_clock::now();
      int64_t local_before = LocalNowMs();
      net::FetchResult result = scheme == Scheme::kHead ? fetcher.Head(request)
                                                        : fetcher.FetchToString(request, &body);
      int64_t round_trip = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - sent)
                               .count();
      if (!result.ok) {
        LOG_WARN("UTCTiming %s: %s", url.c_str(), result.error.c_str());
        continue;
      }
      int64_t server_ms = 0;
      bool parsed = false;
      std::string text;
      if (scheme == Scheme::kHead) {
        parsed = DateHeader(result.response_headers, &text) && ParseHttpDate(text, &server_ms);
      } else {
        text = Trim(body);
        parsed = ParseIsoDate(text, &server_ms);
      }
      if (!parsed) {
        LOG_WARN("UTCTiming %s: not a date: \"%s\"", url.c_str(), text.substr(0, 64).c_str());
        continue;
      }
      // The server read its clock about half way through the round trip.
      SetOffsetMs(server_ms + round_trip / 2 - (local_before + round_trip));
      LOG_INFO("server clock from %s: offset %lld ms (round trip %lld ms)", url.c_str(),
               static_cast<long long>(OffsetMs()), static_cast<long long>(round_trip));
      return true;
    }
  }
  return false;
}

int64_t ServerClock::NowMs() const { return LocalNowMs() + OffsetMs(); }

int64_t ServerClock::OffsetMs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return offset_ms_;
}

void ServerClock::SetOffsetMs(int64_t offset_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  offset_ms_ = offset_ms;
}

}  // namespace live
}  // namespace orvex
