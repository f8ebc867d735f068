/*
 * Initialises GStreamer once per process, then registers the decryptor, and can apply debug
 * thresholds from a JSON configuration.
 */
#include "orvexcore/gst_util.h"

#include <gst/gst.h>

#include <mutex>

#include "cenc_decryptor.h"
#include "platform/log.h"

namespace gst_util {

void GstInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    GError* error = nullptr;
    if (!gst_init_check(nullptr, nullptr, &error)) {
      LOG_ERROR("gst_init failed: %s", error ? error->message : "unknown");
      if (error) g_error_free(error);
      // Returning normally still completes the call_once, so a failed initialisation is not
      // retried by later calls.
      return;
    }
    // qtdemux only passes protected streams on when a decryptor for their
    // protection system is registered.
    orvex::cenc::RegisterDecryptor();
    gchar* version = gst_version_string();
    LOG_INFO("%s initialised", version);
    g_free(version);
  });
}

void GstInit(const Json::Value& root) {
  GstInit();
  if (!root.isObject() || !root.isMember("gst_debug")) return;
  const Json::Value& debug = root["gst_debug"];
  if (!debug.isString()) {
    LOG_WARN("gst_debug is not a string, ignored");
    return;
  }
  // TRUE clears the thresholds set earlier, so the configured string replaces them instead of
  // adding to them.
  gst_debug_set_threshold_from_string(debug.asCString(), TRUE);
}

}  // namespace gst_util
