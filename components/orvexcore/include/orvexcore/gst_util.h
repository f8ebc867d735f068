#ifndef ORVEXCORE_GST_UTIL_H_
#define ORVEXCORE_GST_UTIL_H_

#include <json/json.h>

// The component's interface: exported by its shared library, which is
// built with hidden visibility.
#pragma GCC visibility push(default)

namespace gst_util {

// Initialises GStreamer once per process; safe from any thread, any number
// of times.
void GstInit();

// GstInit(), then applies the player configuration document: an optional
// string member "gst_debug" (GStreamer's debug threshold syntax, e.g.
// "qtdemux:5,*:2") sets the debug thresholds. Other members are ignored.
void GstInit(const Json::Value& root);

}  // namespace gst_util

#pragma GCC visibility pop

#endif  // ORVEXCORE_GST_UTIL_H_
