// Seeking, holding, side-loaded subtitles and the pipeline's figures.
#include <algorithm>

#include "dash_pipeline.h"
#include "platform/log.h"

namespace orvex {
namespace internal {

// Carries out seeks and pauses, attaches side-loaded subtitles and answers queries on duration,
// seek range and buffer level. Methods that talk to GStreamer mostly take a reference to the
// pipeline or demuxer under mutex_, release the lock and then make the call, so a teardown
// meanwhile cannot free the element. A seek is asynchronous: SeekInternal() marks it pending, and
// the ASYNC_DONE message on the bus thread completes it. Pausing goes through the delivery gate
// and leaves the pipeline's state alone.
bool DashPipeline::SeekInternal(uint64_t time_ms) {
  GstElement* pipeline = nullptr;
  GstEvent* seek = gst_event_new_seek(
      1.0, GST_FORMAT_TIME,
      static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT |
                                GST_SEEK_FLAG_SNAP_BEFORE),
      GST_SEEK_TYPE_SET, static_cast<gint64>(time_ms * GST_MSECOND), GST_SEEK_TYPE_NONE,
      GST_CLOCK_TIME_NONE);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!pipeline_ || stopping_) {
      // The event has not been handed over yet, so it has to be released here.
      gst_event_unref(seek);
      LOG_ERROR("Seek refused: no pipeline");
      return false;
    }
    pipeline = GST_ELEMENT(gst_object_ref(pipeline_));
    // Set before the event is sent, since ASYNC_DONE may be handled on the bus thread before the
    // send returns. The seqnum is read now because sending gives the event away.
    seek_pending_ = true;
    seek_seqnum_ = gst_event_get_seqnum(seek);
    eos_reported_ = false;
    // UpdateBuffering() works out the remaining time from this value, so it must not keep the old
    // position: after a jump from 59000 back to 10000 ms in a 60000 ms stream, the full 2000 ms
    // target applies again.
    last_pts_ms_ = static_cast<int64_t>(time_ms);
  }
  gate_.RearmStopReport();
  LOG_INFO("seek to %llu ms", static_cast<unsigned long long>(time_ms));
  bool sent = gst_element_send_event(pipeline, seek);
  gst_object_unref(pipeline);
  if (!sent) {
    LOG_ERROR("the pipeline refused the seek to %llu ms", static_cast<unsigned long long>(time_ms));
    // No ASYNC_DONE will follow a refused seek, so the pending mark is taken back and waiters are
    // woken.
    std::lock_guard<std::mutex> lock(mutex_);
    seek_pending_ = false;
    cv_.notify_all();
  }
  return sent;
}

bool DashPipeline::Seek(uint64_t time_ms) {
  if (!IsPrepared()) {
    LOG_ERROR("Seek refused: not prepared");
    return false;
  }
  return SeekInternal(time_ms);
}

bool DashPipeline::Pause() {
  gate_.SetPaused(true);
  return true;
}

bool DashPipeline::Resume() {
  gate_.SetPaused(false);
  return true;
}

void DashPipeline::SetStopPosition(uint64_t time_ms) { gate_.SetStopPosition(time_ms); }

bool DashPipeline::AddSidecar(const std::string& uri) {
  GstElement* pipeline = nullptr;
  std::string name;
  bool deselect_text = false;
  std::vector<std::string> ids;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!pipeline_ || stopping_) {
      LOG_ERROR("side-loaded subtitle refused: no pipeline");
      return false;
    }
    pipeline = GST_ELEMENT(gst_object_ref(pipeline_));
    // The counter keeps element names unique within the bin, and HandleError() recognises the
    // "sidecar" prefix.
    name = "sidecar-src-" + std::to_string(sidecar_count_++);
    // One subtitle at a time: the side-loaded file replaces the manifest's.
    ids = requested_ids_.empty() ? selected_ids_ : requested_ids_;
    for (const auto& d : DescribeLocked()) {
      if (d.track.type != kTrackTypeSubtitle || d.stream_id.empty()) continue;
      auto it = std::find(ids.begin(), ids.end(), d.stream_id);
      if (it != ids.end()) {
        ids.erase(it);
        deselect_text = true;
      }
    }
  }
  GError* error = nullptr;
  GstElement* src = gst_element_make_from_uri(GST_URI_SRC, uri.c_str(), name.c_str(), &error);
  if (!src) {
    LOG_ERROR("no source element for subtitle [%s]: %s", uri.c_str(),
              error ? error->message : "unknown");
    if (error) g_error_free(error);
    gst_object_unref(pipeline);
    return false;
  }
  // The bin now owns the source, so `src` needs no unref of its own.
  gst_bin_add(GST_BIN(pipeline), src);
  GstPad* pad = gst_element_get_static_pad(src, "src");
  AddParsebin(pad, kTrackTypeSubtitle, true);
  gst_object_unref(pad);
  // Started last, once its pad has been passed to AddParsebin(). The sync brings a source added
  // late to the pipeline's current state.
  gst_element_sync_state_with_parent(src);
  gst_object_unref(pipeline);
  // Sent after mutex_ is released, and only if a subtitle was removed. While Build() runs no ids
  // are known yet, so nothing is sent.
  if (deselect_text) SendSelection(ids);
  LOG_INFO("side-loaded subtitle [%s] added", uri.c_str());
  return true;
}

// Asks the pipeline first and falls back to the manifest, whose duration is ignored when it is
// dynamic. On false the output is left untouched, which UpdateBuffering() relies on by presetting
// -1.
bool DashPipeline::GetDuration(int64_t* duration_ms) const {
  GstElement* pipeline = nullptr;
  int64_t manifest_ms = -1;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    manifest_ms = manifest_.dynamic ? -1 : manifest_.duration_ms;
    if (pipeline_) pipeline = GST_ELEMENT(gst_object_ref(pipeline_));
  }
  gint64 duration = -1;
  if (pipeline) {
    if (!gst_element_query_duration(pipeline, GST_FORMAT_TIME, &duration)) duration = -1;
    gst_object_unref(pipeline);
  }
  if (duration >= 0) {
    *duration_ms = duration / GST_MSECOND;
    return true;
  }
  if (manifest_ms >= 0) {
    *duration_ms = manifest_ms;
    return true;
  }
  return false;
}

bool DashPipeline::GetSeekRange(int64_t* begin_ms, int64_t* end_ms) const {
  GstElement* pipeline = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pipeline_) pipeline = GST_ELEMENT(gst_object_ref(pipeline_));
  }
  if (!pipeline) return false;
  GstQuery* query = gst_query_new_seeking(GST_FORMAT_TIME);
  gboolean seekable = FALSE;
  gint64 begin = -1, end = -1;
  // If the query goes unanswered, seekable stays FALSE and the check below returns false with both
  // outputs unchanged. A range whose ends are equal is accepted.
  if (gst_element_query(pipeline, query))
    gst_query_parse_seeking(query, nullptr, &seekable, &begin, &end);
  gst_query_unref(query);
  gst_object_unref(pipeline);
  if (!seekable || begin < 0 || end < begin) return false;
  *begin_ms = begin / GST_MSECOND;
  *end_ms = end / GST_MSECOND;
  return true;
}

ManifestInfo DashPipeline::GetManifest() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return manifest_;
}

int64_t DashPipeline::GetFirstPtsMs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return first_pts_ms_;
}

uint64_t DashPipeline::GetBufferedNs() const {
  GstElement* demux = nullptr;
  bool audio = false, video = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!demux_) return 0;
    demux = GST_ELEMENT(gst_object_ref(demux_));
    // The branches tell which levels count: with 3 s of audio and 1.2 s of video the result is 1.2
    // s, but with no video branch it is the audio level alone.
    for (const auto& b : branches_) {
      audio |= b->type == kTrackTypeAudio;
      video |= b->type == kTrackTypeVideo;
    }
  }
  guint64 audio_ns = 0, video_ns = 0;
  g_object_get(demux, "current-level-time-audio", &audio_ns, "current-level-time-video",
               &video_ns, nullptr);
  gst_object_unref(demux);
  // Playback stalls on whichever runs dry first.
  if (audio && video) return std::min(audio_ns, video_ns);
  return audio ? audio_ns : video_ns;
}

bool DashPipeline::SetMaxBandwidth(int bits_per_second) {
  std::lock_guard<std::mutex> lock(mutex_);
  config_.max_bandwidth = bits_per_second;
  // Negative values become 0 first, as the cast would turn -1 into 4294967295. Unlike in Build(),
  // 0 is passed on, so it replaces an earlier cap.
  if (demux_)
    g_object_set(demux_, "max-bitrate", static_cast<guint>(std::max(0, bits_per_second)), nullptr);
  return true;
}

void DashPipeline::SetBufferTime(uint64_t time_ns) {
  std::lock_guard<std::mutex> lock(mutex_);
  config_.buffer_time_ns = time_ns;
  // With 0 the demuxer keeps the limit it has; only config_ records the change.
  if (demux_ && time_ns > 0)
    g_object_set(demux_, "max-buffering-time", static_cast<guint64>(time_ns), nullptr);
}

}  // namespace internal
}  // namespace orvex
