// Pads, per-stream branches and the delivery of samples.
#include <gst/app/gstappsink.h>

#include <algorithm>
#include <cstring>

#include "dash_pipeline.h"
#include "network_error.h"
#include "orvexcore/caps_util.h"
#include "platform/log.h"

namespace orvex {
namespace internal {
namespace {

// Carries each stream from the demuxer to the registered buffer listener and keeps the per-stream
// state this needs. Pad callbacks build the path in stages: a demuxer pad leads to a queue and a
// parsebin, and each parsebin pad gets an appsink with its own Branch record. From then on
// OnSinkEvent keeps the Branch's stream id, language, caps and flush epoch current, while
// OnNewSample passes each sample to Deliver on the streaming thread. mutex_ guards the branch
// list, stream ids and manifest data; it is released before listeners are called. Two further
// probes collect the manifest text and its HTTP headers.
constexpr const char* kTypeKey = "orvex-track-type";
constexpr const char* kSidecarKey = "orvex-sidecar";

// Only the prefix counts, so a numbered pad such as "audio_01" gives kTrackTypeAudio.
// kTrackTypeMax stands for "no known type".
TrackType TypeOfDemuxPad(const char* name) {
  if (g_str_has_prefix(name, "video")) return kTrackTypeVideo;
  if (g_str_has_prefix(name, "audio")) return kTrackTypeAudio;
  if (g_str_has_prefix(name, "subtitle") || g_str_has_prefix(name, "text"))
    return kTrackTypeSubtitle;
  return kTrackTypeMax;
}

// The division truncates, so 1,999,999 ns gives 1 ms. A buffer with neither timestamp counts as
// position 0, both at the gate and in the position bookkeeping of Deliver.
uint64_t PtsMs(GstBuffer* buffer) {
  if (GST_BUFFER_PTS_IS_VALID(buffer)) return GST_BUFFER_PTS(buffer) / GST_MSECOND;
  if (GST_BUFFER_DTS_IS_VALID(buffer)) return GST_BUFFER_DTS(buffer) / GST_MSECOND;
  return 0;
}

}  // namespace

void DashPipeline::OnDemuxPadAdded(GstElement*, GstPad* pad, gpointer data) {
  auto* self = static_cast<DashPipeline*>(data);
  TrackType type = TypeOfDemuxPad(GST_PAD_NAME(pad));
  LOG_INFO("demuxer pad %s (type %d)", GST_PAD_NAME(pad), type);
  if (type == kTrackTypeMax) return;  // unknown kinds stay unlinked
  self->AddParsebin(pad, type, false);
}

// Takes mutex_ itself, so the caller must not hold it. For a sidecar, sidecar_count_ must already
// include the new file: with a count of 1 the element is named "sidecar-parse-0". The given type
// is a default that OnParsebinPadAdded may replace.
void DashPipeline::AddParsebin(GstPad* src_pad, TrackType type, bool sidecar) {
  GstElement* pipeline = nullptr;
  std::string name;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!pipeline_) return;
    // The extra reference keeps the pipeline alive once the lock is released, even if another
    // thread drops pipeline_ meanwhile. Every way out below has to give it back.
    pipeline = GST_ELEMENT(gst_object_ref(pipeline_));
    if (sidecar) name = "sidecar-parse-" + std::to_string(sidecar_count_ - 1);
  }
  GstElement* parsebin =
      gst_element_factory_make("parsebin", name.empty() ? nullptr : name.c_str());
  if (!parsebin) {
    LOG_ERROR("parsebin is not available");
    gst_object_unref(pipeline);
    return;
  }
  // The signal's user data is only the DashPipeline, so the type and the sidecar flag travel on
  // the element itself for OnParsebinPadAdded to read back.
  g_object_set_data(G_OBJECT(parsebin), kTypeKey, GINT_TO_POINTER(type));
  g_object_set_data(G_OBJECT(parsebin), kSidecarKey, GINT_TO_POINTER(sidecar ? 1 : 0));
  // Connected before any data can reach the element, so that no pad is added unnoticed.
  g_signal_connect(parsebin, "pad-added", G_CALLBACK(OnParsebinPadAdded), this);
  // The bin takes over the floating reference; from here on the pipeline owns the parsebin.
  gst_bin_add(GST_BIN(pipeline), parsebin);
  // An element added to a running pipeline does not follow its state by itself. Without this it
  // would stay in NULL and refuse data.
  gst_element_sync_state_with_parent(parsebin);
  GstPad* sink = gst_element_get_static_pad(parsebin, "sink");
  if (!sidecar) {
    // The demuxer pushes every stream from one thread: a queue per stream
    // keeps a sink that waits (preroll, a full feeder) from starving the
    // others. Time-bounded only; the demuxer interleaves by time.
    GstElement* queue = gst_element_factory_make("queue", nullptr);
    // Zero switches off the buffer and byte limits, which could otherwise fill before the time
    // limit does. Two seconds of media remain as the only bound.
    g_object_set(queue, "max-size-buffers", 0u, "max-size-bytes", 0u, "max-size-time",
                 static_cast<guint64>(2 * GST_SECOND), nullptr);
    gst_bin_add(GST_BIN(pipeline), queue);
    gst_element_sync_state_with_parent(queue);
    GstPad* queue_src = gst_element_get_static_pad(queue, "src");
    // The queue is joined to the parsebin before the demuxer pad is joined to the queue, so the
    // first data already finds its way through.
    gst_pad_link(queue_src, sink);
    gst_object_unref(queue_src);
    gst_object_unref(sink);
    // From here sink means the queue's input, so the link and the unref below serve both the
    // sidecar and the demuxer case.
    sink = gst_element_get_static_pad(queue, "sink");
  }
  GstPadLinkReturn linked = gst_pad_link(src_pad, sink);
  if (linked != GST_PAD_LINK_OK) LOG_ERROR("cannot link %s to parsebin: %d", GST_PAD_NAME(src_pad), linked);
  gst_object_unref(sink);
  gst_object_unref(pipeline);
}

// The callback gets elements at any depth of the pipeline, which is how it reaches the parsers
// that parsebin creates inside itself.
void DashPipeline::OnDeepElementAdded(GstBin*, GstBin*, GstElement* element, gpointer) {
  // Parameter sets in-band before every key frame: representations of one
  // adaptation set carry different SPS/PPS, and a switch must not need new
  // codec data at the renderer.
  GstElementFactory* factory = gst_element_get_factory(element);
  // An element that was not made by a factory gets an empty name, which matches neither parser.
  const char* name = factory ? GST_OBJECT_NAME(factory) : "";
  if (std::strcmp(name, "h264parse") == 0 || std::strcmp(name, "h265parse") == 0)
    g_object_set(element, "config-interval", -1, nullptr);
}

void DashPipeline::OnParsebinPadAdded(GstElement* parsebin, GstPad* pad, gpointer data) {
  auto* self = static_cast<DashPipeline*>(data);
  auto type = static_cast<TrackType>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(parsebin), kTypeKey)));
  bool sidecar = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(parsebin), kSidecarKey)) != 0;
  GstCaps* caps = gst_pad_get_current_caps(pad);
  // A pad has no current caps until a caps event has passed it; the query then tells what it can
  // produce. Both calls return a reference, so one unref below fits either.
  if (!caps) caps = gst_pad_query_caps(pad, nullptr);
  TrackType from_caps = caps_util::TrackTypeFromCaps(caps);
  // The caps outrank the type guessed from the demuxer's pad name, which remains in use only when
  // the caps cannot be classified.
  if (from_caps != kTrackTypeMax) type = from_caps;
  gchar* text = gst_caps_to_string(caps);
  LOG_INFO("elementary stream %s: %s", GST_PAD_NAME(pad), text);
  g_free(text);
  gst_caps_unref(caps);
  self->AddBranch(parsebin, pad, type, sidecar);
}

// Builds the sink end for one parsebin pad and registers its Branch before the elements join the
// pipeline. The returned pointer stays owned by branches_; null means the pipeline is gone or
// stopping. Takes mutex_ itself, so it must be called without it.
DashPipeline::Branch* DashPipeline::AddBranch(GstElement*, GstPad* pad, TrackType type,
                                              bool sidecar) {
  GstElement* appsink = gst_element_factory_make("appsink", nullptr);
  // Samples are pulled on the streaming thread as they come: no clock, no
  // queue beyond one sample, EOS not held back.
  g_object_set(appsink, "sync", FALSE, "max-buffers", 1u, "drop", FALSE, "wait-on-eos", FALSE,
               "enable-last-sample", FALSE, nullptr);
  // H.264/H.265 leave as Annex B with parameter sets before every key frame:
  // representations of one adaptation set carry different SPS/PPS, and a
  // bitrate switch must not need new codec data at the renderer. parsebin's
  // output is already fixed, so a second parser converts.
  GstElement* converter = nullptr;
  GstCaps* caps = gst_pad_query_caps(pad, nullptr);
  const char* name = gst_structure_get_name(gst_caps_get_structure(caps, 0));
  bool h264 = g_strcmp0(name, "video/x-h264") == 0;
  if (h264 || g_strcmp0(name, "video/x-h265") == 0) {
    converter = gst_element_factory_make(h264 ? "h264parse" : "h265parse", nullptr);
    // If the parser element is not available, converter stays null and the stream is linked
    // straight to the appsink in the form parsebin gives it.
    if (converter) {
      g_object_set(converter, "config-interval", -1, nullptr);
      GstCaps* wanted = gst_caps_new_simple(name, "stream-format", G_TYPE_STRING, "byte-stream",
                                            "alignment", G_TYPE_STRING, "au", nullptr);
      // The caps on the sink are what makes the converter convert: negotiation forces its output
      // to start-code format with one access unit per buffer.
      g_object_set(appsink, "caps", wanted, nullptr);
      gst_caps_unref(wanted);
    }
  }
  gst_caps_unref(caps);

  auto branch = std::make_unique<Branch>();
  branch->owner = this;
  branch->type = type;
  branch->sidecar = sidecar;
  branch->appsink = appsink;
  Branch* raw = branch.get();

  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = OnNewSample;
  // The callbacks struct is copied, so the local may go out of scope, but raw is kept as it is:
  // the Branch has to outlive the appsink's use of it.
  gst_app_sink_set_callbacks(GST_APP_SINK(appsink), &callbacks, raw, nullptr);
  GstPad* sink_pad = gst_element_get_static_pad(appsink, "sink");
  // Installed before the pad is linked, so the first stream-start and caps events are seen. Flush
  // events need their own flag, as the downstream event mask does not include them.
  gst_pad_add_probe(sink_pad,
                    static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM |
                                                 GST_PAD_PROBE_TYPE_EVENT_FLUSH),
                    OnSinkEvent, raw, nullptr);

  GstElement* pipeline = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Neither element is in a bin yet, so these unrefs free them. The Branch goes only on return,
    // after the appsink whose callbacks point to it.
    if (!pipeline_ || stopping_) {
      gst_object_unref(sink_pad);
      gst_object_unref(appsink);
      if (converter) gst_object_unref(converter);
      return nullptr;
    }
    pipeline = GST_ELEMENT(gst_object_ref(pipeline_));
    branches_.push_back(std::move(branch));
  }
  // Done with mutex_ released: OnSinkEvent takes it, and events may pass while elements are added
  // and change state. The order is sink, then converter, then the source pad, so that whatever is
  // downstream is ready before data arrives.
  gst_bin_add(GST_BIN(pipeline), appsink);
  gst_element_sync_state_with_parent(appsink);
  GstPad* target = sink_pad;
  if (converter) {
    gst_bin_add(GST_BIN(pipeline), converter);
    if (!gst_element_link(converter, appsink)) LOG_ERROR("cannot link the converting parser");
    gst_element_sync_state_with_parent(converter);
    target = gst_element_get_static_pad(converter, "sink");
  }
  GstPadLinkReturn linked = gst_pad_link(pad, target);
  // When there is no converter, target is sink_pad itself, which is released below; a second unref
  // here would drop a reference not held.
  if (target != sink_pad) gst_object_unref(target);
  if (linked != GST_PAD_LINK_OK) LOG_ERROR("cannot link %s to its sink: %d", GST_PAD_NAME(pad), linked);
  gst_object_unref(sink_pad);
  gst_object_unref(pipeline);
  return raw;
}

// Only watches: every event is passed on unchanged. Apart from flush-start, the handled events
// change the Branch under mutex_, because DescribeLocked reads it from other threads.
GstPadProbeReturn DashPipeline::OnSinkEvent(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto* branch = static_cast<Branch*>(data);
  DashPipeline* self = branch->owner;
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_FLUSH_START:
      // Out of band, on the seeking thread: release a sample held in the gate.
      branch->flush_epoch.fetch_add(1);
      // Woken after the increment, so a waiter that looks again finds the new epoch. In the other
      // order it could see no change and go back to sleep.
      self->gate_.Wake();
      break;
    case GST_EVENT_STREAM_START: {
      const gchar* id = nullptr;
      gst_event_parse_stream_start(event, &id);
      GstStream* stream = nullptr;
      // The id parsed above is borrowed from the event and copied below, whereas the stream, its
      // tag list and the language string are owned here and must be released.
      gst_event_parse_stream(event, &stream);
      std::string language;
      if (stream) {
        GstTagList* tags = gst_stream_get_tags(stream);
        gchar* code = nullptr;
        if (tags && gst_tag_list_get_string(tags, GST_TAG_LANGUAGE_CODE, &code)) {
          language = code;
          g_free(code);
        }
        if (tags) gst_tag_list_unref(tags);
        gst_object_unref(stream);
      }
      std::lock_guard<std::mutex> lock(self->mutex_);
      branch->stream_id = id ? id : "";
      // The first id counts as already announced, so the initial stream raises no change event. If
      // "a" is followed by "b", announced_id stays "a" until AnnounceTrackChange handles a sample
      // of "b".
      if (branch->announced_id.empty()) branch->announced_id = branch->stream_id;
      // A stream without a language tag leaves the earlier language in place.
      if (!language.empty()) branch->language = language;
      branch->eos = false;
      self->cv_.notify_all();
      break;
    }
    case GST_EVENT_CAPS: {
      GstCaps* caps = nullptr;
      gst_event_parse_caps(event, &caps);
      std::lock_guard<std::mutex> lock(self->mutex_);
      // The Branch owns one reference to its caps. The parsed caps belong to the event, so a
      // reference of our own is taken after the old one is released.
      if (branch->caps) gst_caps_unref(branch->caps);
      branch->caps = gst_caps_ref(caps);
      self->cv_.notify_all();
      break;
    }
    case GST_EVENT_EOS: {
      std::lock_guard<std::mutex> lock(self->mutex_);
      branch->eos = true;
      break;
    }
    default:
      break;
  }
  return GST_PAD_PROBE_OK;
}

// The pulled sample is owned here and only lent to Deliver. A null sample means the sink is at EOS
// or shutting down, and nothing is delivered. The return value goes upstream as the sink's flow
// result.
GstFlowReturn DashPipeline::OnNewSample(GstAppSink* appsink, gpointer data) {
  auto* branch = static_cast<Branch*>(data);
  GstSample* sample = gst_app_sink_pull_sample(appsink);
  if (!sample) return GST_FLOW_FLUSHING;
  GstFlowReturn ret = branch->owner->Deliver(branch, sample);
  gst_sample_unref(sample);
  return ret;
}

// May block in the gate on the streaming thread, which holds back the elements upstream. A sample
// that is skipped still returns GST_FLOW_OK, since any other result would end the stream.
GstFlowReturn DashPipeline::Deliver(Branch* branch, GstSample* sample) {
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  if (!buffer || branch->type == kTrackTypeMax) return GST_FLOW_OK;
  const uint64_t pts_ms = PtsMs(buffer);
  // Comes before the sample is handed over, so the listener learns of the new track before it
  // receives the first buffer of it.
  AnnounceTrackChange(branch);

  // Read before waiting: if it is 4 here and a flush raises the counter to 5, the gate can tell
  // that the held sample is from before the flush.
  const uint64_t epoch = branch->flush_epoch.load();
  TrackSource::EventListener* events = listeners_->events.load();
  // mutex_ must not be held across this wait, or OnSinkEvent and the track queries would block as
  // long as the sample does.
  DeliveryGate::Verdict verdict = gate_.Wait(pts_ms, &branch->flush_epoch, epoch, [&](uint64_t at) {
    LOG_INFO("stop position %llu ms reached", static_cast<unsigned long long>(at));
    if (events) events->OnStopSendingBuffer(at);
  });
  // During a stop the flushing result ends the upstream task; otherwise one sample is discarded
  // and the stream goes on.
  if (verdict == DeliveryGate::Verdict::kDrop) return stopping_ ? GST_FLOW_FLUSHING : GST_FLOW_OK;

  {
    // An empty requested_ids_ means no selection was asked for, so nothing is filtered. With "v1"
    // and "a2" requested, a sample from a branch still carrying "a1" ends here.
    std::lock_guard<std::mutex> lock(mutex_);
    // What the demuxer still pushes of a stream we switched away from is
    // not the selected track any more.
    if (!branch->sidecar && !requested_ids_.empty() &&
        std::find(requested_ids_.begin(), requested_ids_.end(), branch->stream_id) ==
            requested_ids_.end())
      return GST_FLOW_OK;
    if (!branch->sidecar) {
      // A negative value means that no position is recorded yet. Sidecar samples are left out, so
      // a subtitle file does not shift the positions of the main streams.
      if (first_pts_ms_ < 0) first_pts_ms_ = static_cast<int64_t>(pts_ms);
      // Video arrives in decoding order, so timestamps can step back: 80 after 120 leaves the
      // value at 120.
      last_pts_ms_ = std::max(last_pts_ms_, static_cast<int64_t>(pts_ms));
    }
  }
  DecoderInputBufferListener* listener = listeners_->buffers.load();
  if (!listener) return GST_FLOW_OK;
  // Elements upstream may keep a reference to the buffer they pushed last, and
  // the feeder holds back any buffer whose media is shared; a shallow copy
  // (same memory, own buffer object) belongs to the input buffer alone.
  DecoderInputBuffer::Ptr input = DecoderInputBuffer::Create(branch->type, gst_buffer_copy(buffer));
  // Subtitles also get a direct pointer to their bytes and a time in milliseconds.
  if (branch->type == kTrackTypeSubtitle) {
    GstMapInfo map;
    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      // System memory stays put while the input buffer holds its reference.
      input->SetRawData(reinterpret_cast<const char*>(map.data), static_cast<uint32_t>(map.size));
      gst_buffer_unmap(buffer, &map);
    }
    input->SetTime(pts_ms);
  }
  listener->OnRecv(std::move(input));
  return GST_FLOW_OK;
}

// Called for each sample, so the usual case ends at the id comparison. A change is held back until
// the branch has caps.
void DashPipeline::AnnounceTrackChange(Branch* branch) {
  if (branch->type != kTrackTypeAudio && branch->type != kTrackTypeVideo) return;
  Track track;
  bool found = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (branch->stream_id == branch->announced_id || !branch->caps) return;
    // Marked before the lookup, so one id is handled once and not again with every following
    // sample.
    branch->announced_id = branch->stream_id;
    for (const auto& described : DescribeLocked()) {
      if (described.stream_id == branch->stream_id) {
        track = described.track;
        found = true;
      }
    }
  }
  if (!found) return;
  // Samples of this stream are arriving, so it is reported as active whatever the selection lists
  // held at that moment.
  track.active = true;
  LOG_INFO("track changed: type %d index %d %s", track.type, track.index, track.mimetype.c_str());
  // The lock is released by now, so a listener may call GetTracks from its handler without
  // deadlock.
  TrackSource::EventListener* events = listeners_->events.load();
  if (!events) return;
  if (branch->type == kTrackTypeAudio)
    events->OnChangeAudioTrack(track);
  else
    events->OnChangeVideoTrack(track);
}

// Gathers the manifest as it passes the pad, as single buffers or buffer lists, and parses it at
// EOS, when the text is complete. The data itself flows on untouched.
GstPadProbeReturn DashPipeline::OnManifestData(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto* self = static_cast<DashPipeline*>(data);
  auto append = [self](GstBuffer* buffer) {
    GstMapInfo map;
    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      self->manifest_text_.append(reinterpret_cast<const char*>(map.data), map.size);
      gst_buffer_unmap(buffer, &map);
    }
  };
  std::lock_guard<std::mutex> lock(self->mutex_);
  // Once one manifest is parsed, whatever passes this pad later is ignored.
  if (self->manifest_done_) return GST_PAD_PROBE_OK;
  if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
    append(GST_PAD_PROBE_INFO_BUFFER(info));
  } else if (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
    GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
    for (guint i = 0; i < gst_buffer_list_length(list); ++i) append(gst_buffer_list_get(list, i));
  } else if ((info->type & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) &&
             GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_EOS) {
    self->manifest_done_ = true;
    self->manifest_ = ManifestInfo::Parse(self->manifest_text_);
    LOG_INFO("manifest: %zu bytes, %s, %s, max video %dx%d, %d video representations",
             self->manifest_text_.size(), self->manifest_.valid ? "well-formed" : "malformed",
             self->manifest_.dynamic ? "dynamic" : "static", self->manifest_.max_width,
             self->manifest_.max_height, self->manifest_.video_representations);
    // Emptied only now, because both the parser and the log line above still need the text.
    self->manifest_text_.clear();
    self->cv_.notify_all();
  }
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn DashPipeline::OnSourceEvent(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto* self = static_cast<DashPipeline*>(data);
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  // The HTTP source element publishes its exchange as a sticky custom event named "http-headers";
  // everything else passes unread.
  if (GST_EVENT_TYPE(event) != GST_EVENT_CUSTOM_DOWNSTREAM_STICKY) return GST_PAD_PROBE_OK;
  const GstStructure* s = gst_event_get_structure(event);
  if (!s || !gst_structure_has_name(s, "http-headers")) return GST_PAD_PROBE_OK;
  // The manifest's HTTP exchange, kept for network error reports.
  const GstStructure* request = nullptr;
  const GstStructure* response = nullptr;
  const GValue* v = gst_structure_get_value(s, "request-headers");
  if (v && GST_VALUE_HOLDS_STRUCTURE(v)) request = gst_value_get_structure(v);
  v = gst_structure_get_value(s, "response-headers");
  if (v && GST_VALUE_HOLDS_STRUCTURE(v)) response = gst_value_get_structure(v);
  guint status = 0;
  // Leaves status at 0 when the field is missing.
  gst_structure_get_uint(s, "http-status-code", &status);
  const char* uri = gst_structure_get_string(s, "uri");
  std::lock_guard<std::mutex> lock(self->mutex_);
  // The event holds the headers but no request line, so one is put together from the uri, or from
  // the configured manifest address if there is none. A later event overwrites what an earlier one
  // stored.
  self->request_headers_ =
      std::string("GET ") + (uri ? uri : self->config_.manifest_url) + " HTTP/1.1\r\n" +
      HeadersToText(request);
  self->response_headers_ = HeadersToText(response);
  self->http_status_ = static_cast<int>(status);
  return GST_PAD_PROBE_OK;
}

}  // namespace internal
}  // namespace orvex
