// Queries, properties and the settings that tune the GStreamer source.
#include <json/json.h>

#include <chrono>
#include <cmath>
#include <cstdlib>

#include "gst_track_source.h"
#include "platform/log.h"

namespace orvex {
namespace internal {
namespace {

constexpr double kMaxRate = 64.0;  // beyond this, seeks could not keep up

}  // namespace

// Replaces the whole map, whereas ApplyProperties() merges.
void GstTrackSource::SetIniProperty(const std::map<std::string, bool>& properties) {
  std::lock_guard<std::mutex> lock(mutex_);
  ini_properties_ = properties;
}

void GstTrackSource::Flush(TrackType type) {
  // Samples are handed out as they arrive; nothing is queued here to drop.
  LOG_DEBUG("flush type %d: nothing queued in the source", type);
}

std::vector<Track> GstTrackSource::GetTrackInfo() {
  std::shared_ptr<DashPipeline> pipeline = CurrentPipeline();
  if (!pipeline) {
    LOG_ERROR("GetTrackInfo: not prepared, no tracks");
    return {};
  }
  return pipeline->GetTracks();
}

std::vector<_CaptionTracks> GstTrackSource::GetCaptionTrackInfo() {
  LOG_DEBUG("closed captions are not extracted by this source");
  return {};
}

// Takes the time limit in milliseconds and keeps it in nanoseconds: 5000 becomes 5,000,000,000.
// The value is widened to 64 bits before multiplying, as the product would not fit an int.
void GstTrackSource::SetBufferConfig(const std::map<std::string, int>& config) {
  uint64_t time_ns = 0;
  auto time = config.find("total_buffer_size_in_time");
  if (time != config.end() && time->second > 0)
    time_ns = static_cast<uint64_t>(time->second) * GST_MSECOND;
  auto bytes = config.find("total_buffer_size_in_byte");
  if (bytes != config.end() && bytes->second > 0)
    LOG_WARN("buffer limit of %d bytes not applied: the demuxer limits by time only",
             bytes->second);
  // A missing, zero or negative time leaves the earlier limit in force.
  if (time_ns == 0) return;
  std::shared_ptr<DashPipeline> pipeline;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    buffer_time_ns_ = time_ns;
    pipeline = pipeline_;
  }
  LOG_INFO("buffer limit %llu ms", static_cast<unsigned long long>(time_ns / GST_MSECOND));
  // The stored value serves the next Prepare(), while a pipeline that already exists is told
  // directly. The call is made on a copied pointer after the lock is released.
  if (pipeline) pipeline->SetBufferTime(time_ns);
}

void GstTrackSource::SetPreferredLanguage(
    const std::map<TrackType, std::vector<std::string>>& languages) {
  // Replaces the preferences for all track types at once. Prepare() is what copies them into the
  // pipeline's configuration, hence the warning when one already exists.
  std::lock_guard<std::mutex> lock(mutex_);
  preferred_languages_ = languages;
  if (pipeline_) LOG_WARN("preferred languages apply to the next Prepare");
}

void GstTrackSource::SetDrm(const drm::Property&) {
  LOG_ERROR("SetDrm: protected content is not supported by this source");
}

// On false the result is not to be used: the pointer was null, nothing is prepared, the
// presentation is live, or the pipeline has no duration to give.
bool GstTrackSource::GetDuration(int64_t* duration_ms) {
  if (!duration_ms) return false;
  std::shared_ptr<DashPipeline> pipeline = CurrentPipeline();
  if (!pipeline) {
    LOG_ERROR("GetDuration: not prepared");
    return false;
  }
  if (pipeline->GetManifest().dynamic) {
    LOG_DEBUG("GetDuration: a live presentation has no duration");
    return false;
  }
  return pipeline->GetDuration(duration_ms);
}

// The keys compared by name are computed from the manifest and the pipeline, and they win over a
// stored property of the same name. Anything else is looked up among the properties set by the
// caller, and an unknown key yields an empty string.
std::string GstTrackSource::GetStreamingProperty(const std::string& key) {
  std::shared_ptr<DashPipeline> pipeline = CurrentPipeline();
  // A default ManifestInfo stands in before Prepare(), so the manifest keys can be asked for at
  // any time.
  ManifestInfo manifest = pipeline ? pipeline->GetManifest() : ManifestInfo();
  if (key == "IS_LIVE") return manifest.dynamic ? "1" : "0";
  if (key == "IS_DVB_DASH") return manifest.IsDvbDash() ? "1" : "0";
  // Answers "begin|end": a live seek range from 30000 to 90000 gives "30000|90000", and a static
  // presentation of 60000 gives "0|60000". The string is empty when the pipeline is absent or does
  // not know the range.
  if (key == "GET_LIVE_DURATION") {
    int64_t begin = 0, end = 0;
    if (pipeline && manifest.dynamic && pipeline->GetSeekRange(&begin, &end))
      return std::to_string(begin) + "|" + std::to_string(end);
    int64_t duration = 0;
    if (pipeline && !manifest.dynamic && pipeline->GetDuration(&duration))
      return "0|" + std::to_string(duration);
    return {};
  }
  if (key == "INTERNAL_START_TIME") {
    // Live timestamps start at the live edge, not at 0: tell the renderer.
    int64_t first = pipeline && manifest.dynamic ? pipeline->GetFirstPtsMs() : -1;
    // Yields "-1" for a static presentation or when nothing is prepared.
    return std::to_string(first);
  }
  // Taken only for the map lookup, so that mutex_ is not held during the pipeline queries above.
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = properties_.find(key);
  if (it != properties_.end()) return it->second;
  LOG_DEBUG("streaming property [%s] unknown", key.c_str());
  return {};
}

// Goes through ApplyProperties(), so RESUME_TIME and the resolution cap are parsed here just as
// they are in AddSource().
void GstTrackSource::SetStreamingProperty(const std::string& key, const std::string& value) {
  LOG_INFO("streaming property [%s] = [%s]", key.c_str(), value.c_str());
  ApplyProperties({{key, value}});
}

// Leaves info untouched when it returns false.
bool GstTrackSource::GetDashStreamInfo(std::string& info) {
  std::shared_ptr<DashPipeline> pipeline = CurrentPipeline();
  if (!pipeline) {
    LOG_ERROR("GetDashStreamInfo: not prepared");
    return false;
  }
  ManifestInfo manifest = pipeline->GetManifest();
  Json::Value root;
  root["is_live"] = manifest.dynamic;
  root["profiles"] = manifest.profiles;
  root["max_width"] = manifest.max_width;
  root["max_height"] = manifest.max_height;
  root["video_representations"] = manifest.video_representations;
  int64_t duration = 0;
  // An unknown duration is reported as -1 and does not fail the call. The condition is evaluated
  // before duration is read, so the value is the one just filled in.
  root["duration_ms"] = static_cast<Json::Int64>(pipeline->GetDuration(&duration) ? duration : -1);
  Json::StreamWriterBuilder writer;
  // Empty indentation makes the writer put the whole object on one line.
  writer["indentation"] = "";
  info = Json::writeString(writer, root);
  return true;
}

void GstTrackSource::SetNetworkSpeed(const std::string& value) {
  LOG_WARN("SetNetworkSpeed [%s] ignored: the demuxer measures the bandwidth itself",
           value.c_str());
}

// Only judges the rate; nothing is stored or passed to the pipeline. Negative rates count by
// magnitude, so -64 and 64 are accepted while 64.5 is refused. The finite test is needed for NaN,
// which compares false with everything and would pass the other two.
ErrorType GstTrackSource::SetPlaybackRate(double rate) {
  // Any rate is served by seeking (trick play mode 2) as long as it is a
  // real, non-zero speed the seeks can follow.
  if (!std::isfinite(rate) || rate == 0.0 || std::fabs(rate) > kMaxRate) {
    LOG_ERROR("playback rate %f cannot be served", rate);
    return ErrorType::kInvalidParameter;
  }
  LOG_INFO("playback rate %f", rate);
  return ErrorType::kNone;
}

// Stays kNone until a main source is added; an external subtitle does not change it. Stopping
// keeps the type, deleting the source resets it.
SourceType GstTrackSource::GetSourceType() {
  std::lock_guard<std::mutex> lock(mutex_);
  return type_;
}

void GstTrackSource::SetResumeBufferingConfig() {
  LOG_DEBUG("resume buffering: the demuxer's own watermarks apply");
}

void GstTrackSource::SetSeekStartBufferingConfig() {
  LOG_DEBUG("seek-start buffering: the demuxer's own watermarks apply");
}

bool GstTrackSource::IsSeamlessSelectable(TrackType, int) {
  // A switch takes effect after a flushing seek, never in place.
  return false;
}

bool GstTrackSource::GetLiveStatus() {
  std::shared_ptr<DashPipeline> pipeline = CurrentPipeline();
  return pipeline && pipeline->GetManifest().dynamic;
}

bool GstTrackSource::IsLowLatency() { return false; }

// Both ends of the range count as valid. With a live range of 30000 to 90000, 90000 is accepted
// and 90001 refused. When the pipeline cannot tell the range or duration, the position is refused.
bool GstTrackSource::IsValidSeekPosition(uint64_t time_ms) {
  std::shared_ptr<DashPipeline> pipeline = CurrentPipeline();
  if (!pipeline) {
    LOG_ERROR("IsValidSeekPosition: not prepared");
    return false;
  }
  int64_t begin = 0, end = 0;
  if (pipeline->GetManifest().dynamic) {
    if (!pipeline->GetSeekRange(&begin, &end)) return false;
    return static_cast<int64_t>(time_ms) >= begin && static_cast<int64_t>(time_ms) <= end;
  }
  if (!pipeline->GetDuration(&end)) return false;
  return static_cast<int64_t>(time_ms) <= end;
}

void GstTrackSource::UpdatePlayingTime(uint64_t time_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  playing_time_ms_ = time_ms;
}

unsigned int GstTrackSource::GetRendererHintA() { return 0; }
unsigned int GstTrackSource::GetRendererHintB() { return 0; }

// Zero, the initial value, is accepted; only negative limits are refused.
bool GstTrackSource::SetMaxBandwidth(int bandwidth) {
  if (bandwidth < 0) {
    LOG_ERROR("SetMaxBandwidth refused: %d", bandwidth);
    return false;
  }
  std::shared_ptr<DashPipeline> pipeline;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    max_bandwidth_ = bandwidth;
    pipeline = pipeline_;
  }
  LOG_INFO("max bandwidth %d bit/s", bandwidth);
  // Without a pipeline, storing the limit for Prepare() is all there is to do, so that counts as
  // success. Otherwise the pipeline's answer is returned, and the stored limit stays whatever it
  // says.
  return pipeline ? pipeline->SetMaxBandwidth(bandwidth) : true;
}

// Reports the limit last stored by SetMaxBandwidth(), not a measured value; 0 if none was set.
bool GstTrackSource::GetMaxBandwidth(int& bandwidth) {
  std::lock_guard<std::mutex> lock(mutex_);
  bandwidth = max_bandwidth_;
  return true;
}

void GstTrackSource::SetCurrentLatency(int64_t latency_ms) {
  LOG_DEBUG("latency %lld ms noted; this source has no low-latency mode",
            static_cast<long long>(latency_ms));
}

void GstTrackSource::SetCatchUpRate(double rate) {
  LOG_DEBUG("catch-up rate %f noted; this source has no low-latency mode", rate);
}

// Mode 2 is the one in which SetPlaybackRate() expects rates to be served by seeking.
int GstTrackSource::GetTrickPlayMode() { return 2; }

bool GstTrackSource::NeedPlayingTimeConversion() { return false; }

// Hands the time back unchanged and returns false, in keeping with NeedPlayingTimeConversion().
bool GstTrackSource::ConvertPlayingTime(uint64_t time_ms, uint64_t* converted_ms) {
  if (converted_ms) *converted_ms = time_ms;
  return false;
}

// Both times are in milliseconds, and either pointer may be null. They are 0 when nothing is
// prepared, the presentation is static, or the manifest gives no availability start.
void GstTrackSource::GetServerTime(uint64_t* server_time, uint64_t* start_time) {
  std::shared_ptr<DashPipeline> pipeline = CurrentPipeline();
  ManifestInfo manifest = pipeline ? pipeline->GetManifest() : ManifestInfo();
  uint64_t now = 0, start = 0;
  // The sign test also protects the cast below: a negative start would turn into a huge unsigned
  // time.
  if (manifest.dynamic && manifest.availability_start_ms >= 0) {
    // No UTCTiming is consulted: the local clock stands for the server's.
    now = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count());
    start = static_cast<uint64_t>(manifest.availability_start_ms);
  }
  if (server_time) *server_time = now;
  if (start_time) *start_time = start;
}

// Reports 0 when there is no pipeline, so the caller cannot tell that apart from an empty buffer.
void GstTrackSource::GetMqHealth(uint64_t* buffered_ns) {
  if (!buffered_ns) return;
  std::shared_ptr<DashPipeline> pipeline = CurrentPipeline();
  *buffered_ns = pipeline ? pipeline->GetBufferedNs() : 0;
}

// Changes only the source's stored values; an existing pipeline keeps the configuration that
// Prepare() gave it.
void GstTrackSource::UpdateAttributes(PropertyMap properties) {
  ApplyProperties(properties);
  if (CurrentPipeline()) LOG_INFO("attributes stored; a new resolution cap applies at the next Prepare");
}

// Counts video representations only, and gives 0 when nothing is prepared.
int GstTrackSource::GetAvailableBitstreamCount() {
  std::shared_ptr<DashPipeline> pipeline = CurrentPipeline();
  return pipeline ? pipeline->GetManifest().video_representations : 0;
}

void GstTrackSource::SetAppId(const std::string& app_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  app_id_ = app_id;
}

bool GstTrackSource::IsResolutionCapable() { return true; }

}  // namespace internal
}  // namespace orvex
