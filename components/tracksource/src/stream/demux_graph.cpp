#include "stream/demux_graph.h"

#include <atomic>
#include <cstring>
#include <utility>

#include "orvexcore/caps_util.h"
#include "orvexcore/owned_task_pool.h"
#include "orvexcore/track_util.h"

#define ORVEX_LOG_TAG "ORVEX_DEMUX"
#include "platform/log.h"

namespace orvex {
namespace stream {
namespace {

const char* TypeName(TrackType type) { return track_util::TrackTypeName(type); }

GstCaps* PadCaps(GstPad* pad) {
  GstCaps* caps = gst_pad_get_current_caps(pad);
  return caps ? caps : gst_pad_query_caps(pad, nullptr);
}

}  // namespace

struct DemuxGraph::Shared : std::enable_shared_from_this<DemuxGraph::Shared> {
  Shared(TrackType type, std::function<void()> wake) : type(type), wake(std::move(wake)) {}
  ~Shared() { gst_object_unref(task_pool); }

  // Records the first error and wakes the output thread, unless the graph
  // is gone (its owner may be too).
  void SetError(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!alive || has_error.load()) return;
    error = line;
    has_error.store(true);
    LOG_ERROR("%s demux: %s", TypeName(type), line.c_str());
    if (wake) wake();
  }

  const TrackType type;
  // Runs the pipeline's tasks on threads the graph joins (see Adopt below).
  GstTaskPool* const task_pool = owned_task_pool::New();
  std::mutex mutex;
  bool alive = true;  // false once the DemuxGraph is destroyed
  bool shut_down = false;
  std::function<void()> wake;
  std::string error;
  std::atomic<bool> has_error{false};
  std::atomic<Timing> timing{Timing::kStreamTime};
  // Set by Build() before any callback can come; read under `mutex` like
  // the rest.
  GstElement* pipeline = nullptr;
  GstElement* appsink = nullptr;
  GstPad* linked_pad = nullptr;  // the parsebin pad feeding the appsink (not owned)
  GstElement* converter = nullptr;
  bool wanted_seen = false;
};

namespace {

// GLib hands a callback's user data to the streaming and pool threads under
// its own locks, which ThreadSanitizer cannot see (GLib is not instrumented).
// References are made, read and freed under this lock, so the hand-off of a
// reference, and of everything written to its Shared before, is ordered by a
// lock the tools see too. Held only for a pointer copy.
std::mutex& RefMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

gpointer DemuxGraph::NewRef(const SharedRef& shared) {
  std::lock_guard<std::mutex> lock(RefMutex());
  return new SharedRef(shared);
}

void DemuxGraph::FreeRef(gpointer data, GClosure*) { FreeRefNotify(data); }

void DemuxGraph::FreeRefNotify(gpointer data) {
  SharedRef last;  // released after the lock: it may be the last reference
  std::lock_guard<std::mutex> lock(RefMutex());
  SharedRef* ref = static_cast<SharedRef*>(data);
  last = std::move(*ref);
  delete ref;
}

DemuxGraph::SharedRef DemuxGraph::Of(gpointer data) {
  std::lock_guard<std::mutex> lock(RefMutex());
  return *static_cast<SharedRef*>(data);
}

DemuxGraph::DemuxGraph(TrackType type, size_t max_input_bytes, std::function<void()> wake)
    : max_input_bytes_(max_input_bytes),
      shared_(std::make_shared<Shared>(type, std::move(wake))) {}

DemuxGraph::~DemuxGraph() {
  Shutdown();
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->alive = false;
    shared_->wake = nullptr;
  }
  if (!pipeline_) return;
  // An element a pad-added handler was still adding while the pipeline went
  // to NULL may have come up again; nothing may be disposed while running.
  GstIterator* it = gst_bin_iterate_recurse(GST_BIN(pipeline_));
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    gst_element_set_state(GST_ELEMENT(g_value_get_object(&item)), GST_STATE_NULL);
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  // Nothing runs any more: no streaming thread outlives the graph.
  owned_task_pool::JoinAll(shared_->task_pool);
  GstBus* bus = gst_element_get_bus(pipeline_);
  gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
  gst_object_unref(bus);
  gst_object_unref(pipeline_);
}

bool DemuxGraph::Build() {
  pipeline_ = gst_pipeline_new(nullptr);
  appsrc_ = gst_element_factory_make("appsrc", nullptr);
  GstElement* parsebin = gst_element_factory_make("parsebin", nullptr);
  appsink_ = gst_element_factory_make("appsink", nullptr);
  if (!pipeline_ || !appsrc_ || !parsebin || !appsink_) {
    for (GstElement* e : {appsrc_, parsebin, appsink_})
      if (e) gst_object_unref(gst_object_ref_sink(e));
    appsrc_ = appsink_ = nullptr;
    shared_->SetError("appsrc, parsebin or appsink is not available");
    return false;
  }
  // Bytes as they come, not seekable; block=true makes Push wait while the
  // queue is full, so back-pressure reaches the download loop.
  g_object_set(appsrc_, "stream-type", GST_APP_STREAM_TYPE_STREAM, "format", GST_FORMAT_BYTES,
               "block", TRUE, "max-bytes", static_cast<guint64>(max_input_bytes_),
               "emit-signals", FALSE, nullptr);
  // Pulled by our output thread: no clock, few buffers so a slow consumer
  // stops the demuxer and then the input. No preroll (async=FALSE): the
  // pipeline reaches PLAYING at once, and GstBin never finishes a state
  // change on GLib's shared pool, whose threads outlive the graph.
  g_object_set(appsink_, "sync", FALSE, "async", FALSE, "max-buffers", 2u, "drop", FALSE,
               "emit-signals", FALSE, "wait-on-eos", FALSE, "enable-last-sample", FALSE, nullptr);
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->pipeline = pipeline_;
    shared_->appsink = appsink_;
  }
  g_signal_connect_data(parsebin, "pad-added", G_CALLBACK(OnPadAdded), NewRef(shared_), FreeRef,
                        GConnectFlags(0));
  g_signal_connect_data(parsebin, "pad-removed", G_CALLBACK(OnPadRemoved), NewRef(shared_),
                        FreeRef, GConnectFlags(0));
  g_signal_connect_data(parsebin, "no-more-pads", G_CALLBACK(OnNoMorePads), NewRef(shared_),
                        FreeRef, GConnectFlags(0));
  g_signal_connect_data(pipeline_, "deep-element-added", G_CALLBACK(OnDeepElementAdded),
                        NewRef(shared_), FreeRef, GConnectFlags(0));
  // Protected samples leave as they are, with their protection metadata:
  // the renderer decrypts them with the key session it was given.
  g_signal_connect(parsebin, "autoplug-continue",
                   G_CALLBACK(+[](GstElement*, GstPad*, GstCaps* caps, gpointer) -> gboolean {
                     return !gst_caps_is_empty(caps) &&
                            !gst_structure_has_name(gst_caps_get_structure(caps, 0),
                                                    "application/x-cenc");
                   }),
                   nullptr);
  gst_bin_add_many(GST_BIN(pipeline_), appsrc_, parsebin, appsink_, nullptr);
  GstBus* bus = gst_element_get_bus(pipeline_);
  gst_bus_set_sync_handler(bus, OnBusMessage, NewRef(shared_), FreeRefNotify);
  gst_object_unref(bus);
  if (!gst_element_link(appsrc_, parsebin)) {
    shared_->SetError("cannot link appsrc to parsebin");
    return false;
  }
  if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    shared_->SetError("the demux pipeline does not start");
    return false;
  }
  return true;
}

void DemuxGraph::Shutdown() {
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    if (shared_->shut_down) return;
    shared_->shut_down = true;
  }
  if (pipeline_) gst_element_set_state(pipeline_, GST_STATE_NULL);
}

GstFlowReturn DemuxGraph::Push(GstBuffer* buffer) {
  if (!appsrc_) {
    gst_buffer_unref(buffer);
    return GST_FLOW_ERROR;
  }
  return gst_app_src_push_buffer(GST_APP_SRC(appsrc_), buffer);
}

void DemuxGraph::EndOfStream() {
  if (appsrc_) gst_app_src_end_of_stream(GST_APP_SRC(appsrc_));
}

GstSample* DemuxGraph::TryPull(GstClockTime timeout) {
  return appsink_ ? gst_app_sink_try_pull_sample(GST_APP_SINK(appsink_), timeout) : nullptr;
}

GstBuffer* DemuxGraph::ProtectionInitData() {
  if (!appsink_) return nullptr;
  GstPad* pad = gst_element_get_static_pad(appsink_, "sink");
  if (!pad) return nullptr;
  GstBuffer* all = nullptr;
  for (guint i = 0;; ++i) {
    GstEvent* event = gst_pad_get_sticky_event(pad, GST_EVENT_PROTECTION, i);
    if (!event) break;
    const gchar* system = nullptr;
    GstBuffer* data = nullptr;
    const gchar* origin = nullptr;
    gst_event_parse_protection(event, &system, &data, &origin);
    if (data && origin && g_str_has_prefix(origin, "isobmff/"))
      all = all ? gst_buffer_append(all, gst_buffer_ref(data)) : gst_buffer_ref(data);
    gst_event_unref(event);
  }
  gst_object_unref(pad);
  return all;
}

bool DemuxGraph::IsEos() { return appsink_ && gst_app_sink_is_eos(GST_APP_SINK(appsink_)); }

uint64_t DemuxGraph::QueuedBytes() {
  return appsrc_ ? gst_app_src_get_current_level_bytes(GST_APP_SRC(appsrc_)) : 0;
}

bool DemuxGraph::HasError() const { return shared_->has_error.load(); }

DemuxGraph::Timing DemuxGraph::SampleTiming() const { return shared_->timing.load(); }

std::string DemuxGraph::Error() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->error;
}

void DemuxGraph::OnPadAdded(GstElement*, GstPad* pad, gpointer data) {
  const SharedRef shared = Of(data);
  if (!LinkToSink(*shared, pad)) LinkToFakesink(*shared, pad);
}

bool DemuxGraph::LinkToSink(Shared& shared, GstPad* pad) {
  const TrackType type = shared.type;
  GstCaps* caps = PadCaps(pad);
  const bool wanted = caps_util::TrackTypeFromCaps(caps) == type;
  std::string name =
      caps && !gst_caps_is_empty(caps) ? gst_structure_get_name(gst_caps_get_structure(caps, 0)) : "";
  gchar* text = caps ? gst_caps_to_string(caps) : nullptr;
  LOG_INFO("%s demux: stream %s %s", TypeName(type), text ? text : "(no caps)",
           wanted ? "" : "(not wanted)");
  g_free(text);
  if (caps) gst_caps_unref(caps);
  if (!wanted) return false;

  GstElement* old_converter = nullptr;
  GstElement* pipeline = nullptr;
  GstElement* appsink = nullptr;
  {
    std::lock_guard<std::mutex> lock(shared.mutex);
    pipeline = shared.pipeline;
    appsink = shared.appsink;
    shared.wanted_seen = true;
    if (shared.shut_down) return false;
    if (shared.linked_pad) {
      LOG_WARN("%s demux: a second %s stream is ignored", TypeName(type), TypeName(type));
      return false;
    }
    shared.linked_pad = pad;
    old_converter = std::exchange(shared.converter, nullptr);
  }
  if (old_converter) {
    // The previous stream's parser (its pad is gone): make room for the new one.
    gst_element_set_state(old_converter, GST_STATE_NULL);
    gst_bin_remove(GST_BIN(pipeline), old_converter);
  }
  // H.264/H.265 leave as Annex B with parameter sets before every key frame:
  // representations of one adaptation set carry different SPS/PPS, and a
  // bitrate switch must not need new codec data at the renderer. parsebin's
  // output format is already fixed, so a second parser converts.
  const bool h264 = name == "video/x-h264";
  GstElement* converter = nullptr;
  if (h264 || name == "video/x-h265") {
    converter = gst_element_factory_make(h264 ? "h264parse" : "h265parse", nullptr);
    if (!converter) {
      shared.SetError(std::string(h264 ? "h264parse" : "h265parse") + " is not available");
      return true;
    }
    g_object_set(converter, "config-interval", -1, nullptr);
    GstCaps* wanted_caps = gst_caps_new_simple(name.c_str(), "stream-format", G_TYPE_STRING,
                                               "byte-stream", "alignment", G_TYPE_STRING, "au",
                                               nullptr);
    g_object_set(appsink, "caps", wanted_caps, nullptr);
    gst_caps_unref(wanted_caps);
    gst_bin_add(GST_BIN(pipeline), converter);
    if (!gst_element_link(converter, appsink)) shared.SetError("cannot link the converting parser");
    gst_element_sync_state_with_parent(converter);
  } else {
    g_object_set(appsink, "caps", nullptr, nullptr);
  }
  GstPad* target = gst_element_get_static_pad(converter ? converter : appsink, "sink");
  GstPadLinkReturn linked = gst_pad_link(pad, target);
  gst_object_unref(target);
  if (linked != GST_PAD_LINK_OK)
    shared.SetError("cannot link " + name + " to its sink (" + std::to_string(linked) + ")");
  std::lock_guard<std::mutex> lock(shared.mutex);
  shared.converter = converter;
  return true;
}

void DemuxGraph::LinkToFakesink(Shared& shared, GstPad* pad) {
  // Unlinked pads would make the demuxer stop with not-linked.
  GstElement* pipeline = nullptr;
  bool alive = false;
  {
    std::lock_guard<std::mutex> lock(shared.mutex);
    pipeline = shared.pipeline;
    alive = shared.alive;
  }
  GstElement* sink = gst_element_factory_make("fakesink", nullptr);
  if (!sink) return;
  g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
  gst_bin_add(GST_BIN(pipeline), sink);
  gst_element_sync_state_with_parent(sink);
  GstPad* target = gst_element_get_static_pad(sink, "sink");
  // parsebin does not always signal no-more-pads; the end of data that
  // never had a stream of our type is an error, not a silent EOS.
  if (alive)
    gst_pad_add_probe(target, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, OnUnwantedEvent,
                      NewRef(shared.shared_from_this()), FreeRefNotify);
  gst_pad_link(pad, target);
  gst_object_unref(target);
}

GstPadProbeReturn DemuxGraph::OnUnwantedEvent(GstPad*, GstPadProbeInfo* info, gpointer data) {
  if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_EOS) OnNoMorePads(nullptr, data);
  return GST_PAD_PROBE_OK;
}

void DemuxGraph::OnPadRemoved(GstElement*, GstPad* pad, gpointer data) {
  const SharedRef shared = Of(data);
  std::lock_guard<std::mutex> lock(shared->mutex);
  if (shared->linked_pad == pad) shared->linked_pad = nullptr;
}

void DemuxGraph::OnNoMorePads(GstElement*, gpointer data) {
  const SharedRef ref = Of(data);
  Shared& shared = *ref;
  bool missing = false;
  {
    std::lock_guard<std::mutex> lock(shared.mutex);
    missing = !shared.wanted_seen && !shared.shut_down;
  }
  if (missing) shared.SetError(std::string("no ") + TypeName(shared.type) + " stream in the data");
}

void DemuxGraph::OnDeepElementAdded(GstBin*, GstBin*, GstElement* element, gpointer data) {
  // parsebin's own parsers too: parameter sets before every key frame.
  GstElementFactory* factory = gst_element_get_factory(element);
  const char* name = factory ? GST_OBJECT_NAME(factory) : "";
  if (std::strcmp(name, "h264parse") == 0 || std::strcmp(name, "h265parse") == 0)
    g_object_set(element, "config-interval", -1, nullptr);
  if (std::strcmp(name, "tsdemux") == 0) Of(data)->timing.store(Timing::kSelfTimed);
  if (std::strcmp(name, "matroskademux") == 0) Of(data)->timing.store(Timing::kBufferTime);
}

GstBusSyncReply DemuxGraph::OnBusMessage(GstBus*, GstMessage* message, gpointer data) {
  const SharedRef ref = Of(data);
  Shared& shared = *ref;
  // A new task's thread comes from our pool, not GLib's shared one, which
  // would keep it for seconds after the graph is gone.
  owned_task_pool::Adopt(message, shared.task_pool);
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR ||
      GST_MESSAGE_TYPE(message) == GST_MESSAGE_WARNING) {
    GError* error = nullptr;
    gchar* debug = nullptr;
    const bool is_error = GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR;
    if (is_error)
      gst_message_parse_error(message, &error, &debug);
    else
      gst_message_parse_warning(message, &error, &debug);
    std::string line = std::string(GST_OBJECT_NAME(GST_MESSAGE_SRC(message))) + ": " +
                       (error ? error->message : "unknown error");
    if (is_error) {
      shared.SetError(line);
    } else {
      LOG_WARN("%s demux: %s (%s)", TypeName(shared.type), line.c_str(), debug ? debug : "");
    }
    if (error) g_error_free(error);
    g_free(debug);
  }
  // Nobody pops this bus: everything of interest was handled right here. A
  // sync handler that drops a message owns it (messages hold references to
  // their elements: a dropped one not released keeps the whole pipeline).
  gst_message_unref(message);
  return GST_BUS_DROP;
}

}  // namespace stream
}  // namespace orvex
