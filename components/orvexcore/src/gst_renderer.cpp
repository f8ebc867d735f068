// Pipeline and track handling of the GStreamer renderer: building the
// per-track branches, feeding them, adding and removing tracks, tearing down.
#include "gst_renderer.h"

#include <cstring>
#include <utility>

#include "cenc_decryptor.h"
#include "orvexcore/owned_task_pool.h"
#include "default_renderer_backend.h"
#include "platform/log.h"

namespace orvex {

namespace {

// Input queue bounds in bytes when the player sets none (attributes 6, 7).
constexpr uint64_t kDefaultVideoQueueBytes = 16 * 1024 * 1024;
constexpr uint64_t kDefaultAudioQueueBytes = 2 * 1024 * 1024;
// Subtitle cues waiting for their time; more are refused until some are due.
constexpr size_t kMaxPendingSubtitles = 64;

// The application may have initialised GStreamer already, so that is checked first.
void EnsureGstInitialized() {
  if (!gst_is_initialized()) gst_init(nullptr, nullptr);
}

}  // namespace

// Attribute values arrive in whatever integer type the caller used.
uint64_t AnyToUint64(const boost::any& value) {
  // The pointer form of any_cast gives null unless the held type matches exactly, so each type is
  // tried in turn. Negative values become 0 instead of wrapping to a huge number: an int of -1
  // gives 0. An empty value gives 0 too.
  if (const uint64_t* v = boost::any_cast<uint64_t>(&value)) return *v;
  if (const int64_t* v = boost::any_cast<int64_t>(&value)) return *v > 0 ? *v : 0;
  if (const unsigned* v = boost::any_cast<unsigned>(&value)) return *v;
  if (const int* v = boost::any_cast<int>(&value)) return *v > 0 ? *v : 0;
  return 0;
}

std::unique_ptr<TrackRendererBackend> CreateDefaultTrackRendererBackend() {
  return std::make_unique<GstRenderer>();
}

// GStreamer has to be initialised before the decryptor is registered and the task pool is made, so
// the order matters.
GstRenderer::GstRenderer() {
  EnsureGstInitialized();
  cenc::RegisterDecryptor();
  task_pool_ = orvex::owned_task_pool::New();
}

GstRenderer::~GstRenderer() {
  std::lock_guard<std::mutex> control(control_mutex_);
  TeardownPipeline_();
  // A bus thread that stopped itself may still be finishing. It has to end before the members it
  // uses are destroyed; the valid() test is needed because waiting on an empty future is
  // undefined.
  if (stale_bus_task_.valid()) stale_bus_task_.wait();
  gst_object_unref(task_pool_);
}

void GstRenderer::RegisterListener(EventListener* listener) { listener_.store(listener); }

// Tries the cheap way first: if the running branches can decode the new tracks they stay,
// otherwise the pipeline is torn down and built anew from tracks_. A list without a usable track
// is refused before anything is touched, so the current pipeline survives it.
bool GstRenderer::SetTrack(const std::vector<Track>& tracks) {
  LOG_ENTER;
  std::lock_guard<std::mutex> control(control_mutex_);
  std::vector<Track> wanted;
  for (const Track& track : tracks) {
    if (track.type == kTrackTypeAudio || track.type == kTrackTypeVideo ||
        track.type == kTrackTypeSubtitle) {
      wanted.push_back(track);
    }
  }
  if (wanted.empty()) {
    LOG_ERROR("no audio, video or subtitle track to render");
    return false;
  }
  // A false result may come after some inputs already got new caps. That does no harm, because
  // those branches are torn down next.
  if (KeepStreams_(wanted)) {
    LOG_INFO("same codecs: decoders kept, caps updated");
    tracks_ = std::move(wanted);
    LOG_LEAVE;
    return true;
  }
  TeardownPipeline_();
  // Must be set before BuildPipeline_, which reads the tracks from here.
  tracks_ = std::move(wanted);
  const bool built = BuildPipeline_();
  LOG_LEAVE;
  return built;
}

// Called with control_mutex_ held and no pipeline.
bool GstRenderer::BuildPipeline_() {
  GstElement* pipeline = gst_pipeline_new("orvex-renderer");
  GstBus* bus = gst_element_get_bus(pipeline);
  // Installed before any branch is added, so messages from the branches pass through it from the
  // start. A sync handler runs on the thread that posts the message, not on the bus thread.
  gst_bus_set_sync_handler(bus, &GstRenderer::OnSyncMessage_, this, nullptr);
  gst_object_unref(bus);
  cenc::ShareSession(pipeline, DrmHandle_());
  std::map<TrackType, StreamPtr> streams;
  bool subtitle = false;
  Track subtitle_track;
  for (const Track& track : tracks_) {
    if (track.type == kTrackTypeSubtitle) {
      // Cues are handed back to the player at their time, not decoded here.
      subtitle = true;
      subtitle_track = track;
      continue;
    }
    // The first track of a type wins: of two audio tracks, the second gets no branch.
    if (streams.count(track.type)) {
      LOG_WARN("second track of type %d ignored", static_cast<int>(track.type));
      continue;
    }
    StreamPtr stream = MakeStream_(track);
    if (!stream) {
      // Nothing has been published yet, so pipeline_ stays null and dropping the local pipeline
      // also releases the branches already added to it.
      gst_object_unref(pipeline);
      return false;
    }
    gst_bin_add(GST_BIN(pipeline), stream->bin());
    streams[track.type] = stream;
  }
  {
    // Publishes the pipeline and resets the playback state in one step, so the feeder sees either
    // no streams or the full set. While accepting_ is false, SubmitPacket2 answers kNotPrepared
    // for rendered types.
    std::lock_guard<std::mutex> lock(mutex_);
    pipeline_ = pipeline;
    streams_ = std::move(streams);
    accepting_ = false;
    prerolled_ = false;
    failed_ = false;
    seeking_ = false;
    rate_ = 1.0;
    segment_rate_ = 1.0;
    last_position_ms_ = 0;
    subtitles_.clear();
    has_subtitle_track_ = subtitle;
    subtitle_track_ = subtitle_track;
  }
  StartBusThread_();
  // Walks a copy of the streams, so mutex_ is not held while reporting.
  for (const auto& entry : FindAllStreams_()) {
    if (!entry->supported()) ReportUnsupported_(entry->type(), entry->caps_text());
  }
  return true;
}

// Called with control_mutex_ held. A prepared pipeline whose branches already
// decode the codecs of `tracks` (one per type, none more, none fewer) keeps
// them: only the inputs' caps change, as at a change of source.
bool GstRenderer::KeepStreams_(const std::vector<Track>& tracks) {
  // Holds the first track of each type, the same choice BuildPipeline_ makes. The pointers lead
  // into `tracks` and are good only during this call.
  std::map<TrackType, const Track*> wanted;
  const Track* subtitle = nullptr;
  for (const Track& track : tracks) {
    if (track.type == kTrackTypeSubtitle) {
      subtitle = &track;
    } else if (!wanted.count(track.type)) {
      wanted[track.type] = &track;
    }
  }
  std::vector<std::pair<StreamPtr, const Track*>> kept;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Equal sizes plus a match for each existing branch prove that both sets hold the same types.
    // With audio and video running and only video wanted, 2 differs from 1 and the pipeline is
    // rebuilt.
    if (!pipeline_ || !prerolled_ || resources_lost_.load() || streams_.size() != wanted.size())
      return false;
    for (const auto& entry : streams_) {
      auto it = wanted.find(entry.first);
      if (it == wanted.end() || !entry.second->supported() ||
          entry.second->track().mimetype != it->second->mimetype) {
        return false;
      }
      kept.emplace_back(entry.second, it->second);
    }
  }
  // Runs without mutex_ so the feeder is not held up; control_mutex_ keeps the set of branches
  // from changing meanwhile.
  for (const auto& k : kept) {
    if (!k.first->UpdateCaps(*k.second)) return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  has_subtitle_track_ = subtitle != nullptr;
  if (subtitle) subtitle_track_ = *subtitle;
  return true;
}

// Returns null only if the branch cannot be built. A branch without a decoder is still returned,
// with supported() false, and the callers report it. Stored settings are applied before the branch
// joins a pipeline.
GstRenderer::StreamPtr GstRenderer::MakeStream_(const Track& track) {
  StreamPtr stream(GstRendererStream::Create(track, SinkConfig_(), MaxBytesFor_(track.type)));
  if (!stream) {
    LOG_ERROR("cannot build the renderer branch of track type %d",
              static_cast<int>(track.type));
    return nullptr;
  }
  ApplySettings_(stream);
  LOG_INFO("track type %d caps [%s]%s", static_cast<int>(track.type),
           stream->caps_text().c_str(), stream->supported() ? "" : " (no decoder)");
  return stream;
}

// Called with control_mutex_ held; stops the bus thread first so no report
// is raised about a pipeline that is going away.
void GstRenderer::TeardownPipeline_() {
  StopBusThread_();
  GstElement* pipeline = nullptr;
  std::map<TrackType, StreamPtr> streams;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pipeline = pipeline_;
    pipeline_ = nullptr;
    // Once swapped out, the streams can no longer be found by SubmitPacket2. A call that already
    // copied its StreamPtr keeps that object alive until it returns.
    streams.swap(streams_);
    accepting_ = false;
    prerolled_ = false;
    seeking_ = false;
    subtitles_.clear();
    // Wakes whoever waits on cond_, since the state waited for will not come any more.
    cond_.notify_all();
  }
  // Heavy: joins the streaming threads. Done outside mutex_ so the feeder's
  // SubmitPacket2 and GetPlayingTime never wait for it.
  if (pipeline) {
    // GStreamer requires an element to be in NULL before its last reference goes. The pool's
    // threads are joined after that, when the tasks have been stopped.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    orvex::owned_task_pool::JoinAll(task_pool_);
  }
  streams.clear();
}

// Returns a snapshot whose shared pointers stay usable after the lock is released, even if a
// branch is detached meanwhile.
std::vector<GstRenderer::StreamPtr> GstRenderer::FindAllStreams_() {
  std::vector<StreamPtr> all;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& entry : streams_) all.push_back(entry.second);
  return all;
}

GstRenderer::StreamPtr GstRenderer::FindStream_(TrackType type) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = streams_.find(type);
  return it == streams_.end() ? nullptr : it->second;
}

// A limit of 0, whether unset, negative or of an unknown type, selects the default: video then
// gets 16 MiB, or 16,777,216 bytes. Types other than video use the audio limit.
uint64_t GstRenderer::MaxBytesFor_(TrackType type) const {
  const Attribute attr =
      type == kTrackTypeVideo ? Attribute::kVideoQueueMaxByte : Attribute::kAudioQueueMaxByte;
  uint64_t limit = 0;
  {
    std::lock_guard<std::mutex> lock(settings_mutex_);
    auto it = attributes_.find(static_cast<int>(attr));
    if (it != attributes_.end()) limit = AnyToUint64(it->second);
  }
  if (limit > 0) return limit;
  return type == kTrackTypeVideo ? kDefaultVideoQueueBytes : kDefaultAudioQueueBytes;
}

// For a non-null packet, true means it is dealt with, even if dropped, and the feeder should move
// on; false means it was not taken, with kFull or kNotPrepared telling why. `status` may be null.
bool GstRenderer::SubmitPacket2(const DecoderInputBuffer::Ptr& data, SubmitStatus* status) {
  auto set_status = [status](SubmitStatus value) {
    if (status) *status = value;
  };
  if (!data) {
    set_status(SubmitStatus::kDrop);
    return false;
  }
  const TrackType type = data->GetType();
  StreamPtr stream;
  {
    // The lookup and the state check share one lock, which is released before the push. The copied
    // StreamPtr keeps the branch object valid from there on.
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = streams_.find(type);
    if (it != streams_.end()) stream = it->second;
    const bool rendered = stream || (type == kTrackTypeSubtitle && has_subtitle_track_);
    if (!rendered) {
      // A type that is not rendered: its data and its end are simply consumed.
      set_status(SubmitStatus::kDrop);
      return true;
    }
    if (!accepting_ || resources_lost_.load()) {
      set_status(SubmitStatus::kNotPrepared);
      return false;
    }
  }
  if (type == kTrackTypeSubtitle && !stream) {
    // Subtitles have no decoder branch to drain, so their end is just consumed and cues already
    // queued stay.
    if (data->IsEos()) {
      set_status(SubmitStatus::kSuccess);
      return true;
    }
    const bool accepted = AcceptSubtitle_(data);
    set_status(accepted ? SubmitStatus::kSuccess : SubmitStatus::kFull);
    return accepted;
  }
  if (data->IsEos()) {
    LOG_DEBUG("end of stream of track type %d", static_cast<int>(type));
    stream->EndOfStream();
    set_status(SubmitStatus::kSuccess);
    return true;
  }
  GstBuffer* buffer = data->Get();
  if (!buffer) {
    set_status(SubmitStatus::kDrop);
    return true;
  }
  // The extra reference is for the stream, because `data` drops its own when it is destroyed.
  switch (stream->Push(gst_buffer_ref(buffer))) {
    case GstRendererStream::PushResult::kAccepted:
      set_status(SubmitStatus::kSuccess);
      return true;
    case GstRendererStream::PushResult::kFull:
      set_status(SubmitStatus::kFull);
      return false;
    case GstRendererStream::PushResult::kFlushing:
      set_status(SubmitStatus::kNotPrepared);
      return false;
    case GstRendererStream::PushResult::kEnded:
      // After its end the stream takes nothing; a refusal would only make the
      // feeder retry forever.
      set_status(SubmitStatus::kDrop);
      return true;
  }
  return false;
}

// Copies the cue's text and queues it until its time. False means 64 cues are already waiting,
// which the caller reports as kFull.
bool GstRenderer::AcceptSubtitle_(const DecoderInputBuffer::Ptr& data) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (subtitles_.size() >= kMaxPendingSubtitles) return false;
  }
  PendingSubtitle cue;
  cue.pts_ms = data->GetPtsMs();
  // The string lives on the heap because SetRawData below is given a pointer into it. A short text
  // is often stored inside the string object itself, so moving a plain member into the deque would
  // leave that pointer dangling.
  cue.text = std::make_unique<std::string>();
  GstBuffer* media = data->Get();
  // Raw data set on the packet takes precedence; the media buffer's bytes are used only without
  // it. If neither can be read, the cue is queued with empty text.
  if (data->GetRawData() && data->GetRawSize() > 0) {
    cue.text->assign(data->GetRawData(), data->GetRawSize());
  } else if (media) {
    GstMapInfo map;
    if (gst_buffer_map(media, &map, GST_MAP_READ)) {
      cue.text->assign(reinterpret_cast<const char*>(map.data), map.size);
      gst_buffer_unmap(media, &map);
    }
  }
  // The new packet releases its buffer when destroyed, so it needs a reference apart from the one
  // `data` holds.
  cue.buffer =
      DecoderInputBuffer::Create(kTrackTypeSubtitle, media ? gst_buffer_ref(media) : nullptr);
  cue.buffer->SetRawData(cue.text->data(), static_cast<uint32_t>(cue.text->size()));
  // A time of 0 counts as not set and falls back to the buffer's timestamp in milliseconds.
  cue.buffer->SetTime(data->GetTime() ? data->GetTime() : cue.pts_ms);
  std::lock_guard<std::mutex> lock(mutex_);
  subtitles_.push_back(std::move(cue));
  return true;
}

bool GstRenderer::Activate(TrackType type, const Track& track) {
  LOG_INFO("activate track type %d", static_cast<int>(type));
  std::lock_guard<std::mutex> control(control_mutex_);
  // Reading pipeline_ without mutex_ is fine here: it is written under both locks, and
  // control_mutex_ is held.
  if (!pipeline_) {
    LOG_ERROR("no pipeline, call SetTrack first");
    return false;
  }
  if (type == kTrackTypeSubtitle) {
    std::lock_guard<std::mutex> lock(mutex_);
    has_subtitle_track_ = true;
    subtitle_track_ = track;
    subtitles_.clear();
    return true;
  }
  if (type != kTrackTypeAudio && type != kTrackTypeVideo) return false;
  // A type has at most one branch, so the old one has to go before the new one takes its place in
  // streams_.
  if (StreamPtr old = FindStream_(type)) DetachStream_(old);
  Track active = track;
  // The `type` argument overrides the track's own, since the stream's type becomes its key in
  // streams_.
  active.type = type;
  StreamPtr stream = MakeStream_(active);
  if (!stream) return false;
  AttachStream_(stream, true);
  if (!stream->supported()) ReportUnsupported_(type, stream->caps_text());
  return true;
}

// Packets of this type that arrive later are consumed with kDrop, so the feeder does not stall on
// them. False means there was no audio or video branch to remove.
bool GstRenderer::Deactivate(TrackType type) {
  LOG_INFO("deactivate track type %d", static_cast<int>(type));
  std::lock_guard<std::mutex> control(control_mutex_);
  if (type == kTrackTypeSubtitle) {
    std::lock_guard<std::mutex> lock(mutex_);
    has_subtitle_track_ = false;
    subtitles_.clear();
    return true;
  }
  StreamPtr stream = FindStream_(type);
  if (!stream) return false;
  DetachStream_(stream);
  return true;
}

bool GstRenderer::Flush(TrackType type) {
  std::lock_guard<std::mutex> control(control_mutex_);
  if (type == kTrackTypeSubtitle) {
    std::lock_guard<std::mutex> lock(mutex_);
    subtitles_.clear();
    return true;
  }
  // Dropping what a decoder branch holds means rebuilding it from its track.
  StreamPtr stream = FindStream_(type);
  if (!stream) return false;
  const Track track = stream->track();
  DetachStream_(stream);
  StreamPtr fresh = MakeStream_(track);
  if (!fresh) return false;
  AttachStream_(fresh, true);
  return true;
}

// control_mutex_ held. A branch added to a running pipeline is offset so that
// the current position lands on the current running time.
void GstRenderer::AttachStream_(const StreamPtr& stream, bool while_running) {
  GstElement* pipeline = pipeline_;
  gst_bin_add(GST_BIN(pipeline), stream->bin());
  if (while_running) {
    gint64 position = 0;
    GstClockTime running = 0;
    // Without a clock the running time stays 0 and no offset is set, as before the pipeline first
    // plays.
    if (GstClock* clock = gst_element_get_clock(pipeline)) {
      running = gst_clock_get_time(clock) - gst_element_get_base_time(pipeline);
      gst_object_unref(clock);
    }
    if (gst_element_query_position(pipeline, GST_FORMAT_TIME, &position) && running > 0) {
      // With a running time of 90 s and a position of 30 s the offset is +60 s, so data due at
      // running time 30 s plays at 90 s, which is now. Without it the sink would treat that data
      // as a minute late.
      gst_pad_set_offset(stream->src_pad(), static_cast<gint64>(running) - position);
    }
    // A bin added to a pipeline does not follow the pipeline's current state by itself.
    gst_element_sync_state_with_parent(stream->bin());
  }
  // Published last, so the feeder cannot push into a branch that is not yet in the pipeline and
  // started.
  std::lock_guard<std::mutex> lock(mutex_);
  streams_[stream->type()] = stream;
}

// control_mutex_ held.
void GstRenderer::DetachStream_(const StreamPtr& stream) {
  {
    // The reverse order of AttachStream_: first hidden from the feeder, then stopped, then
    // removed. Removal drops the pipeline's reference, so the bin has to be in NULL by then.
    std::lock_guard<std::mutex> lock(mutex_);
    streams_.erase(stream->type());
  }
  gst_element_set_state(stream->bin(), GST_STATE_NULL);
  gst_bin_remove(GST_BIN(pipeline_), stream->bin());
}

// Lost resources outrank all else and are checked without a lock, so that answer never waits for
// mutex_.
int GstRenderer::GetState() {
  if (resources_lost_.load()) return TrackRendererAdapter::kStateResourceConflicted;
  std::lock_guard<std::mutex> lock(mutex_);
  return prerolled_ ? kStateReady : kStateNone;
}

bool GstRenderer::Stop() {
  LOG_ENTER;
  {
    // Cuts a Prepare that waits for preroll short before taking its lock.
    std::lock_guard<std::mutex> lock(mutex_);
    // A waiting Prepare holds control_mutex_, so without this wake-up Stop could block for up to
    // kPrepareTimeoutMs, 15 seconds. Clearing accepting_ here also turns the feeder away at once,
    // before the teardown begins.
    ++stop_generation_;
    accepting_ = false;
    cond_.notify_all();
  }
  std::lock_guard<std::mutex> control(control_mutex_);
  TeardownPipeline_();
  LOG_LEAVE;
  return true;
}

}  // namespace orvex
