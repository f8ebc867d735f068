// Playback control of the GStreamer renderer (prepare, start, pause, seek,
// rate, position) and its bus thread, which raises every report.
#include <sys/prctl.h>

#include <chrono>
#include <string>

#include "gst_renderer.h"
#include "platform/log.h"
#include "platform/services_testing.h"

namespace orvex {

namespace {

constexpr const char* kUnsupportedMessage = "orvex-unsupported";
constexpr const char* kRateChangedMessage = "orvex-rate-changed";
constexpr const char* kWakeUpMessage = "orvex-wake-up";
// Posted right before a seek: a preroll reported before it is an older one.
constexpr const char* kSeekMarkMessage = "orvex-seek-mark";
// Longest sleep of the bus thread: also the polling period of the platform's
// resource state and of due subtitle cues.
constexpr GstClockTime kBusTick = 50 * GST_MSECOND;
// Rates the pipeline plays itself (audio keeps its pitch through scaletempo
// where a real sink plays it); faster, slower and reverse speeds are made by
// the player's repeated seeks, each shown at normal speed. NaN fails both
// comparisons and is never played.
constexpr double kMinPipelineRate = 0.5;
constexpr double kMaxPipelineRate = 2.0;
bool PipelinePlays(double rate) { return rate >= kMinPipelineRate && rate <= kMaxPipelineRate; }

ErrorType UnsupportedCodecError(TrackType type) {
  if (type == kTrackTypeVideo) return ErrorType::kNotSupportedVideoCodec;
  if (type == kTrackTypeAudio) return ErrorType::kNotSupportedAudioCodec;
  if (type == kTrackTypeSubtitle) return ErrorType::kNotSupportedSubtitle;
  return ErrorType::kNotSupportedFormat;
}

ErrorType ErrorFromGError(const GError* error, TrackType type) {
  if ((error->domain == GST_CORE_ERROR && error->code == GST_CORE_ERROR_MISSING_PLUGIN) ||
      (error->domain == GST_STREAM_ERROR &&
       (error->code == GST_STREAM_ERROR_CODEC_NOT_FOUND ||
        error->code == GST_STREAM_ERROR_TYPE_NOT_FOUND ||
        error->code == GST_STREAM_ERROR_WRONG_TYPE))) {
    return UnsupportedCodecError(type);
  }
  if (error->domain == GST_STREAM_ERROR && error->code == GST_STREAM_ERROR_DECRYPT_NOKEY)
    return ErrorType::kDrmNoLicense;
  if (error->domain == GST_STREAM_ERROR) return ErrorType::kNotSupportedFormat;
  if (error->domain == GST_RESOURCE_ERROR) return ErrorType::kResourceLimit;
  return ErrorType::kUnknown;
}

}  // namespace

bool GstRenderer::Prepare() {
  LOG_ENTER;
  std::lock_guard<std::mutex> control(control_mutex_);
  if (platform::testing::RendererResourcesLost()) {
    LOG_ERROR("renderer resources are taken, cannot prepare");
    return false;
  }
  // The platform has them back: this prepare takes them again.
  resources_lost_.store(false);
  if (!pipeline_ && (tracks_.empty() || !BuildPipeline_())) {
    LOG_ERROR("no track to prepare, call SetTrack first");
    return false;
  }
  uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    prerolled_ = false;
    failed_ = false;
    generation = stop_generation_;
  }
  const GstStateChangeReturn ret = gst_element_set_state(pipeline_, GST_STATE_PAUSED);
  if (ret == GST_STATE_CHANGE_FAILURE) {
    LOG_ERROR("pipeline refused to pause");
    return false;
  }
  StartSegmentAt_(StartTimeMs_());
  std::unique_lock<std::mutex> lock(mutex_);
  // Only now are the inputs running; what came earlier was refused.
  accepting_ = true;
  if (ret != GST_STATE_CHANGE_ASYNC) prerolled_ = true;
  const bool settled =
      cond_.wait_for(lock, std::chrono::milliseconds(kPrepareTimeoutMs), [&] {
        return prerolled_ || failed_ || stop_generation_ != generation;
      });
  if (stop_generation_ != generation) {
    LOG_ERROR("stopped while preparing");
    return false;
  }
  if (!settled) {
    LOG_ERROR("no preroll within %d ms", kPrepareTimeoutMs);
    return false;
  }
  if (!prerolled_) {
    LOG_ERROR("preroll failed");
    return false;
  }
  LOG_LEAVE;
  return true;
}

bool GstRenderer::SetPipelineState_(GstState state) {
  if (!pipeline_) {
    LOG_ERROR("no pipeline");
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    accepting_ = true;
  }
  if (gst_element_set_state(pipeline_, state) == GST_STATE_CHANGE_FAILURE) {
    LOG_ERROR("pipeline refused state %s", gst_element_state_get_name(state));
    return false;
  }
  return true;
}

bool GstRenderer::Start() {
  LOG_ENTER;
  std::lock_guard<std::mutex> control(control_mutex_);
  return SetPipelineState_(GST_STATE_PLAYING);
}

bool GstRenderer::Pause() {
  LOG_ENTER;
  std::lock_guard<std::mutex> control(control_mutex_);
  return SetPipelineState_(GST_STATE_PAUSED);
}

bool GstRenderer::Resume() {
  LOG_ENTER;
  std::lock_guard<std::mutex> control(control_mutex_);
  return SetPipelineState_(GST_STATE_PLAYING);
}

// The attribute is the presentation time of the first sample (a resume
// position, or the live edge measured from availabilityStartTime); 0 when
// unset.
uint64_t GstRenderer::StartTimeMs_() const {
  std::lock_guard<std::mutex> lock(settings_mutex_);
  auto it = attributes_.find(static_cast<int>(Attribute::kStartTime));
  return it == attributes_.end() ? 0 : AnyToUint64(it->second);
}

// Caller holds control_mutex_, before the inputs accept data. The inputs'
// first segment starts where the stream does: otherwise the sinks would wait
// for the clock to reach the first timestamp, and the position would count
// from 0. Not a seek: no seek completion is reported.
void GstRenderer::StartSegmentAt_(uint64_t time_ms) {
  if (time_ms == 0) return;
  LOG_INFO("inputs start at %llu ms", static_cast<unsigned long long>(time_ms));
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& entry : streams_)
    if (entry.second) entry.second->StartSegmentAt(time_ms);
  last_position_ms_ = time_ms;
}

// Caller holds control_mutex_. A flushing seek empties every input queue and
// decoder; the next data from the feeder starts the segment at `time_ms`.
bool GstRenderer::SendSeek_(uint64_t time_ms, double rate) {
  GstEvent* seek = gst_event_new_seek(
      rate, GST_FORMAT_TIME,
      static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
      GST_SEEK_TYPE_SET, static_cast<gint64>(time_ms * GST_MSECOND), GST_SEEK_TYPE_NONE, -1);
  uint32_t id = 0;
  {
    // Recorded before sending: the preroll that ends the seek may come first.
    std::lock_guard<std::mutex> lock(mutex_);
    seeking_ = true;
    seek_marked_ = false;
    id = ++seek_id_;
    for (const auto& entry : streams_)
      if (entry.second) entry.second->CancelStartSegment();
    last_position_ms_ = time_ms;
    subtitles_.clear();
  }
  GstStructure* mark = gst_structure_new(kSeekMarkMessage, "id", G_TYPE_UINT, id, nullptr);
  gst_element_post_message(pipeline_, gst_message_new_application(nullptr, mark));
  if (!gst_element_send_event(pipeline_, seek)) {
    std::lock_guard<std::mutex> lock(mutex_);
    seeking_ = false;
    return false;
  }
  return true;
}

bool GstRenderer::Seek(uint64_t time_ms, double playback_rate, bool audio_mute) {
  LOG_INFO("seek to %llu ms, rate %f", static_cast<unsigned long long>(time_ms), playback_rate);
  std::lock_guard<std::mutex> control(control_mutex_);
  if (!pipeline_) {
    LOG_ERROR("no pipeline");
    return false;
  }
  const double rate =
      PipelinePlays(playback_rate) ? playback_rate : 1.0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    accepting_ = true;
  }
  if (!SendSeek_(time_ms, rate)) {
    LOG_ERROR("pipeline refused the seek to %llu ms", static_cast<unsigned long long>(time_ms));
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    rate_ = rate;
    segment_rate_ = rate;
  }
  {
    std::lock_guard<std::mutex> lock(settings_mutex_);
    rate_mute_ = audio_mute && rate != 1.0;
  }
  ApplyAudio_();
  return true;
}

bool GstRenderer::SetPlaybackRate(double playback_rate, bool audio_mute) {
  LOG_INFO("rate %f", playback_rate);
  std::lock_guard<std::mutex> control(control_mutex_);
  if (!pipeline_) {
    LOG_ERROR("no pipeline");
    return false;
  }
  if (!PipelinePlays(playback_rate)) {
    LOG_ERROR("rate %f is not played by the renderer", playback_rate);
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(settings_mutex_);
    rate_mute_ = audio_mute && playback_rate != 1.0;
  }
  ApplyAudio_();
  // Keeps the queued data: only the pace changes. The inputs cannot apply an
  // instant rate change themselves, so the change is announced downstream of
  // each of them; the sinks then ask the pipeline to apply it in step.
  double segment_rate = 1.0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    segment_rate = segment_rate_;
  }
  GstEvent* instant =
      gst_event_new_instant_rate_change(playback_rate / segment_rate, GST_SEGMENT_FLAG_NONE);
  bool announced = true;
  for (const StreamPtr& stream : FindAllStreams_()) {
    if (!stream->supported()) continue;
    announced = gst_pad_push_event(stream->src_pad(), gst_event_ref(instant)) && announced;
  }
  gst_event_unref(instant);
  if (announced) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      rate_ = playback_rate;
    }
    // The player treats a rate change like a seek of its own and waits for
    // (and swallows) one seek completion; an instant change has none.
    gst_element_post_message(
        pipeline_, gst_message_new_application(nullptr, gst_structure_new_empty(kRateChangedMessage)));
    return true;
  }
  LOG_WARN("instant rate change refused, seeking at the new rate");
  gint64 position = 0;
  uint64_t position_ms = 0;
  if (gst_element_query_position(pipeline_, GST_FORMAT_TIME, &position) && position > 0) {
    position_ms = static_cast<uint64_t>(position) / GST_MSECOND;
  }
  if (!SendSeek_(position_ms, playback_rate)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  rate_ = playback_rate;
  segment_rate_ = playback_rate;
  return true;
}

bool GstRenderer::GetPlayingTime(uint64_t* time_ms) {
  if (!time_ms) return false;
  GstElement* pipeline = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!pipeline_) {
      *time_ms = 0;
      return false;
    }
    if (seeking_) {
      *time_ms = last_position_ms_;
      return true;
    }
    pipeline = GST_ELEMENT(gst_object_ref(pipeline_));
  }
  gint64 position = -1;
  const bool known = gst_element_query_position(pipeline, GST_FORMAT_TIME, &position) &&
                     position >= 0;
  gst_object_unref(pipeline);
  std::lock_guard<std::mutex> lock(mutex_);
  if (known && !seeking_) last_position_ms_ = static_cast<uint64_t>(position) / GST_MSECOND;
  *time_ms = last_position_ms_;
  return known || prerolled_;
}

void GstRenderer::StartBusThread_() {
  GstBus* bus = gst_element_get_bus(pipeline_);
  bus_running_.store(true);
  bus_task_ = std::async(std::launch::async, [this, bus] {
    prctl(PR_SET_NAME, "RendererBus", 0, 0, 0);
    bus_thread_id_.store(std::this_thread::get_id());
    BusLoop_(bus);
    bus_thread_id_.store(std::thread::id());  // the id may go to a later thread
  });
}

void GstRenderer::StopBusThread_() {
  if (!bus_task_.valid()) return;
  bus_running_.store(false);
  if (pipeline_) {
    gst_element_post_message(
        pipeline_, gst_message_new_application(nullptr, gst_structure_new_empty(kWakeUpMessage)));
  }
  if (std::this_thread::get_id() == bus_thread_id_.load()) {
    // A report's handler stopped the renderer on the bus thread itself: that
    // thread ends after the handler returns, and is joined later.
    if (stale_bus_task_.valid()) stale_bus_task_.wait();
    stale_bus_task_ = std::move(bus_task_);
    return;
  }
  bus_task_.wait();
  bus_task_ = std::future<void>();
}

void GstRenderer::BusLoop_(GstBus* bus) {
  while (bus_running_.load()) {
    GstMessage* message = gst_bus_timed_pop(bus, kBusTick);
    if (message) {
      if (bus_running_.load()) HandleMessage_(message);
      gst_message_unref(message);
    }
    if (!bus_running_.load()) break;
    CheckResources_();
    DeliverSubtitles_();
  }
  gst_object_unref(bus);
}

void GstRenderer::HandleMessage_(GstMessage* message) {
  EventListener* listener = listener_.load();
  switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ASYNC_DONE: {
      bool seek_done = false;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!pipeline_ || GST_MESSAGE_SRC(message) != GST_OBJECT(pipeline_)) return;
        prerolled_ = true;
        if (seeking_ && seek_marked_) {
          seeking_ = false;
          seek_done = true;
        }
        cond_.notify_all();
      }
      if (seek_done) {
        LOG_INFO("seek done");
        if (listener) listener->OnSeekDone();
      }
      break;
    }
    case GST_MESSAGE_ELEMENT:
      ReportDrmInitData_(message);
      break;
    case GST_MESSAGE_EOS:
      LOG_INFO("every stream has ended");
      if (listener) listener->OnEos();
      break;
    case GST_MESSAGE_ERROR:
      HandleError_(message);
      break;
    case GST_MESSAGE_WARNING: {
      GError* error = nullptr;
      gchar* debug = nullptr;
      gst_message_parse_warning(message, &error, &debug);
      LOG_WARN("%s: %s", GST_OBJECT_NAME(GST_MESSAGE_SRC(message)),
               error ? error->message : "warning");
      g_clear_error(&error);
      g_free(debug);
      break;
    }
    case GST_MESSAGE_APPLICATION: {
      const GstStructure* s = gst_message_get_structure(message);
      if (gst_structure_has_name(s, kUnsupportedMessage)) {
        int type = kTrackTypeMax;
        gst_structure_get_int(s, "type", &type);
        const char* caps = gst_structure_get_string(s, "caps");
        const ErrorType code = UnsupportedCodecError(static_cast<TrackType>(type));
        std::string text = std::string("no decoder for ") + (caps ? caps : "unknown caps");
        LOG_WARN("%s", text.c_str());
        if (listener) {
          listener->OnError(code);
          listener->OnErrorMsg(code, &text[0]);
        }
      } else if (gst_structure_has_name(s, kSeekMarkMessage)) {
        guint id = 0;
        gst_structure_get_uint(s, "id", &id);
        std::lock_guard<std::mutex> lock(mutex_);
        if (id == seek_id_) seek_marked_ = true;
      } else if (gst_structure_has_name(s, kRateChangedMessage)) {
        if (listener) listener->OnSeekDone();
      }
      break;
    }
    default:
      break;
  }
}

void GstRenderer::HandleError_(GstMessage* message) {
  GError* error = nullptr;
  gchar* debug = nullptr;
  gst_message_parse_error(message, &error, &debug);
  const TrackType type = StreamTypeOf_(GST_MESSAGE_SRC(message));
  const ErrorType code = error ? ErrorFromGError(error, type) : ErrorType::kUnknown;
  std::string text = std::string(GST_OBJECT_NAME(GST_MESSAGE_SRC(message))) + ": " +
                     (error ? error->message : "error");
  LOG_ERROR("track type %d: %s (%s)", static_cast<int>(type), text.c_str(),
            debug ? debug : "");
  g_clear_error(&error);
  g_free(debug);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    failed_ = true;
    cond_.notify_all();
  }
  if (EventListener* listener = listener_.load()) {
    listener->OnError(code);
    listener->OnErrorMsg(code, &text[0]);
  }
}

TrackType GstRenderer::StreamTypeOf_(GstObject* object) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& entry : streams_) {
    GstObject* bin = GST_OBJECT(entry.second->bin());
    if (object == bin || gst_object_has_as_ancestor(object, bin)) return entry.first;
  }
  return kTrackTypeMax;
}

void GstRenderer::ReportUnsupported_(TrackType type, const std::string& caps) {
  if (!pipeline_) return;
  GstStructure* s = gst_structure_new(kUnsupportedMessage, "type", G_TYPE_INT,
                                      static_cast<int>(type), "caps", G_TYPE_STRING,
                                      caps.c_str(), nullptr);
  gst_element_post_message(pipeline_, gst_message_new_application(nullptr, s));
}

// The platform takes the decoder and display away as the TV's resource
// manager does; the renderer stops taking data and says so once.
void GstRenderer::CheckResources_() {
  if (resources_lost_.load() || !platform::testing::RendererResourcesLost()) return;
  resources_lost_.store(true);
  GstElement* pipeline = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    accepting_ = false;
    if (pipeline_) pipeline = GST_ELEMENT(gst_object_ref(pipeline_));
  }
  if (pipeline) {
    gst_element_set_state(pipeline, GST_STATE_PAUSED);
    gst_object_unref(pipeline);
  }
  LOG_WARN("renderer resources were taken away");
  if (EventListener* listener = listener_.load()) listener->OnResourceConflicted();
}

void GstRenderer::DeliverSubtitles_() {
  std::deque<PendingSubtitle> due;
  GstElement* pipeline = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (subtitles_.empty() || !pipeline_ || seeking_) return;
    pipeline = GST_ELEMENT(gst_object_ref(pipeline_));
  }
  gint64 position = -1;
  const bool known = gst_element_query_position(pipeline, GST_FORMAT_TIME, &position);
  gst_object_unref(pipeline);
  if (!known || position < 0) return;
  const uint64_t now_ms = static_cast<uint64_t>(position) / GST_MSECOND;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    while (!subtitles_.empty() && subtitles_.front().pts_ms <= now_ms) {
      due.push_back(std::move(subtitles_.front()));
      subtitles_.pop_front();
    }
  }
  EventListener* listener = listener_.load();
  for (PendingSubtitle& cue : due) {
    if (listener) listener->OnSubtitleData(cue.buffer, SubtitleType::kText);
  }
}

}  // namespace orvex
