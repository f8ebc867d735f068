/*
 * Runs a playbin3 element through building, playing, changing URI, seeking and reading the
 * position. A null pipeline_ means nothing is built: Open then builds one, while the other
 * playback calls return false. Bus messages become state changes and flags only inside Poll, which
 * Seek and Position also call, so buffering pauses and errors take effect only as often as the
 * caller polls.
 */
#include "playbin3.h"

#include <cstdio>

namespace bench {

bool Playbin3::Create() {
  Close();
  pipeline_ = gst_element_factory_make("playbin3", nullptr);
  if (!pipeline_) return false;
  GstElement* video = gst_element_factory_make("fakesink", nullptr);
  GstElement* audio = gst_element_factory_make("fakesink", nullptr);
  // A fakesink does not wait for the clock by default; without this the stream would run through
  // as fast as it decodes.
  g_object_set(video, "sync", TRUE, nullptr);
  g_object_set(audio, "sync", TRUE, nullptr);
  // The pipeline takes over the sinks' floating references, so they are not released here.
  g_object_set(pipeline_, "video-sink", video, "audio-sink", audio, nullptr);
  return true;
}

bool Playbin3::Open(const std::string& uri, bool instant_uri) {
  if (!pipeline_ && !Create()) return false;
  instant_uri_ = instant_uri;
  failed_ = buffering_ = seek_done_ = false;
  g_object_set(pipeline_, "uri", uri.c_str(), nullptr);
  if (instant_uri_) g_object_set(pipeline_, "instant-uri", TRUE, nullptr);
  return gst_element_set_state(pipeline_, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
}

bool Playbin3::SwitchTo(const std::string& uri) {
  if (!pipeline_) return false;
  buffering_ = false;
  if (instant_uri_) {
    g_object_set(pipeline_, "uri", uri.c_str(), nullptr);
    return true;
  }
  // Going down to READY drops the old stream; the new URI is picked up on the way back to PLAYING.
  if (gst_element_set_state(pipeline_, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) return false;
  g_object_set(pipeline_, "uri", uri.c_str(), nullptr);
  return gst_element_set_state(pipeline_, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
}

bool Playbin3::Seek(uint64_t ms, bool key_unit) {
  if (!pipeline_) return false;
  Poll();  // an ASYNC_DONE of before the seek must not count as its end
  seek_done_ = false;
  const GstSeekFlags flags = static_cast<GstSeekFlags>(
      GST_SEEK_FLAG_FLUSH | (key_unit ? GST_SEEK_FLAG_KEY_UNIT : GST_SEEK_FLAG_ACCURATE));
  // Seek times are in nanoseconds: 1500 ms becomes 1,500,000,000.
  return gst_element_seek_simple(pipeline_, GST_FORMAT_TIME, flags,
                                 static_cast<gint64>(ms) * GST_MSECOND);
}

bool Playbin3::Poll() {
  if (!pipeline_) return false;
  GstBus* bus = gst_element_get_bus(pipeline_);
  // The pop does not block and returns null once the bus is empty; each message is owned here and
  // released below.
  while (GstMessage* m = gst_bus_pop(bus)) {
    switch (GST_MESSAGE_TYPE(m)) {
      case GST_MESSAGE_ERROR: {
        GError* error = nullptr;
        gst_message_parse_error(m, &error, nullptr);
        std::fprintf(stderr, "playbin3 error: %s\n", error ? error->message : "?");
        g_clear_error(&error);
        failed_ = true;
        break;
      }
      case GST_MESSAGE_BUFFERING: {
        gint percent = 100;
        gst_message_parse_buffering(m, &percent);
        // buffering_ limits this to one state change per crossing: 40, 70, 100 pauses at 40 and
        // plays at 100.
        if (percent < 100 && !buffering_) {
          buffering_ = true;
          gst_element_set_state(pipeline_, GST_STATE_PAUSED);
        } else if (percent >= 100 && buffering_) {
          buffering_ = false;
          gst_element_set_state(pipeline_, GST_STATE_PLAYING);
        }
        break;
      }
      case GST_MESSAGE_ASYNC_DONE:
        seek_done_ = true;
        break;
      default:
        break;
    }
    gst_message_unref(m);
  }
  gst_object_unref(bus);
  // An error stays in force until the next Open clears failed_.
  return !failed_;
}

bool Playbin3::Position(uint64_t* ms) {
  if (!Poll()) return false;
  gint64 ns = 0;
  if (!gst_element_query_position(pipeline_, GST_FORMAT_TIME, &ns) || ns < 0) return false;
  *ms = static_cast<uint64_t>(ns / GST_MSECOND);
  return true;
}

void Playbin3::Close() {
  if (!pipeline_) return;
  // An element must reach NULL before its last reference is dropped.
  gst_element_set_state(pipeline_, GST_STATE_NULL);
  gst_object_unref(pipeline_);
  pipeline_ = nullptr;
}

}  // namespace bench
