#include "network_error.h"

#include <algorithm>

namespace orvex {
namespace internal {
namespace {

std::string Clean(std::string part) {
  std::replace(part.begin(), part.end(), '`', '\'');
  return part;
}

bool IsNamed(GstObject* object, const char* factory_name) {
  if (!object || !GST_IS_ELEMENT(object)) return false;
  GstElementFactory* factory = gst_element_get_factory(GST_ELEMENT(object));
  return factory && g_strcmp0(GST_OBJECT_NAME(factory), factory_name) == 0;
}

}  // namespace

std::string NetworkErrorReport::ToText() const {
  return Clean(download_speed) + "`" + Clean(request_headers) + "`" + Clean(response_headers) +
         "`" + Clean(transport_error) + "`" + Clean(engine_error) + "`" + Clean(detail);
}

ClassifiedError ClassifyError(GstMessage* message, bool from_sidecar) {
  GError* error = nullptr;
  gchar* debug = nullptr;
  gst_message_parse_error(message, &error, &debug);
  ClassifiedError result;
  GstObject* src = GST_MESSAGE_SRC(message);
  bool http_source = IsNamed(src, "souphttpsrc");
  if (error->domain == GST_RESOURCE_ERROR || http_source) {
    // Fetching failed: the manifest source, the demuxer's fragment downloads,
    // a local file that went away.
    result.code = ErrorType::kNetworkError;
    result.network = true;
  } else if (error->domain == GST_STREAM_ERROR) {
    switch (error->code) {
      case GST_STREAM_ERROR_CODEC_NOT_FOUND:
      case GST_STREAM_ERROR_TYPE_NOT_FOUND:
        result.code = from_sidecar ? ErrorType::kNotSupportedSubtitle
                                   : ErrorType::kNotSupportedFormat;
        break;
      case GST_STREAM_ERROR_DEMUX:
      case GST_STREAM_ERROR_DECODE:
      case GST_STREAM_ERROR_FORMAT:
      case GST_STREAM_ERROR_WRONG_TYPE:
        result.code = from_sidecar ? ErrorType::kNotSupportedSubtitle
                                   : ErrorType::kNotSupportedFile;
        break;
      default:
        result.code = ErrorType::kStreamingPlayer;
        break;
    }
  } else if (error->domain == GST_CORE_ERROR &&
             error->code == GST_CORE_ERROR_MISSING_PLUGIN) {
    result.code = ErrorType::kNotSupportedFormat;
  } else {
    result.code = ErrorType::kStreamingPlayer;
  }
  g_error_free(error);
  g_free(debug);
  return result;
}

std::string HeadersToText(const GstStructure* headers) {
  if (!headers) return {};
  std::string text;
  int n = gst_structure_n_fields(headers);
  for (int i = 0; i < n; ++i) {
    const char* name = gst_structure_nth_field_name(headers, i);
    const GValue* value = gst_structure_get_value(headers, name);
    if (G_VALUE_HOLDS_STRING(value)) {
      text += std::string(name) + ": " + g_value_get_string(value) + "\r\n";
    } else if (GST_VALUE_HOLDS_ARRAY(value)) {
      for (guint k = 0; k < gst_value_array_get_size(value); ++k) {
        const GValue* item = gst_value_array_get_value(value, k);
        if (G_VALUE_HOLDS_STRING(item))
          text += std::string(name) + ": " + g_value_get_string(item) + "\r\n";
      }
    }
  }
  return text;
}

}  // namespace internal
}  // namespace orvex
