// Pipeline construction, state changes, the bus thread and error reports.
#include "dash_pipeline.h"

#include <algorithm>
#include <chrono>

#include "network_error.h"
#include "platform/log.h"

namespace orvex {
namespace internal {
namespace {

// Builds a GStreamer DASH pipeline, drives its state and turns its bus messages into listener
// calls. Prepare() builds it, sets it to PAUSED and sleeps on cv_ until the collection, the
// confirmed selection and the caps of the selected streams are in; Start() then moves it to
// PLAYING. Fatal errors go through ReportError(), whose failed_ flag ends that wait early. Data
// shared between threads sits under mutex_, while state_mutex_ keeps state changes apart from
// teardown. Stop() raises stopping_ first, so that waits and the bus loop end, and then TearDown()
// releases the pipeline.
constexpr int kSeekTimeoutMs = 10000;
// Media the source must hold before a buffering episode ends.
constexpr int64_t kBufferingTargetMs = 2000;
constexpr GstClockTime kBusTick = 100 * GST_MSECOND;

// Looks the property up in the object's class, because which source element is made depends on the
// URI; setting an unknown property would only log a GObject warning.
bool HasProperty(gpointer object, const char* name) {
  return g_object_class_find_property(G_OBJECT_GET_CLASS(object), name) != nullptr;
}

}  // namespace

DashPipeline::DashPipeline(Listeners* listeners) : listeners_(listeners) {}

DashPipeline::~DashPipeline() { Stop(); }

// Runs on the caller's thread and leaves the pipeline in its initial state. The members are filled
// in only once linking has worked, so a failure before that leaves pipeline_ null and Start()
// refuses. Each failure is reported here, before returning false.
bool DashPipeline::Build(const Config& config) {
  GError* error = nullptr;
  GstElement* src =
      gst_element_make_from_uri(GST_URI_SRC, config.manifest_url.c_str(), "manifest-src", &error);
  if (!src) {
    LOG_ERROR("no source element for [%s]: %s", config.manifest_url.c_str(),
              error ? error->message : "unknown");
    if (error) g_error_free(error);
    ReportError(ErrorType::kInvalidUri, nullptr);
    return false;
  }
  GstElement* demux = gst_element_factory_make("dashdemux2", "demux");
  if (!demux) {
    LOG_ERROR("dashdemux2 is not available");
    gst_object_unref(src);
    ReportError(ErrorType::kNotSupportedFormat, nullptr);
    return false;
  }
  // Bound every wait on the network so Prepare() cannot hang on a dead server.
  if (HasProperty(src, "timeout")) g_object_set(src, "timeout", 10u, nullptr);
  if (HasProperty(src, "retries")) g_object_set(src, "retries", 1, nullptr);
  // A cap of 0 is not passed on, so the demuxer keeps its own default; the same holds for the
  // three settings that follow.
  if (config.max_width > 0) g_object_set(demux, "max-video-width", config.max_width, nullptr);
  if (config.max_height > 0) g_object_set(demux, "max-video-height", config.max_height, nullptr);
  if (config.max_bandwidth > 0)
    g_object_set(demux, "max-bitrate", static_cast<guint>(config.max_bandwidth), nullptr);
  if (config.buffer_time_ns > 0)
    g_object_set(demux, "max-buffering-time", static_cast<guint64>(config.buffer_time_ns), nullptr);

  GstElement* pipeline = gst_pipeline_new("dash-source");
  GST_OBJECT_FLAG_SET(pipeline, GST_BIN_FLAG_STREAMS_AWARE);
  // The bin takes ownership of both elements, so from here on dropping the pipeline is enough to
  // free them, as the link failure below does.
  gst_bin_add_many(GST_BIN(pipeline), src, demux, nullptr);
  if (!gst_element_link(src, demux)) {
    LOG_ERROR("cannot link the manifest source to the demuxer");
    gst_object_unref(pipeline);
    ReportError(ErrorType::kNotSupportedFormat, nullptr);
    return false;
  }
  GstPad* src_pad = gst_element_get_static_pad(src, "src");
  // The probes and signal handlers get a raw `this`. That holds because the destructor runs
  // Stop(), which brings the pipeline to NULL before the object goes away.
  gst_pad_add_probe(src_pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, OnSourceEvent, this, nullptr);
  gst_object_unref(src_pad);
  GstPad* demux_sink = gst_element_get_static_pad(demux, "sink");
  gst_pad_add_probe(demux_sink,
                    static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER |
                                                 GST_PAD_PROBE_TYPE_BUFFER_LIST |
                                                 GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                    OnManifestData, this, nullptr);
  gst_object_unref(demux_sink);
  g_signal_connect(demux, "pad-added", G_CALLBACK(OnDemuxPadAdded), this);
  g_signal_connect(pipeline, "deep-element-added", G_CALLBACK(OnDeepElementAdded), this);

  GstBus* bus = gst_element_get_bus(pipeline);
  // Installed before any state change, so the handler is in place for the first collection the
  // demuxer posts.
  gst_bus_set_sync_handler(bus, OnBusSync, this, nullptr);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    config_ = config;
    pipeline_ = pipeline;
    demux_ = demux;
    // The thread starts while mutex_ is held, and BusLoop() takes mutex_ before reading pipeline_,
    // so it cannot see the members half set. The lambda drops the bus reference taken above;
    // BusLoop() takes one of its own.
    bus_future_ = std::async(std::launch::async, [this, bus] {
      BusLoop();
      gst_object_unref(bus);
    });
  }
  // Must come after the block above: AddSidecar() locks mutex_ itself and needs pipeline_ to be
  // set. Its result is ignored, so a subtitle that cannot be opened does not fail the build.
  for (const auto& uri : config.sidecar_uris) AddSidecar(uri);
  return true;
}

bool DashPipeline::Prepare(const Config& config) {
  LOG_INFO("prepare [%s] start %llu ms", config.manifest_url.c_str(),
           static_cast<unsigned long long>(config.start_ms));
  if (stopping_ || !Build(config)) return false;
  {
    std::lock_guard<std::mutex> state_lock(state_mutex_);
    // Stop() may have run while Build() was working. Checking under state_mutex_ means the
    // pipeline is not set to PAUSED after a teardown.
    if (torn_down_ || stopping_) return false;
    // A refusal is only logged; the wait below decides the outcome, through failed_ or the
    // timeout.
    if (gst_element_set_state(pipeline_, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) {
      LOG_ERROR("pipeline refused to pause");
    }
  }
  std::unique_lock<std::mutex> lock(mutex_);
  if (!WaitFor(lock, config.prepare_timeout_ms, &DashPipeline::StreamsKnownLocked)) {
    // Read while the lock is still held. A failure has already been reported and a stop is not an
    // error, so only a plain timeout is reported here. The lock is then released because
    // ReportError() takes mutex_ again.
    bool timed_out = !failed_ && !stopping_;
    lock.unlock();
    if (timed_out) {
      LOG_ERROR("streams not known after %d ms", config.prepare_timeout_ms);
      NetworkErrorReport report;
      report.transport_error = "timeout";
      report.engine_error = "streams not known in time";
      std::string text = report.ToText();
      ReportError(ErrorType::kNetworkError, &text);
    }
    return false;
  }
  lock.unlock();
  // The start position is reached by a normal seek once the streams are known. prepared_ is still
  // false, so the ASYNC_DONE handler ends this wait without calling OnSeekDone().
  if (config.start_ms > 0) {
    if (!SeekInternal(config.start_ms)) return false;
    lock.lock();
    if (!WaitFor(lock, kSeekTimeoutMs, &DashPipeline::SeekDoneLocked)) {
      LOG_ERROR("start position %llu ms not reached",
                static_cast<unsigned long long>(config.start_ms));
      return false;
    }
    lock.unlock();
  }
  lock.lock();
  prepared_ = true;
  LOG_INFO("prepared: %zu branches", branches_.size());
  return true;
}

// Sleeps on cv_ until `ready` holds, the pipeline fails, Stop() is called or the time runs out.
// The caller must hold `lock` on mutex_, and holds it again on return. The condition is tested
// once more at the end, so a failure or stop wins even if `ready` is true as well.
bool DashPipeline::WaitFor(std::unique_lock<std::mutex>& lock, int timeout_ms,
                           bool (DashPipeline::*ready)() const) {
  cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
               [&] { return failed_ || stopping_ || (this->*ready)(); });
  return !failed_ && !stopping_ && (this->*ready)();
}

// Needs mutex_. Each selected id must have a manifest branch with caps: with ids v1 and a1, a
// branch for v1 alone gives false. An empty selection is refused first, since the loop would
// otherwise pass it.
bool DashPipeline::StreamsKnownLocked() const {
  if (!collection_ || selected_ids_.empty()) return false;
  for (const auto& id : selected_ids_) {
    bool known = false;
    for (const auto& b : branches_)
      if (!b->sidecar && b->stream_id == id && b->caps) known = true;
    if (!known) return false;
  }
  return true;
}

bool DashPipeline::SeekDoneLocked() const { return !seek_pending_; }

bool DashPipeline::IsPrepared() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return prepared_;
}

bool DashPipeline::Start() {
  std::lock_guard<std::mutex> state_lock(state_mutex_);
  if (torn_down_ || !pipeline_) {
    LOG_ERROR("Start refused: pipeline not prepared");
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set before the change to PLAYING, because UpdateBuffering() ignores messages as long as
    // started_ is false.
    started_ = true;
  }
  return gst_element_set_state(pipeline_, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
}

void DashPipeline::Stop() {
  // The order matters: the flag goes up first, so whoever the gate or cv_ wakes finds it set.
  stopping_ = true;
  gate_.Stop();
  {
    // stopping_ is changed without mutex_, so the lock is needed around the notify: a waiter that
    // has just tested the flag is then already asleep, and the wake-up is not lost.
    std::lock_guard<std::mutex> lock(mutex_);
    cv_.notify_all();
  }
  TearDown();
}

void DashPipeline::TearDown() {
  std::lock_guard<std::mutex> state_lock(state_mutex_);
  // A second caller waits on state_mutex_ until the first teardown has finished, then returns
  // here. This lets the destructor call Stop() again after an explicit one.
  if (torn_down_) return;
  torn_down_ = true;
  GstElement* pipeline = nullptr;
  std::future<void> bus_future;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pipeline = pipeline_;
    // Moved out so the wait below runs without mutex_, which the bus thread may need to finish its
    // current message. The future is not valid if no pipeline was built.
    bus_future = std::move(bus_future_);
  }
  // NULL outside mutex_: streaming threads may need it to finish a callback.
  if (pipeline) gst_element_set_state(pipeline, GST_STATE_NULL);
  if (bus_future.valid()) bus_future.wait();
  std::vector<std::unique_ptr<Branch>> branches;
  GstStreamCollection* collection = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The branches move to a local that lives until the function returns, so they outlast the
    // pipeline whose appsink callbacks point at them.
    branches = std::move(branches_);
    branches_.clear();
    collection = collection_;
    collection_ = nullptr;
    pipeline_ = nullptr;
    demux_ = nullptr;
  }
  if (pipeline) {
    GstBus* bus = gst_element_get_bus(pipeline);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    gst_object_unref(pipeline);
  }
  if (collection) gst_object_unref(collection);
}

GstBusSyncReply DashPipeline::OnBusSync(GstBus*, GstMessage* message, gpointer data) {
  // The demuxer takes a stream selection best while it posts its collection,
  // before any output exists; later selections wait for queued data.
  auto* self = static_cast<DashPipeline*>(data);
  // Runs on the thread that posts the message, not on the bus thread. The message is passed on
  // afterwards, so HandleMessage() also sees the collection and stores it.
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_STREAM_COLLECTION && self->FromDemuxer(message)) {
    GstStreamCollection* collection = nullptr;
    gst_message_parse_stream_collection(message, &collection);
    if (collection) {
      self->ApplyPreferredSelection(collection);
      gst_object_unref(collection);
    }
  }
  return GST_BUS_PASS;
}

bool DashPipeline::FromDemuxer(GstMessage* message) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return demux_ && GST_MESSAGE_SRC(message) == GST_OBJECT(demux_);
}

// Pops messages until stopping_ is set. The 100 ms limit on each pop bounds how long TearDown()
// waits for an idle loop, and gives UpdateBuffering() a regular tick.
void DashPipeline::BusLoop() {
  GstBus* bus = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    bus = gst_element_get_bus(pipeline_);
  }
  while (!stopping_) {
    GstMessage* message = gst_bus_timed_pop(bus, kBusTick);
    if (!message) {
      UpdateBuffering(-1);
      continue;
    }
    HandleMessage(message);
    gst_message_unref(message);
  }
  gst_object_unref(bus);
}

void DashPipeline::HandleMessage(GstMessage* message) {
  TrackSource::EventListener* listener = listeners_->events.load();
  switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR:
      HandleError(message);
      break;
    case GST_MESSAGE_WARNING: {
      GError* error = nullptr;
      gchar* debug = nullptr;
      gst_message_parse_warning(message, &error, &debug);
      LOG_WARN("%s: %s (%s)", GST_OBJECT_NAME(GST_MESSAGE_SRC(message)), error->message,
               debug ? debug : "");
      g_error_free(error);
      g_free(debug);
      break;
    }
    case GST_MESSAGE_EOS: {
      bool report = false;
      {
        // The flag is tested and set under the lock but the listener is called after it, since a
        // listener may call back into methods that lock mutex_. SeekInternal() clears the flag, so
        // the end can be reported again after a seek.
        std::lock_guard<std::mutex> lock(mutex_);
        report = !eos_reported_;
        eos_reported_ = true;
      }
      LOG_INFO("end of all streams");
      if (report && listener) listener->OnEos();
      break;
    }
    case GST_MESSAGE_STREAM_COLLECTION: {
      // parsebin posts collections of its own; only the demuxer's lists tracks.
      if (!FromDemuxer(message)) break;
      GstStreamCollection* collection = nullptr;
      gst_message_parse_stream_collection(message, &collection);
      std::lock_guard<std::mutex> lock(mutex_);
      if (collection_) gst_object_unref(collection_);
      // Parsing returned a reference of our own, which collection_ now owns; the previous one was
      // released just above.
      collection_ = collection;
      cv_.notify_all();
      break;
    }
    case GST_MESSAGE_STREAMS_SELECTED: {
      if (!FromDemuxer(message)) break;
      std::vector<std::string> ids;
      guint n = gst_message_streams_selected_get_size(message);
      for (guint i = 0; i < n; ++i) {
        GstStream* stream = gst_message_streams_selected_get_stream(message, i);
        if (!stream) continue;
        ids.emplace_back(gst_stream_get_stream_id(stream));
        gst_object_unref(stream);
      }
      std::lock_guard<std::mutex> lock(mutex_);
      selected_ids_ = ids;
      cv_.notify_all();
      break;
    }
    case GST_MESSAGE_BUFFERING: {
      gint percent = 0;
      gst_message_parse_buffering(message, &percent);
      UpdateBuffering(percent);
      break;
    }
    case GST_MESSAGE_ASYNC_DONE: {
      bool report = false;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Child elements and preroll can lead here too, so only a message from the pipeline itself
        // counts, and only while a seek is pending. The break leaves the whole switch.
        if (GST_MESSAGE_SRC(message) != GST_OBJECT(pipeline_) || !seek_pending_) break;
        uint32_t seqnum = gst_message_get_seqnum(message);
        // A different seqnum is logged but still completes the seek.
        if (seqnum != seek_seqnum_) LOG_DEBUG("async-done seqnum %u, seek %u", seqnum, seek_seqnum_);
        seek_pending_ = false;
        report = prepared_;
        cv_.notify_all();
      }
      if (report) {
        LOG_INFO("seek done");
        if (listener) listener->OnSeekDone();
      }
      break;
    }
    default:
      break;
  }
}

void DashPipeline::UpdateBuffering(int demux_percent) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Before Start the pipeline is only prerolling; that is not buffering.
    if (!started_ || failed_ || (!buffering_ && demux_percent < 0)) return;
  }
  // Read before mutex_ is taken again, because these getters lock it themselves.
  const int64_t level_ms = static_cast<int64_t>(GetBufferedNs() / GST_MSECOND);
  int64_t duration_ms = -1;
  bool live = GetManifest().dynamic;
  if (!live) GetDuration(&duration_ms);
  int percent = 0;
  TrackSource::EventListener* listener = listeners_->events.load();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Side-loaded subtitles are left out, and with no branches at all nothing counts as ended.
    bool all_eos = !branches_.empty();
    for (const auto& b : branches_)
      if (!b->sidecar && !b->eos) all_eos = false;
    // Near the end there is less left than the target: what is left counts.
    int64_t target = kBufferingTargetMs;
    // With a duration of 60000 ms and the last sample at 59000 ms, 900 ms remain after the 100 ms
    // margin, so 450 ms held gives 50 percent. At 59950 ms the target is 0, which counts as 100
    // and avoids dividing by zero.
    if (duration_ms >= 0 && last_pts_ms_ >= 0)
      target = std::min(target, std::max<int64_t>(0, duration_ms - last_pts_ms_ - 100));
    if (demux_percent >= 100 || all_eos || target <= 0 || eos_reported_)
      percent = 100;
    else
      percent = static_cast<int>(std::min<int64_t>(100, level_ms * 100 / target));
    // An episode opens on the first value below 100 and is reported again only when the value
    // changes. If the demuxer says 40 but 2500 ms are held, the result is 100 and no episode
    // opens.
    if (!buffering_) {
      if (percent >= 100) return;  // enough held: no episode
      buffering_ = true;
    } else if (percent == last_buffering_) {
      return;
    }
    if (percent >= 100) buffering_ = false;
    last_buffering_ = percent;
  }
  LOG_DEBUG("buffering %d%% (%lld ms held)", percent, static_cast<long long>(level_ms));
  if (listener) listener->OnBufferStatus(percent);
}

void DashPipeline::HandleError(GstMessage* message) {
  GError* error = nullptr;
  gchar* debug = nullptr;
  gst_message_parse_error(message, &error, &debug);
  GstObject* src = GST_MESSAGE_SRC(message);
  // The texts are copied because the GError and the debug string are freed before the report is
  // put together.
  const std::string element = src ? GST_OBJECT_NAME(src) : "?";
  const std::string text = error ? error->message : "";
  const std::string debug_text = debug ? debug : "";
  const std::string domain = error ? g_quark_to_string(error->domain) : "";
  const int code = error ? error->code : 0;
  if (error) g_error_free(error);
  g_free(debug);
  LOG_ERROR("%s: %s [%s %d] %s", element.c_str(), text.c_str(), domain.c_str(), code,
            debug_text.c_str());

  bool from_sidecar = false;
  // The failing element may sit deep inside a bin, so its parents are checked as well;
  // AddSidecar() gives its sources names with this prefix.
  for (GstObject* o = src; o; o = GST_OBJECT_PARENT(o))
    if (g_str_has_prefix(GST_OBJECT_NAME(o), "sidecar")) from_sidecar = true;
  const GstStructure* details = nullptr;
  // The structure belongs to the message and must not be freed. Without the field, status stays 0
  // and http_status_ is tried below.
  gst_message_parse_error_details(message, &details);
  guint status = 0;
  if (details) gst_structure_get_uint(details, "http-status-code", &status);

  ClassifiedError classified = ClassifyError(message, from_sidecar);
  NetworkErrorReport report;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (from_sidecar) {
      // A broken side-loaded subtitle must not stop the presentation.
      LOG_ERROR("side-loaded subtitle failed; presentation continues");
    } else {
      if (error_reported_) return;
      error_reported_ = true;  // one report per pipeline; failed_ follows it
    }
    if (classified.network) {
      guint speed = 0;
      if (demux_ && HasProperty(demux_, "current-bandwidth"))
        g_object_get(demux_, "current-bandwidth", &speed, nullptr);
      report.download_speed = std::to_string(speed);
      // Recorded headers are preferred. Otherwise a minimal line is made up from what is known:
      // status 404 gives "HTTP/1.1 404" as the response.
      report.request_headers = request_headers_.empty()
                                   ? "GET " + config_.manifest_url + " HTTP/1.1\r\n"
                                   : request_headers_;
      if (status == 0) status = static_cast<guint>(http_status_);
      report.response_headers = response_headers_;
      if (report.response_headers.empty() && status > 0)
        report.response_headers = "HTTP/1.1 " + std::to_string(status) + "\r\n";
    }
  }
  if (from_sidecar) {
    // Not fatal: failed_ stays unset, so Prepare() goes on waiting for the manifest's streams.
    ReportError(ErrorType::kNotSupportedSubtitle, nullptr, false);
    return;
  }
  if (!classified.network) {
    ReportError(classified.code, nullptr);
    return;
  }
  report.transport_error = status > 0 ? "HTTP " + std::to_string(status) : text;
  report.engine_error = element + ": " + text + " (" + domain + " " + std::to_string(code) + ")";
  report.detail = debug_text;
  std::string network_text = report.ToText();
  ReportError(classified.code, &network_text);
}

// Must be called without mutex_, which is taken at the end and must not be held during listener
// calls. The listener gets the network text, if there is one, before the error code.
void DashPipeline::ReportError(ErrorType code, const std::string* network_text, bool fatal) {
  TrackSource::EventListener* listener = listeners_->events.load();
  LOG_ERROR("reporting error %d", static_cast<int>(code));
  if (listener) {
    if (network_text) listener->OnErrorMsg(code, network_text->c_str());
    listener->OnError(code);
  }
  if (!fatal) return;
  // Only now wake Prepare(): its caller sees the report before the failure.
  std::lock_guard<std::mutex> lock(mutex_);
  failed_ = true;
  error_reported_ = true;
  cv_.notify_all();
}

}  // namespace internal
}  // namespace orvex
