#ifndef TRACKSOURCE_SRC_NETWORK_ERROR_H_
#define TRACKSOURCE_SRC_NETWORK_ERROR_H_

#include <cstdint>
#include <string>

namespace orvex {
namespace internal {

// The six parts of a network error report, joined with backquotes in this
// order: download speed, request headers, response headers, transport error,
// streaming-engine error, detail.
struct NetworkErrorReport {
  std::string download_speed;
  std::string request_headers;
  std::string response_headers;
  std::string transport_error;
  std::string engine_error;
  std::string detail;

  // Parts never contain a backquote (it would shift the parts after it).
  std::string ToText() const;
};

// A report for a failed request of `url`: the exchange as the fetcher saw
// it (headers, transport error), what the engine was doing, the URL in the
// detail. A request line is made up when no request went out (file://,
// connection refused) so the report always names the resource.
NetworkErrorReport MakeFetchReport(const std::string& url, const std::string& request_headers,
                                   const std::string& response_headers, long http_status,
                                   const std::string& transport_error,
                                   const std::string& engine_error, double bytes_per_second);

}  // namespace internal
}  // namespace orvex

#endif  // TRACKSOURCE_SRC_NETWORK_ERROR_H_
