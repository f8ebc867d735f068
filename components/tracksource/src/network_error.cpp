/*
 * Builds the report of a failed fetch and flattens it into one string. MakeFetchReport fills the
 * gaps a fetch left from the URL and the HTTP status, and ToText replaces separators inside the
 * parts only while joining, so the fields keep their raw text until then.
 */
#include "network_error.h"

#include <algorithm>

namespace orvex {
namespace internal {
namespace {

std::string Clean(std::string part) {
  std::replace(part.begin(), part.end(), '`', '\'');
  return part;
}

std::string PathOf(const std::string& url) {
  size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  size_t path = url.find('/', scheme + 3);
  return path == std::string::npos ? "/" : url.substr(path);
}

}  // namespace

std::string NetworkErrorReport::ToText() const {
  return Clean(download_speed) + "`" + Clean(request_headers) + "`" + Clean(response_headers) +
         "`" + Clean(transport_error) + "`" + Clean(engine_error) + "`" + Clean(detail);
}

NetworkErrorReport MakeFetchReport(const std::string& url, const std::string& request_headers,
                                   const std::string& response_headers, long http_status,
                                   const std::string& transport_error,
                                   const std::string& engine_error, double bytes_per_second) {
  NetworkErrorReport report;
  // Bits per second, as the download-speed part always was.
  report.download_speed = std::to_string(static_cast<uint64_t>(bytes_per_second * 8));
  report.request_headers =
      request_headers.empty() ? "GET " + PathOf(url) + " HTTP/1.1\r\n" : request_headers;
  report.response_headers = response_headers;
  // Status 0 means no answer came, so the part stays empty.
  if (report.response_headers.empty() && http_status > 0)
    report.response_headers = "HTTP/1.1 " + std::to_string(http_status) + "\r\n";
  report.transport_error = transport_error;
  // A 404 without transport text becomes "HTTP 404"; a 302 adds nothing.
  if (report.transport_error.empty() && http_status >= 400)
    report.transport_error = "HTTP " + std::to_string(http_status);
  report.engine_error = engine_error;
  report.detail = "url: " + url;
  return report;
}

}  // namespace internal
}  // namespace orvex
