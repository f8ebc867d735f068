// Queries, properties and the settings that tune the source.
#include <json/json.h>

#include <cmath>

#include "dash_track_source.h"
#include "platform/log.h"

namespace orvex {
namespace internal {
namespace {

constexpr double kMaxRate = 64.0;  // beyond this, seeks could not keep up

// The profiles attribute can list several names, so this searches instead of comparing. A longer
// name that begins with this one, such as one with a year appended, matches too.
bool IsDvbDash(const mpd::Mpd& mpd) {
  return mpd.profiles.find("urn:dvb:dash:profile:dvb-dash") != std::string::npos;
}

// Looks at the first period only. The maxima are raised from whatever the caller passes in, so
// they must start at 0, and either pointer may be null. A set with max_width 1920 and
// representations 1280 and 960 wide gives a count of 2 and a width of 1920.
int VideoRepresentations(const mpd::Mpd& mpd, int* max_width, int* max_height) {
  int count = 0;
  if (mpd.periods.empty()) return 0;
  for (const auto& set : mpd.periods.front().adaptation_sets) {
    if (set.content_type != mpd::ContentType::kVideo) continue;
    if (max_width) *max_width = std::max(*max_width, set.max_width);
    if (max_height) *max_height = std::max(*max_height, set.max_height);
    for (const auto& r : set.representations) {
      ++count;
      if (max_width) *max_width = std::max(*max_width, r.width);
      if (max_height) *max_height = std::max(*max_height, r.height);
    }
  }
  return count;
}

}  // namespace

// Replaces the whole map, so a key missing from the new one is gone.
void DashTrackSource::SetIniProperty(const std::map<std::string, bool>& properties) {
  std::lock_guard<std::mutex> lock(mutex_);
  ini_properties_ = properties;
}

// A missing, zero or negative value leaves that limit as it was. Running streams get the result at
// once, and OpenStreams applies the stored limits to the slots it makes later.
void DashTrackSource::SetBufferConfig(const std::map<std::string, int>& config) {
  std::vector<stream::SegmentStream*> streams;
  stream::SegmentStream::Limits limits;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto time = config.find("total_buffer_size_in_time");
    if (time != config.end() && time->second > 0) buffer_time_ms_ = time->second;
    auto bytes = config.find("total_buffer_size_in_byte");
    if (bytes != config.end() && bytes->second > 0) buffer_bytes_ = bytes->second;
    limits = LimitsLocked();
    // These raw pointers are owned by slots_ and hold good only while the lock is held, which is
    // why the loop that uses them stays inside it.
    for (const auto& s : slots_) streams.push_back(s->stream.get());
    LOG_INFO("buffer limits %lld ms, %lld bytes", static_cast<long long>(buffer_time_ms_),
             static_cast<long long>(buffer_bytes_));
    for (auto* s : streams) s->SetLimits(limits);  // a leaf call: takes the stream's lock only
  }
}

void DashTrackSource::SetDrm(const drm::Property& property) {
  // Protected samples leave with their protection metadata; the renderer
  // decrypts them with the key session of the same handle.
  LOG_INFO("SetDrm: type %d, handle %d", static_cast<int>(property.type), property.handle);
}

// Prefers the total given by the manifest and otherwise uses the end of the last period: a start
// of 60,000 ms and a duration of 30,000 give 90,000. When it returns false, the output is left
// untouched.
bool DashTrackSource::GetDuration(int64_t* duration_ms) {
  if (!duration_ms) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!mpd_) {
    LOG_ERROR("GetDuration: not prepared");
    return false;
  }
  if (mpd_->dynamic) {
    LOG_DEBUG("GetDuration: a live presentation has no duration");
    return false;
  }
  if (mpd_->media_presentation_duration_ms >= 0) {
    *duration_ms = mpd_->media_presentation_duration_ms;
    return true;
  }
  const mpd::Period& last = mpd_->periods.back();
  if (last.duration_ms < 0) return false;
  *duration_ms = last.start_ms + last.duration_ms;
  return true;
}

// The computed keys are tested first, so a stored property of the same name is never returned for
// them. Before a manifest is loaded, the two yes/no keys answer 0.
std::string DashTrackSource::GetStreamingProperty(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  const bool dynamic = mpd_ && mpd_->dynamic;
  if (key == "IS_LIVE") return dynamic ? "1" : "0";
  if (key == "IS_DVB_DASH") return mpd_ && IsDvbDash(*mpd_) ? "1" : "0";
  if (key == "GET_LIVE_DURATION") {
    if (!mpd_) return {};
    if (dynamic) {
      // Only start and edge are reported: 5000 and 65000 give 5000|65000.
      int64_t start = 0, end = 0, edge = 0;
      if (!LiveWindowLocked(&start, &end, &edge)) return {};
      // Seekable up to the live edge: later media is not fetchable yet.
      return std::to_string(start) + "|" + std::to_string(edge);
    }
    if (mpd_->media_presentation_duration_ms >= 0)
      return "0|" + std::to_string(mpd_->media_presentation_duration_ms);
    return {};
  }
  if (key == "INTERNAL_START_TIME") {
    // Where the first sample is, in presentation time: live timestamps count
    // from availabilityStartTime, and a resume position starts past 0.
    if (dynamic) return std::to_string(live_start_ms_);
    // A resume position of 30000 is returned as such, while 0 gives -1, which means no position
    // was set.
    return std::to_string(start_ms_ > 0 ? static_cast<int64_t>(start_ms_) : -1);
  }
  auto it = properties_.find(key);
  if (it != properties_.end()) return it->second;
  LOG_DEBUG("streaming property [%s] unknown", key.c_str());
  return {};
}

// Takes the same path as UpdateAttributes, as a map with a single entry.
void DashTrackSource::SetStreamingProperty(const std::string& key, const std::string& value) {
  LOG_INFO("streaming property [%s] = [%s]", key.c_str(), value.c_str());
  ApplyProperties({{key, value}});
}

bool DashTrackSource::GetDashStreamInfo(std::string& info) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!mpd_) {
    LOG_ERROR("GetDashStreamInfo: not prepared");
    return false;
  }
  // Must start at 0, since VideoRepresentations only ever raises them.
  int max_width = 0, max_height = 0;
  Json::Value root;
  root["is_live"] = mpd_->dynamic;
  root["profiles"] = mpd_->profiles;
  // This call also fills the two maxima, so it has to come before the lines that store them.
  root["video_representations"] = VideoRepresentations(*mpd_, &max_width, &max_height);
  root["max_width"] = max_width;
  root["max_height"] = max_height;
  // Live is reported as -1. A static manifest that gives no total also yields a negative value,
  // since the field is passed on unchanged.
  root["duration_ms"] = static_cast<Json::Int64>(
      mpd_->dynamic ? -1 : mpd_->media_presentation_duration_ms);
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  info = Json::writeString(writer, root);
  return true;
}

void DashTrackSource::SetNetworkSpeed(const std::string& value) {
  LOG_WARN("SetNetworkSpeed [%s] ignored: the source measures its downloads itself",
           value.c_str());
}

// Only judges the rate and stores nothing. Negative rates are allowed within the same bound, so
// -64 passes and 65 does not.
ErrorType DashTrackSource::SetPlaybackRate(double rate) {
  // Any rate is served by seeking (trick play mode 2) as long as it is a
  // real, non-zero speed the seeks can follow.
  if (!std::isfinite(rate) || rate == 0.0 || std::fabs(rate) > kMaxRate) {
    LOG_ERROR("playback rate %f cannot be served", rate);
    return ErrorType::kInvalidParameter;
  }
  LOG_INFO("playback rate %f", rate);
  return ErrorType::kNone;
}

SourceType DashTrackSource::GetSourceType() {
  std::lock_guard<std::mutex> lock(mutex_);
  return type_;
}

void DashTrackSource::SetResumeBufferingConfig() {
  LOG_DEBUG("resume buffering: the configured limits apply");
}

void DashTrackSource::SetSeekStartBufferingConfig() {
  LOG_DEBUG("seek-start buffering: the configured limits apply");
}

bool DashTrackSource::GetLiveStatus() {
  std::lock_guard<std::mutex> lock(mutex_);
  return mpd_ && mpd_->dynamic;
}

// False until a manifest has been loaded.
bool DashTrackSource::IsLowLatency() {
  std::lock_guard<std::mutex> lock(mutex_);
  return mpd_ && IsLowLatencyMpd(*mpd_);
}

bool DashTrackSource::IsValidSeekPosition(uint64_t time_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!mpd_) {
    LOG_ERROR("IsValidSeekPosition: not prepared");
    return false;
  }
  const int64_t t = static_cast<int64_t>(time_ms);
  if (mpd_->dynamic) {
    int64_t start = 0, end = 0, edge = 0;
    // The bounds are filled in by the call on the left, so it must be evaluated first. Both ends
    // are inclusive.
    return LiveWindowLocked(&start, &end, &edge) && t >= start && t <= end;
  }
  // Without a known total duration, no position in a static presentation is accepted.
  return mpd_->media_presentation_duration_ms >= 0 && t <= mpd_->media_presentation_duration_ms;
}

// Collects the due events under the lock and posts them after releasing it. Before a manifest is
// loaded the time is still recorded, but no events are looked up.
void DashTrackSource::UpdatePlayingTime(uint64_t time_ms) {
  std::vector<mpd::DueEvent> due;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    playing_time_ms_ = time_ms;
    if (mpd_) due = events_due_.Advance(*mpd_, position_floor_ms_, static_cast<int64_t>(time_ms));
  }
  // Each event as a pair: what it is (scheme and value), then its data.
  for (const mpd::DueEvent& e : due) {
    MessageParam type, data;
    // A scheme S with value 1 becomes "S 1"; without a value the scheme stands alone.
    type.data = e.value.empty() ? e.scheme_id_uri : e.scheme_id_uri + " " + e.value;
    type.size = static_cast<int>(type.data.size());
    type.code = static_cast<int>(e.event.id);
    data.data = e.event.message_data;
    data.size = static_cast<int>(data.data.size());
    // Both messages carry the same id, which lets a listener match the data to its type.
    data.code = static_cast<int>(e.event.id);
    LOG_INFO("event %s id %llu at %lld ms", type.data.c_str(),
             static_cast<unsigned long long>(e.event.id),
             static_cast<long long>(e.event.presentation_time_ms));
    // Both messages are captured by value, so the posted function does not depend on this loop's
    // locals. Sending them from one function keeps each pair together and in order.
    Post([type, data](EventListener* listener) {
      listener->OnAdaptiveStreamingControlEvent(StreamingMessageType::kStreamEventType, type);
      listener->OnAdaptiveStreamingControlEvent(StreamingMessageType::kStreamEventData, data);
    });
  }
}

unsigned int DashTrackSource::GetRendererHintA() { return 0; }
unsigned int DashTrackSource::GetRendererHintB() { return 0; }

bool DashTrackSource::SetMaxBandwidth(int bandwidth) {
  // Zero is accepted; only negative values are refused.
  if (bandwidth < 0) {
    LOG_ERROR("SetMaxBandwidth refused: %d", bandwidth);
    return false;
  }
  // Read at the next segment boundary of every stream.
  max_bandwidth_.store(bandwidth);
  LOG_INFO("max bandwidth %d bit/s", bandwidth);
  return true;
}

bool DashTrackSource::GetMaxBandwidth(int& bandwidth) {
  // max_bandwidth_ is read and written with atomic operations, so neither accessor takes mutex_.
  bandwidth = max_bandwidth_.load();
  return true;
}

void DashTrackSource::SetCatchUpRate(double rate) {
  std::lock_guard<std::mutex> lock(mutex_);
  catch_up_rate_ = rate;
  LOG_DEBUG("catch-up rate %f", rate);
}

// The mode that SetPlaybackRate relies on, where speeds are served by seeking.
int DashTrackSource::GetTrickPlayMode() { return 2; }

bool DashTrackSource::NeedPlayingTimeConversion() { return false; }

// Hands the time back unchanged and returns false, in line with NeedPlayingTimeConversion.
bool DashTrackSource::ConvertPlayingTime(uint64_t time_ms, uint64_t* converted_ms) {
  if (converted_ms) *converted_ms = time_ms;
  return false;
}

// Reports the shortest lead among the audio and video streams. With video pushed to 12,000 ms and
// audio to 9,000, both held from 4,000, the leads are 8,000 and 5,000, so the result is
// 5,000,000,000 ns. With no such stream it is 0.
void DashTrackSource::GetMqHealth(uint64_t* buffered_ns) {
  if (!buffered_ns) return;
  std::lock_guard<std::mutex> lock(mutex_);
  // What the source itself holds (downloaded, not yet handed out): the
  // quantity its buffer limits bound. The renderer's queue is its own.
  int64_t least = -1;
  for (const auto& s : slots_) {
    if (s->type == kTrackTypeSubtitle) continue;
    const int64_t end = s->stream->PushedEndMs();
    // A negative end means nothing was pushed yet and counts as no lead, as does an end that lies
    // before the held position.
    const int64_t ahead = end < 0 ? 0 : std::max<int64_t>(0, end - s->stream->HeldFromMs());
    // Playback stalls on whichever runs dry first.
    least = least < 0 ? ahead : std::min(least, ahead);
  }
  *buffered_ns = static_cast<uint64_t>(std::max<int64_t>(0, least)) * 1000000ULL;
}

void DashTrackSource::UpdateAttributes(PropertyMap properties) {
  // A new resolution cap applies at the next segment boundary.
  ApplyProperties(properties);
}

// Counts the first period's video representations, or gives 0 before a manifest is loaded.
int DashTrackSource::GetAvailableBitstreamCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return mpd_ ? VideoRepresentations(*mpd_, nullptr, nullptr) : 0;
}

void DashTrackSource::SetAppId(const std::string& app_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  app_id_ = app_id;
}

bool DashTrackSource::IsResolutionCapable() { return true; }

}  // namespace internal
}  // namespace orvex
