// Lifecycle of the GStreamer track source: sources, prepare, start, stop.
#include "gst_track_source.h"

#include <gst/gst.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/log.h"
#include "tracksource_default.h"

namespace orvex {
namespace internal {
namespace {

// The match is case-sensitive and anchored at the start. A uri shorter than the prefix simply
// compares unequal.
bool IsHttp(const std::string& uri) {
  return uri.compare(0, 7, "http://") == 0 || uri.compare(0, 8, "https://") == 0;
}

// "1920X1080", "1920x1080" -> width, height.
bool ParseResolution(const std::string& text, int* width, int* height) {
  size_t x = text.find_first_of("xX");
  if (x == std::string::npos || x == 0) return false;
  char* end = nullptr;
  long w = std::strtol(text.c_str(), &end, 10);
  // The width must end exactly at the separator: "1920x1080" stops at index 4, where the x is,
  // while "19a0x1080" stops at 2 and is refused.
  if (end != text.c_str() + x) return false;
  long h = std::strtol(text.c_str() + x + 1, &end, 10);
  // Nothing may follow the height, so "1920x1080p" is refused. "1920x" parses as height 0 and
  // fails too. The outputs are written only after these checks, so a refused text leaves the
  // caller's values as they were.
  if (*end || w <= 0 || h <= 0) return false;
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  return true;
}

}  // namespace

TrackSource::Ptr CreateDefaultTrackSource() { return std::make_unique<GstTrackSource>(); }

GstTrackSource::GstTrackSource() {
  if (!gst_is_initialized()) gst_init(nullptr, nullptr);
}

// The pipeline was given the address of listeners_, a member, so it has to be stopped before the
// members are destroyed.
GstTrackSource::~GstTrackSource() { Shutdown(true); }

// An external subtitle is added beside the main source and leaves uri_ and type_ alone; any other
// type replaces the main source. The new values are read by the next Prepare().
bool GstTrackSource::AddSource(const SourceType& type, const std::string& uri,
                               const PropertyMap& properties, uint64_t start_time_ms) {
  if (uri.empty()) {
    LOG_ERROR("AddSource refused: empty uri");
    return false;
  }
  if (type == SourceType::kExternalSubtitle) {
    std::string subtitle_uri = ToSubtitleUri(uri);
    if (subtitle_uri.empty()) {
      LOG_ERROR("AddSource refused: subtitle [%s] not found", uri.c_str());
      return false;
    }
    std::shared_ptr<DashPipeline> pipeline;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      sidecar_uris_.push_back(subtitle_uri);
      pipeline = pipeline_;
    }
    LOG_INFO("side-loaded subtitle [%s] at %llu ms", subtitle_uri.c_str(),
             static_cast<unsigned long long>(start_time_ms));
    // Without a pipeline the subtitle waits in sidecar_uris_ for Prepare() to copy it. With one,
    // it is also handed over at once, outside the lock.
    return pipeline ? pipeline->AddSidecar(subtitle_uri) : true;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    uri_ = uri;
    type_ = type;
    start_ms_ = start_time_ms;
  }
  // Must follow the assignment of start_ms_: a RESUME_TIME of "5000" then overrides a
  // start_time_ms of 0. ApplyProperties() takes mutex_ itself, so the block above has to release
  // it first.
  ApplyProperties(properties);
  LOG_INFO("source [%s] type %d start %llu ms", uri.c_str(), static_cast<int>(type),
           static_cast<unsigned long long>(start_time_ms));
  return true;
}

bool GstTrackSource::AddSource(const std::string& uri, SourceType type, ContentFormat format,
                               const PropertyMap& properties) {
  if (!AddSource(type, uri, properties, 0)) return false;
  // Locked only now because the other overload takes the same non-recursive mutex.
  std::lock_guard<std::mutex> lock(mutex_);
  format_ = format;
  return true;
}

// Merges into the stored map: a key given again takes the new value and the others stay until the
// source is deleted. Two keys are also parsed into the fields that Prepare() copies into its
// configuration.
void GstTrackSource::ApplyProperties(const PropertyMap& properties) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& p : properties) properties_[p.first] = p.second;
  auto resume = properties_.find("RESUME_TIME");
  if (resume != properties_.end() && !resume->second.empty()) {
    char* end = nullptr;
    unsigned long long ms = std::strtoull(resume->second.c_str(), &end, 10);
    // The whole text must be a number: "5000" is accepted, while "5000ms" stops at the m and
    // leaves start_ms_ unchanged. The emptiness test above matters, since an empty text would pass
    // here as 0.
    if (*end == '\0') {
      start_ms_ = ms;
    } else {
      LOG_WARN("RESUME_TIME [%s] is not a number; ignored", resume->second.c_str());
    }
  }
  auto cap = properties_.find("ADAPTIVE_INFO_FIXED_MAX_RESOLUTION");
  if (cap != properties_.end() && !cap->second.empty()) {
    if (!ParseResolution(cap->second, &max_width_, &max_height_))
      LOG_WARN("ADAPTIVE_INFO_FIXED_MAX_RESOLUTION [%s] not understood; ignored",
               cap->second.c_str());
  }
}

// Returns an empty string when a local file cannot be read. URIs of other schemes pass through
// unchecked, as only local files can be tested here.
std::string GstTrackSource::ToSubtitleUri(const std::string& path) {
  if (gst_uri_is_valid(path.c_str())) {
    if (path.compare(0, 7, "file://") != 0) return path;
    gchar* file = g_filename_from_uri(path.c_str(), nullptr, nullptr);
    bool exists = file && ::access(file, R_OK) == 0;
    g_free(file);
    return exists ? path : std::string();
  }
  if (::access(path.c_str(), R_OK) != 0) return {};
  gchar* absolute = g_canonicalize_filename(path.c_str(), nullptr);
  gchar* uri = g_filename_to_uri(absolute, nullptr, nullptr);
  std::string result = uri ? uri : "";
  g_free(uri);
  g_free(absolute);
  return result;
}

// Call without mutex_ held: it is taken at the end to store the server.
std::string GstTrackSource::ResolveManifestUrl(const std::string& uri) {
  if (IsHttp(uri)) return uri;
  std::string path;
  if (uri.compare(0, 7, "file://") == 0) {
    gchar* file = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
    if (file) path = file;
    g_free(file);
  } else if (!gst_uri_is_valid(uri.c_str())) {
    path = uri;
  }
  // The path is still empty for a malformed file URI or a scheme other than http, https and file,
  // so those are refused along with unreadable files.
  if (path.empty() || ::access(path.c_str(), R_OK) != 0) {
    LOG_ERROR("manifest [%s] is neither http(s) nor a readable local file", uri.c_str());
    return {};
  }
  gchar* absolute = g_canonicalize_filename(path.c_str(), nullptr);
  gchar* dir = g_path_get_dirname(absolute);
  gchar* base = g_path_get_basename(absolute);
  // The server is rooted at the manifest's directory, not at the single file, and the URL is asked
  // for the base name. For /media/show/a.mpd these are "/media/show" and "a.mpd".
  auto server = std::make_unique<LocalFileServer>(dir);
  std::string url = server->Start() ? server->UrlFor(base) : "";
  g_free(absolute);
  g_free(dir);
  g_free(base);
  if (url.empty()) return {};
  std::lock_guard<std::mutex> lock(mutex_);
  // Kept as a member so that it outlives this call and Shutdown() can stop it.
  file_server_ = std::move(server);
  return url;
}

// Works in three steps: copy the settings under the lock, resolve the manifest without it, then
// publish the pipeline under the lock again. Settings changed after the copy are not in this
// configuration.
bool GstTrackSource::Prepare() {
  LOG_ENTER;
  DashPipeline::Config config;
  std::string uri;
  uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Remembered to notice a Shutdown() during the unlocked part below. If 4 is read here and
    // Stop() makes it 5 meanwhile, the second check gives up instead of publishing a pipeline that
    // Stop() never saw.
    generation = stop_generation_;
    if (uri_.empty()) {
      LOG_ERROR("Prepare refused: no source added");
      return false;
    }
    if (pipeline_) {
      LOG_ERROR("Prepare refused: already prepared");
      return false;
    }
    uri = uri_;
    config.sidecar_uris = sidecar_uris_;
    config.start_ms = start_ms_;
    config.max_width = max_width_;
    config.max_height = max_height_;
    config.max_bandwidth = max_bandwidth_;
    config.buffer_time_ns = buffer_time_ns_;
    config.preferred_languages = preferred_languages_;
  }
  config.manifest_url = ResolveManifestUrl(uri);
  if (config.manifest_url.empty()) {
    if (EventListener* listener = listeners_.events.load()) listener->OnError(ErrorType::kInvalidUri);
    return false;
  }
  auto pipeline = std::make_shared<DashPipeline>(&listeners_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (generation != stop_generation_) {
      LOG_ERROR("Prepare interrupted by Stop");
      return false;
    }
    // Published before the pipeline prepares, so that a Stop() from another thread can find it and
    // interrupt the wait. It stays set if preparing fails, and a new Prepare() is then refused
    // until the source is stopped.
    pipeline_ = pipeline;
  }
  // Runs without mutex_, otherwise Shutdown() could not get in to stop it.
  bool ok = pipeline->Prepare(config);
  LOG_INFO("Prepare %s", ok ? "done" : "failed");
  return ok;
}

bool GstTrackSource::Start() {
  std::shared_ptr<DashPipeline> pipeline = CurrentPipeline();
  // Stricter than Pause() or Seek(), which need only a pipeline: one is already visible here while
  // Prepare() is still working on it.
  if (!pipeline || !pipeline->IsPrepared()) {
    LOG_ERROR("Start refused: not prepared");
    return false;
  }
  return pipeline->Start();
}

void GstTrackSource::Stop() {
  LOG_ENTER;
  Shutdown(false);
  LOG_LEAVE;
}

// Has the same effect as Stop(): the source is remembered and can be prepared again.
void GstTrackSource::StopSource() {
  LOG_ENTER;
  Shutdown(false);
}

void GstTrackSource::DeleteSource() {
  LOG_ENTER;
  Shutdown(true);
}

// May be called repeatedly: the pipeline and server are moved out under the lock, so a second call
// finds both null and has nothing to stop.
void GstTrackSource::Shutdown(bool forget) {
  std::shared_ptr<DashPipeline> pipeline;
  std::unique_ptr<LocalFileServer> server;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Bumped even without a pipeline, as a Prepare() may be resolving its manifest at this moment.
    ++stop_generation_;
    pipeline = std::move(pipeline_);
    pipeline_.reset();
    server = std::move(file_server_);
    // Buffer, bandwidth and language settings are kept even when the source is forgotten.
    if (forget) {
      uri_.clear();
      type_ = SourceType::kNone;
      sidecar_uris_.clear();
      properties_.clear();
      start_ms_ = 0;
    }
  }
  // Outside the lock: stopping waits for GStreamer's threads.
  if (pipeline) pipeline->Stop();
  // Stopped after the pipeline, whose demuxer may be fetching from it until then.
  if (server) server->Stop();
}

// Returns a shared reference so that callers can use the pipeline without the lock, and it stays
// alive if Shutdown() drops pipeline_ meanwhile.
std::shared_ptr<DashPipeline> GstTrackSource::CurrentPipeline() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pipeline_;
}

bool GstTrackSource::Pause() {
  std::shared_ptr<DashPipeline> pipeline = CurrentPipeline();
  if (!pipeline) {
    LOG_ERROR("Pause refused: not prepared");
    return false;
  }
  return pipeline->Pause();
}

bool GstTrackSource::Resume() {
  std::shared_ptr<DashPipeline> pipeline = CurrentPipeline();
  if (!pipeline) {
    LOG_ERROR("Resume refused: not prepared");
    return false;
  }
  return pipeline->Resume();
}

bool GstTrackSource::Seek(uint64_t time_ms, double rate) {
  std::shared_ptr<DashPipeline> pipeline = CurrentPipeline();
  if (!pipeline) {
    LOG_ERROR("Seek refused: not prepared");
    return false;
  }
  // The source serves every rate at download speed; the renderer paces.
  LOG_INFO("seek %llu ms rate %f", static_cast<unsigned long long>(time_ms), rate);
  return pipeline->Seek(time_ms);
}

// The position is not stored in the source, so a call made before Prepare() has no effect.
void GstTrackSource::SetStopPosition(uint64_t time_ms) {
  std::shared_ptr<DashPipeline> pipeline = CurrentPipeline();
  if (!pipeline) {
    LOG_ERROR("SetStopPosition refused: not prepared");
    return;
  }
  LOG_INFO("stop position %llu ms", static_cast<unsigned long long>(time_ms));
  pipeline->SetStopPosition(time_ms);
}

bool GstTrackSource::SelectTrack(TrackType type, int index, uint64_t time_ms) {
  std::shared_ptr<DashPipeline> pipeline = CurrentPipeline();
  if (!pipeline) {
    LOG_ERROR("SelectTrack refused: not prepared");
    return false;
  }
  return pipeline->SelectTrack(type, index, time_ms);
}

// Writes into the same listeners_ object whose address the pipeline received, atomically and
// without mutex_.
void GstTrackSource::RegisterBufferListener(DecoderInputBufferListener* listener) {
  listeners_.buffers.store(listener);
}

void GstTrackSource::RegisterListener(EventListener* listener) {
  listeners_.events.store(listener);
}

}  // namespace internal
}  // namespace orvex
