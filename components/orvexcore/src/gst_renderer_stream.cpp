#include "gst_renderer_stream.h"

#include <gst/app/gstappsrc.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "gst_renderer_catchup.h"
#include "cenc_decryptor.h"
#include "orvexcore/caps_util.h"
#include "orvexcore/track_util.h"
#include "platform/log.h"

namespace orvex {

namespace {

const char* StreamName(TrackType type) { return track_util::TrackTypeName(type); }

// decodebin would fail on such caps later with a missing-plugin error; asking
// the registry first lets the branch degrade to a discarding sink instead.
bool DecoderAvailable(const GstCaps* caps) {
  const GstStructure* s = gst_caps_get_structure(caps, 0);
  const char* name = gst_structure_get_name(s);
  if (g_str_has_suffix(name, "/x-raw")) return true;
  GList* factories = gst_element_factory_list_get_elements(
      GST_ELEMENT_FACTORY_TYPE_DECODER | GST_ELEMENT_FACTORY_TYPE_PARSER, GST_RANK_MARGINAL);
  GList* usable = gst_element_factory_list_filter(factories, caps, GST_PAD_SINK, FALSE);
  const bool found = usable != nullptr;
  gst_plugin_feature_list_free(usable);
  gst_plugin_feature_list_free(factories);
  return found;
}

GstElement* MakeElement(const char* factory, const char* name = nullptr) {
  GstElement* element = gst_element_factory_make(factory, name);
  if (!element) LOG_ERROR("element %s is not available", factory);
  return element;
}

GstElement* MakeSink(bool real, const char* real_factory) {
  if (real) {
    if (GstElement* sink = gst_element_factory_make(real_factory, nullptr)) return sink;
    LOG_WARN("%s is not available, using fakesink", real_factory);
  }
  GstElement* sink = MakeElement("fakesink");
  if (sink) g_object_set(sink, "sync", TRUE, "enable-last-sample", FALSE, nullptr);
  return sink;
}

// Adds `elements` to `bin` and links them in order. False if one is missing
// or a link fails; added elements stay owned by the bin.
bool AddAndLink(GstBin* bin, std::initializer_list<GstElement*> elements) {
  GstElement* previous = nullptr;
  bool ok = true;
  for (GstElement* element : elements) {
    if (!element) {
      ok = false;
      continue;
    }
    gst_bin_add(bin, element);
    if (ok && previous && !gst_element_link(previous, element)) ok = false;
    previous = element;
  }
  return ok;
}

// Worker threads for a software video decoder of frames this large. Left to
// the decoder (0: one per core), small pictures pay more for waking a
// thread per core on every frame, and for the frames frame-threading holds
// back before the first picture (seek, start), than decoding costs. Up to
// 720p two threads decode several times faster than real time, and each
// thread more holds its own frames (about 10 MB of resident memory for two
// more at 720p) without making start or seek faster.
int DecoderThreadsFor(const Track& track) {
  const int64_t width = std::max(track.width, track.maxwidth);
  const int64_t height = std::max(track.height, track.maxheight);
  if (width <= 0 || height <= 0) return 0;
  const int64_t pixels = width * height;
  if (pixels <= 640 * 360) return 1;
  if (pixels <= 1280 * 720) return 2;
  return 0;
}

void OnDecodebinElementAdded(GstBin*, GstBin*, GstElement* element, gpointer threads) {
  GstElementFactory* factory = gst_element_get_factory(element);
  if (!factory || !gst_element_factory_list_is_type(factory, GST_ELEMENT_FACTORY_TYPE_DECODER))
    return;
  GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(element), "max-threads");
  if (!spec || spec->value_type != G_TYPE_INT) return;
  g_object_set(element, "max-threads", GPOINTER_TO_INT(threads), nullptr);
}

// The caps of `clear` media carried protected, as qtdemux describes them.
GstCaps* ProtectedCaps(const GstCaps* clear) {
  GstCaps* caps = gst_caps_copy(clear);
  GstStructure* s = gst_caps_get_structure(caps, 0);
  gst_structure_set(s, "original-media-type", G_TYPE_STRING, gst_structure_get_name(s), nullptr);
  gst_structure_set_name(s, "application/x-cenc");
  return caps;
}

}  // namespace

std::unique_ptr<GstRendererStream> GstRendererStream::Create(const Track& track,
                                                             const GstRendererSinkConfig& sinks,
                                                             uint64_t max_bytes) {
  std::unique_ptr<GstRendererStream> stream(new GstRendererStream(track, sinks));
  if (!stream->Build(max_bytes)) return nullptr;
  return stream;
}

GstRendererStream::GstRendererStream(const Track& track, const GstRendererSinkConfig& sinks)
    : track_(track), sinks_(sinks) {}

GstRendererStream::~GstRendererStream() {
  if (pending_caps_) gst_caps_unref(pending_caps_);
  if (bin_) {
    gst_element_set_state(bin_, GST_STATE_NULL);
    gst_object_unref(bin_);
  }
}

bool GstRendererStream::Build(uint64_t max_bytes) {
  bin_ = gst_bin_new(StreamName(track_.type));
  gst_object_ref_sink(bin_);

  GstCaps* caps = caps_util::CapsFromTrack(track_);
  if (caps) {
    gchar* text = gst_caps_to_string(caps);
    caps_text_ = text;
    g_free(text);
  }
  supported_ = caps && !gst_caps_is_empty(caps) && DecoderAvailable(caps);

  appsrc_ = MakeElement("appsrc");
  if (!appsrc_) {
    if (caps) gst_caps_unref(caps);
    return false;
  }
  // TIME format and seekable, so a pipeline seek flushes the queue and starts
  // a segment at the target; data for it comes from the feeder afterwards.
  g_object_set(appsrc_, "format", GST_FORMAT_TIME, "stream-type", GST_APP_STREAM_TYPE_SEEKABLE,
               "is-live", FALSE, "block", FALSE, "handle-segment-change", TRUE,
               "max-bytes", static_cast<guint64>(max_bytes),
               "max-time", static_cast<guint64>(kMaxQueuedTimeNs), nullptr);
  pending_caps_ = caps;  // set with the first sample (ApplyCaps_)
  GstAppSrcCallbacks callbacks = {};
  callbacks.seek_data = [](GstAppSrc*, guint64, gpointer) -> gboolean { return TRUE; };
  gst_app_src_set_callbacks(GST_APP_SRC(appsrc_), &callbacks, nullptr, nullptr);

  GstBin* bin = GST_BIN(bin_);
  if (!supported_) {
    LOG_WARN("no decoder for %s track [%s]", StreamName(track_.type), caps_text_.c_str());
    GstElement* sink = MakeElement("fakesink");
    if (sink) g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    return AddAndLink(bin, {appsrc_, sink});
  }

  GstElement* decodebin = MakeElement("decodebin");
  if (!AddAndLink(bin, {appsrc_, decodebin})) return false;
  cenc::FailDecodingAfterDecryptor(decodebin);
  if (track_.type == kTrackTypeVideo) {
    GstPad* decoder_sink = gst_element_get_static_pad(decodebin, "sink");
    if (decoder_sink) {
      catchup::DropUnshownNonReference(decoder_sink);
      gst_object_unref(decoder_sink);
    }
    const int threads = DecoderThreadsFor(track_);
    if (threads > 0)
      g_signal_connect(decodebin, "deep-element-added", G_CALLBACK(&OnDecodebinElementAdded),
                       GINT_TO_POINTER(threads));
  }
  GstElement* head = nullptr;
  if (track_.type == kTrackTypeVideo) {
    head = BuildVideoChain();
  } else {
    head = BuildAudioChain();
  }
  if (!head) return false;
  // The handler gets the head's sink pad, not this object: decodebin's
  // streaming thread may still be leaving the handler when teardown (after
  // the pipeline's NULL state joined it, inside GLib where a race checker
  // cannot see) destroys this stream.
  GstPad* head_sink = gst_element_get_static_pad(head, "sink");
  if (!head_sink) return false;
  g_signal_connect_data(decodebin, "pad-added", G_CALLBACK(&GstRendererStream::OnPadAdded),
                        head_sink, [](gpointer pad, GClosure*) { gst_object_unref(pad); },
                        static_cast<GConnectFlags>(0));
  return true;
}

GstElement* GstRendererStream::BuildVideoChain() {
  GstElement* convert = MakeElement("videoconvert");
  GstElement* sink = MakeSink(sinks_.real_video, "autovideosink");
  bool ok;
  if (sinks_.real_video) {
    flip_ = MakeElement("videoflip");
    GstElement* convert2 = MakeElement("videoconvert");
    ok = AddAndLink(GST_BIN(bin_), {convert, flip_, convert2, sink});
  } else {
    ok = AddAndLink(GST_BIN(bin_), {convert, sink});
  }
  return ok ? convert : nullptr;
}

GstElement* GstRendererStream::BuildAudioChain() {
  GstElement* convert = MakeElement("audioconvert");
  GstElement* resample = MakeElement("audioresample");
  volume_ = MakeElement("volume");
  GstElement* sink = MakeSink(sinks_.real_audio, "autoaudiosink");
  bool ok;
  if (sinks_.real_audio) {
    // Keeps the pitch when the rate changes; fake sinks need no audio at all.
    GstElement* tempo = gst_element_factory_make("scaletempo", nullptr);
    GstElement* convert2 = MakeElement("audioconvert");
    if (tempo) {
      ok = AddAndLink(GST_BIN(bin_), {convert, tempo, convert2, resample, volume_, sink});
    } else {
      ok = AddAndLink(GST_BIN(bin_), {convert, convert2, resample, volume_, sink});
    }
  } else {
    ok = AddAndLink(GST_BIN(bin_), {convert, resample, volume_, sink});
  }
  return ok ? convert : nullptr;
}

void GstRendererStream::OnPadAdded(GstElement*, GstPad* pad, gpointer head_sink) {
  auto* sink_pad = static_cast<GstPad*>(head_sink);
  if (gst_pad_is_linked(sink_pad)) return;
  const GstPadLinkReturn ret = gst_pad_link(pad, sink_pad);
  if (GST_PAD_LINK_FAILED(ret)) {
    LOG_ERROR("cannot link decoder output %s:%s (%d)", GST_DEBUG_PAD_NAME(pad),
              static_cast<int>(ret));
  }
}

GstPad* GstRendererStream::src_pad() const {
  // Owned by the appsrc, which the bin keeps alive as long as this stream.
  GstPad* pad = gst_element_get_static_pad(appsrc_, "src");
  if (pad) gst_object_unref(pad);
  return pad;
}

GstRendererStream::PushResult GstRendererStream::Push(GstBuffer* buffer) {
  GstAppSrc* src = GST_APP_SRC(appsrc_);
  const guint64 max_bytes = gst_app_src_get_max_bytes(src);
  const guint64 max_time = gst_app_src_get_max_time(src);
  if ((max_bytes && gst_app_src_get_current_level_bytes(src) >= max_bytes) ||
      (max_time && gst_app_src_get_current_level_time(src) >= max_time)) {
    gst_buffer_unref(buffer);
    return PushResult::kFull;
  }
  ApplyCaps_(buffer);
  GstFlowReturn ret = GST_FLOW_OK;
  const int64_t start_ms = start_ms_.exchange(-1);
  if (start_ms >= 0) {
    // A sample with a segment: appsrc sends that segment before the buffer,
    // so running time starts at the first timestamp and the position counts
    // from where the stream starts, not from 0.
    GstSegment segment;
    gst_segment_init(&segment, GST_FORMAT_TIME);
    segment.start = segment.time = segment.position =
        static_cast<guint64>(start_ms) * GST_MSECOND;
    GstCaps* caps = gst_app_src_get_caps(src);
    GstSample* sample = gst_sample_new(buffer, caps, &segment, nullptr);
    if (caps) gst_caps_unref(caps);
    gst_buffer_unref(buffer);
    ret = gst_app_src_push_sample(src, sample);
    gst_sample_unref(sample);
  } else {
    ret = gst_app_src_push_buffer(src, buffer);
  }
  if (ret == GST_FLOW_OK) return PushResult::kAccepted;
  return ret == GST_FLOW_FLUSHING ? PushResult::kFlushing : PushResult::kEnded;
}

bool GstRendererStream::UpdateCaps(const Track& track) {
  GstCaps* caps = caps_util::CapsFromTrack(track);
  if (!caps || gst_caps_is_empty(caps)) {
    if (caps) gst_caps_unref(caps);
    return false;
  }
  std::lock_guard<std::mutex> lock(caps_mutex_);
  if (!caps_applied_) {
    if (pending_caps_) gst_caps_unref(pending_caps_);
    pending_caps_ = caps;
    return true;
  }
  if (protected_) {
    GstCaps* wrapped = ProtectedCaps(caps);
    gst_caps_unref(caps);
    caps = wrapped;
  }
  gst_app_src_set_caps(GST_APP_SRC(appsrc_), caps);
  gst_caps_unref(caps);
  return true;
}

void GstRendererStream::ApplyCaps_(GstBuffer* buffer) {
  if (caps_done_.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> lock(caps_mutex_);
  if (caps_applied_) return;
  caps_applied_ = true;
  protected_ = buffer && gst_buffer_get_protection_meta(buffer) != nullptr;
  if (pending_caps_) {
    GstCaps* caps = protected_ ? ProtectedCaps(pending_caps_) : gst_caps_ref(pending_caps_);
    gst_caps_unref(pending_caps_);
    pending_caps_ = nullptr;
    gst_app_src_set_caps(GST_APP_SRC(appsrc_), caps);
    gst_caps_unref(caps);
  }
  // Only once the caps are on the input: a caller that skips the lock
  // queues behind them.
  caps_done_.store(true, std::memory_order_release);
}

void GstRendererStream::EndOfStream() {
  ApplyCaps_(nullptr);  // a stream without samples still tells what it would have been
  gst_app_src_end_of_stream(GST_APP_SRC(appsrc_));
}

uint64_t GstRendererStream::QueuedBytes() const {
  return gst_app_src_get_current_level_bytes(GST_APP_SRC(appsrc_));
}

void GstRendererStream::SetVolume(double volume) {
  if (volume_) g_object_set(volume_, "volume", volume, nullptr);
}

void GstRendererStream::SetMute(bool mute) {
  if (volume_) g_object_set(volume_, "mute", mute ? TRUE : FALSE, nullptr);
}

void GstRendererStream::SetRotation(int degrees) {
  if (!flip_) return;
  // GstVideoFlipMethod: 0 none, 1 clockwise, 2 rotate-180, 3 counterclockwise.
  int method = 0;
  if (degrees == 90) method = 1;
  if (degrees == 180) method = 2;
  if (degrees == 270) method = 3;
  g_object_set(flip_, "method", method, nullptr);
}

}  // namespace orvex
