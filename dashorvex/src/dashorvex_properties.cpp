/*
 * Takes named string settings and answers named queries. A setting is acted on at once, passed
 * straight to the track source, or kept in track_state_ under its name. Once the state is past
 * kTrackSourceReady, a setting that reaches the end of the call also pushes the kept properties to
 * the source through UpdateAtrributes, which copies a resolution cap onto the video tracks as
 * well. Values given earlier therefore wait in track_state_ until such a push.
 */
#include <cctype>
#include <string>

#include "dashorvex/dashorvex.h"
#include "dashorvex/internal.h"
#include "dashorvex/lowlatency_config.h"
#include "platform/log.h"

namespace orvex {

namespace {
constexpr const char* kFixedMaxResolutionPrefix = "FIXED_MAX_RESOLUTION=";

// Relies on the numeric order of the State enumerators. The comparison is strict, so the floor
// state itself does not count.
bool IsAfter(State state, State floor) {
  return static_cast<int>(state) > static_cast<int>(floor);
}

std::string ToUpper(std::string text) {
  // toupper is undefined for negative values, which a plain char can hold, hence the cast first.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}
}  // namespace

void DashPlayer::SetStreamingProperty(const std::string& type, const std::string& value) {
  DASHORVEX_CALL_SCOPE();
  LOG_ENTER;
  LOG_DEBUG("type %s  value %s", type.c_str(), value.c_str());
  const State state = GetState();
  if (type == "ADAPTIVE_INFO") {
    const size_t eq = value.find('=');
    if (eq != std::string::npos && value.compare(0, eq + 1, kFixedMaxResolutionPrefix) == 0) {
      // "FIXED_MAX_RESOLUTION=1280x720" is kept as ADAPTIVE_INFO_FIXED_MAX_RESOLUTION with the
      // value "1280X720", the key UpdateAtrributes reads back.
      track_state_.SetProperty(type + "_" + value.substr(0, eq), ToUpper(value.substr(eq + 1)));
    } else {
      track_state_.SetProperty(type, value);
    }
  } else if (type == "NETWORK_SPEED" && IsAfter(state, State::kIdle) && tracksource_) {
    LOG_DEBUG("going to set network speed with value %s", value.c_str());
    tracksource_->SetNetworkSpeed(value);
  } else if (type == "CONFIG_LOW_LATENCY") {
    dinternal::LowLatencyConfig config;
    std::string error;
    if (!dinternal::ParseLowLatencyConfig(value, &config, &error)) {
      LOG_ERROR("ignoring CONFIG_LOW_LATENCY [%s]: %s", value.c_str(), error.c_str());
      LOG_LEAVE;
      return;
    }
    // The defaults 0 and 1.0 serve the log alone; Configure gets the config with its unset fields
    // still unset.
    LOG_DEBUG(
        "going to set lowlatency settings from application with value targetlatency=%lld, "
        "maxlatency=%lld, maxplaybackrate=%lf,",
        static_cast<long long>(config.target_latency_ms.value_or(0)),
        static_cast<long long>(config.max_latency_ms.value_or(0)),
        static_cast<double>(config.max_playback_rate.value_or(1.0f)));
    latency_->Configure(LLCatchup::Origin::kApplication, config);
  } else if (type == "ATSC3_L1_SERVER_TIME") {
    if (IsAfter(state, State::kTrackSourceReady) && tracksource_) {
      tracksource_->SetStreamingProperty(type, value);
    } else {
      track_state_.SetProperty(type, value);
    }
  } else if (type == "AUDIO_DESCRIPTION") {
    if (value == "ON" || value == "OFF") {
      track_state_.SetProperty(type, value);
    } else {
      LOG_ERROR("Invalid AUDIO_DESCRIPTION string : \"%s\"", value.c_str());
    }
  } else {
    // NETWORK_SPEED also lands here while the state is not past kIdle or there is no source, so it
    // is kept instead of applied.
    LOG_INFO("common attributes %s", type.c_str());
    track_state_.SetProperty(type, value);
  }
  if (IsAfter(state, State::kTrackSourceReady)) UpdateAtrributes();
  LOG_LEAVE;
}

std::string DashPlayer::GetStreamingProperty(const std::string& type) {
  DASHORVEX_CALL_SCOPE({});
  // Without a source even the two latency queries, which do not use it, answer with an empty
  // string.
  if (!tracksource_) return {};
  if (type == "CUR_LATENCY") {
    std::string text = std::to_string(static_cast<unsigned long long>(latency_->CurrentLatencyMs()));
    LOG_DEBUG("ll_.cur_latency_ms_:%s", text.c_str());
    return text;
  }
  if (type == "TARGET_LATENCY") {
    std::string text = std::to_string(static_cast<unsigned long long>(latency_->TargetLatencyMs()));
    LOG_DEBUG("ll_.target_latency_ms_:%s", text.c_str());
    return text;
  }
  return tracksource_->GetStreamingProperty(type);
}

void DashPlayer::UpdateAtrributes() {
  if (!tracksource_) return;
  tracksource_->UpdateAttributes(track_state_.AllProperties());
  const std::string cap = track_state_.Property("ADAPTIVE_INFO_FIXED_MAX_RESOLUTION");
  if (cap.empty()) return;
  LOG_DEBUG("ADAPTIVE_INFO_FIXED_MAX_RESOLUTION = %s", cap.c_str());
  int width = 0;
  int height = 0;
  // A cap that does not parse leaves the tracks' limits as they were.
  if (!dinternal::ParseResolution(cap, &width, &height)) return;
  track_state_.EditTracks([width, height](std::vector<Track>& tracks) {
    for (Track& t : tracks) {
      if (t.type != kTrackTypeVideo) continue;
      t.maxwidth = width;
      t.maxheight = height;
    }
  });
}

}  // namespace orvex
