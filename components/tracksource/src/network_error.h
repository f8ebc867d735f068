#ifndef TRACKSOURCE_SRC_NETWORK_ERROR_H_
#define TRACKSOURCE_SRC_NETWORK_ERROR_H_

#include <gst/gst.h>

#include <string>

#include "orvex/types/error.h"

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

// How a pipeline error is reported to the player.
struct ClassifiedError {
  ErrorType code = ErrorType::kUnknown;
  bool network = false;  // also raise OnErrorMsg with a NetworkErrorReport
};

ClassifiedError ClassifyError(GstMessage* error_message, bool from_sidecar);

// HTTP headers as "Name: value\r\n" lines from a structure of string fields.
std::string HeadersToText(const GstStructure* headers);

}  // namespace internal
}  // namespace orvex

#endif  // TRACKSOURCE_SRC_NETWORK_ERROR_H_
