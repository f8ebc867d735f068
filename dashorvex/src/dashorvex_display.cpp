/*
 * Passes the application's display, sound and identity settings on to the track renderer, and
 * reads platform keys that describe the panel, the model year and the multi-screen mode. Most
 * calls first check the player state and that a renderer exists, then leave the result to the
 * renderer. The alternative video resource and picture quality are instead stored in members, and
 * only before the player leaves kIdle. The mute flag is kept under state_kv_mutex_ so that it can
 * be read back without asking the renderer. The application's identity is also stored, and later
 * goes into the KPI keys together with the active tracks.
 */
#include <json/json.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "dashorvex/dashorvex.h"
#include "orvexcore/caf_logger.h"
#include "orvexcore/codec_logger.h"
#include "orvexcore/track_util.h"
#include "platform/log.h"
#include "platform/services.h"

namespace orvex {

namespace {

// The two distinct refusal texts: most operations log the first, the ROI
// and rotation setters the second.
#define LOG_INVALID_STATE_SPACED(state) \
  LOG_ERROR("Invalid State , current %d", static_cast<int>(state))
#define LOG_INVALID_STATE(state) LOG_ERROR("Invalid State, current %d", static_cast<int>(state))

// Stricter than the "not kNone" test of the setters: queries that use it are refused in kIdle and
// in kTrackSourceReady as well.
bool IsPrepared(State s) {
  return s == State::kReady || s == State::kPlaying || s == State::kPaused;
}

// A key that cannot be read counts as false, so callers cannot tell a missing feature from a
// failed lookup except by the log.
bool ReadBoolKey(const char* key) {
  bool value = false;
  int err = sysinfo_get_custom_bool(key, &value);
  if (err != PLATFORM_ERROR_NONE) {
    LOG_ERROR("fail to get system info [%d]", err);
    return false;
  }
  return value;
}

}  // namespace

bool DashPlayer::SetDisplay(const DisplayType& type, const uint32_t surface_id, const int x,
                            const int y, const int w, const int h) {
  DASHORVEX_CALL_SCOPE(false);
  State state = GetState();
  if (state == State::kNone || !trackrenderer_) {
    LOG_INVALID_STATE_SPACED(state);
    return false;
  }
  // The origin may be zero but the size may not: 0,0,1920,1080 passes, while a width of 0 is
  // refused before the renderer sees it. There is no upper bound here, so a rectangle larger than
  // the panel is left to the renderer.
  if (x < 0 || y < 0 || w <= 0 || h <= 0) {
    LOG_ERROR("invalid display coordinates value/s");
    return false;
  }
  LOG_DEBUG("surfaceid:%d, x:%d, y:%d, w:%d, h:%d", surface_id, x, y, w, h);
  return trackrenderer_->SetDisplay(type, surface_id, x, y, w, h);
}

bool DashPlayer::SetDisplay(const DisplayType& type, void* window) {
  DASHORVEX_CALL_SCOPE(false);
  State state = GetState();
  if (state == State::kNone || !trackrenderer_) {
    LOG_INVALID_STATE_SPACED(state);
    return false;
  }
  return trackrenderer_->SetDisplay(type, window);
}

// True means that the mode was handed to the renderer, not that it took effect.
bool DashPlayer::SetDisplayMode(const DisplayMode& mode) {
  DASHORVEX_CALL_SCOPE(false);
  State state = GetState();
  if (state == State::kNone || !trackrenderer_) {
    LOG_INVALID_STATE_SPACED(state);
    return false;
  }
  trackrenderer_->SetDisplayMode(mode);
  return true;
}

bool DashPlayer::SetDisplayRoi(const Geometry& roi) {
  DASHORVEX_CALL_SCOPE(false);
  State state = GetState();
  if (state == State::kNone || !trackrenderer_) {
    LOG_INVALID_STATE(state);
    return false;
  }
  if (roi.x < 0 || roi.y < 0 || roi.w <= 0 || roi.h <= 0) {
    LOG_ERROR("invalid roi value/s");
    return false;
  }
  return trackrenderer_->SetDisplayRoi(roi);
}

bool DashPlayer::SetVideoRoi(const CropArea& area) {
  DASHORVEX_CALL_SCOPE(false);
  State state = GetState();
  if (state == State::kNone || !trackrenderer_) {
    LOG_INVALID_STATE(state);
    return false;
  }
  // Same rule as for the display rectangle: offsets from zero up, sizes above zero. No upper limit
  // is tested here.
  if (area.scale_x < 0 || area.scale_y < 0 || area.scale_w <= 0 || area.scale_h <= 0) {
    LOG_ERROR("invalid roi value/s");
    return false;
  }
  return trackrenderer_->SetVideoRoi(area);
}

bool DashPlayer::SetDisplayRotate(const DisplayRotation& rotate) {
  DASHORVEX_CALL_SCOPE(false);
  LOG_ENTER;
  State state = GetState();
  if (state == State::kNone || !trackrenderer_) {
    LOG_INVALID_STATE(state);
    return false;
  }
  // Compared as integers because a caller can cast any number to the enum; values outside zero to
  // kRotate270 stop here.
  if (static_cast<int>(rotate) < 0 ||
      static_cast<int>(rotate) > static_cast<int>(DisplayRotation::kRotate270)) {
    LOG_ERROR("Invalid Rotation Value");
    return false;
  }
  int year = 0;
  // Models of 2019 refuse rotation, whichever of the two forms the platform gives the year in. If
  // the year cannot be read, the condition is false and the request still goes to the renderer.
  if (GetTVYear(year) && (year == 19 || year == 2019)) return false;
  return trackrenderer_->SetDisplayRotate(rotate);
}

bool DashPlayer::GetDisplayRotate(DisplayRotation* rotate) {
  DASHORVEX_CALL_SCOPE(false);
  State state = GetState();
  if (state == State::kNone || !trackrenderer_) {
    LOG_INVALID_STATE_SPACED(state);
    return false;
  }
  return trackrenderer_->GetDisplayRotate(rotate);
}

// The return value tells whether the question could be asked, and is_supported holds the answer.
// An unsupported rotation therefore gives true with is_supported false. The flag is cleared first
// so that a refusal leaves it false too.
bool DashPlayer::GetDisplayRotationSupport(bool& is_supported) {
  DASHORVEX_CALL_SCOPE(false);
  is_supported = false;
  State state = GetState();
  if (!IsPrepared(state) || !trackrenderer_) {
    LOG_INVALID_STATE_SPACED(state);
    return false;
  }
  boost::any value;
  trackrenderer_->GetAttribute(TrackRendererAdapter::Attribute::kDisplayRotationSupport, &value);
  // The pointer form of any_cast gives null for an empty value or another type instead of
  // throwing. The type must match exactly: a signed int holding 1 would read as unsupported.
  const unsigned int* supported = boost::any_cast<unsigned int>(&value);
  is_supported = supported != nullptr && *supported == 1;
  return true;
}

bool DashPlayer::IsRotatableDevice() {
  // Both keys are read even when the first already answers.
  const bool rotator = ReadBoolKey("com.quessa/featureconf/display_rotator_supported");
  const bool portrait = ReadBoolKey("com.quessa/featureconf/frame_portrait_mode_support");
  return rotator || portrait;
}

// Also used by a source change that is not seamless: it hides the picture before the renderer
// seeks and shows it again once the change is through.
bool DashPlayer::SetDisplayVisible(bool is_visible) {
  DASHORVEX_CALL_SCOPE(false);
  State state = GetState();
  if (state == State::kNone || !trackrenderer_) {
    LOG_INVALID_STATE_SPACED(state);
    return false;
  }
  return trackrenderer_->SetDisplayVisible(is_visible);
}

void DashPlayer::SetWindowStandAloneMode() {
  DASHORVEX_CALL_SCOPE();
  LOG_ENTER;
  if (trackrenderer_) {
    // boost::any keeps the exact type, so the value is made a uint32_t explicitly; a plain 1 would
    // be stored as int and fail a cast to uint32_t. Without a renderer the request is dropped, not
    // remembered.
    trackrenderer_->SetAttribute(TrackRendererAdapter::Attribute::kWindowStandAloneMode,
                                 boost::any(uint32_t{1}));
  }
  LOG_LEAVE;
}

void DashPlayer::SetVideoStillMode(const StillMode& type) {
  DASHORVEX_CALL_SCOPE();
  LOG_ENTER;
  if (trackrenderer_) trackrenderer_->SetVideoStillMode(type);
  LOG_LEAVE;
}

void DashPlayer::SetVideoFrameBufferType(DecodedVideoFrameBufferType type) {
  LOG_ENTER;
  State state = GetState();
  if (state != State::kIdle) LOG_INVALID_STATE_SPACED(state);
  // Accepted in kIdle without further effect: nothing consumes the type.
}

bool DashPlayer::GetVirtualRscId(RscType type, int* virtual_id) {
  DASHORVEX_CALL_SCOPE(false);
  LOG_ENTER;
  // Tested before the state because the refusal below writes -1 through the pointer.
  if (virtual_id == nullptr) return false;
  State state = GetState();
  if (!IsPrepared(state) || !trackrenderer_) {
    LOG_INVALID_STATE_SPACED(state);
    *virtual_id = -1;
    return false;
  }
  bool ret = trackrenderer_->GetVirtualRscId(type, virtual_id);
  LOG_LEAVE;
  return ret;
}

// Only stored, not passed to a renderer here, which is why it is refused once the player has left
// kIdle.
bool DashPlayer::SetAlternativeVideoResource(unsigned int rsc_type) {
  LOG_ENTER;
  State state = GetState();
  if (state != State::kNone && state != State::kIdle) {
    LOG_INVALID_STATE_SPACED(state);
    return false;
  }
  alternative_video_resource_ = rsc_type;
  return true;
}

bool DashPlayer::SetAdvancedPictureQualityType(AdvPictureQualityType type) {
  LOG_ENTER;
  State state = GetState();
  if (state != State::kNone && state != State::kIdle) {
    LOG_INVALID_STATE_SPACED(state);
    return false;
  }
  picture_quality_type_ = type;
  // Records that a type was chosen at all, which the stored type alone cannot show.
  picture_quality_set_ = true;
  return true;
}

bool DashPlayer::SetAudioMute(bool is_mute) {
  DASHORVEX_CALL_SCOPE(false);
  State state = GetState();
  if (state == State::kNone || !trackrenderer_) {
    LOG_INVALID_STATE_SPACED(state);
    return false;
  }
  // The flag is recorded only after the renderer accepts it, so a refused call leaves IsMuted as
  // it was. The lock is taken after the renderer call and is not held across it.
  if (!trackrenderer_->SetAudioMute(is_mute)) return false;
  MutexLock lock(state_kv_mutex_);
  state_kvs_[KVType::kAudioMute] = is_mute;
  return true;
}

// Answers from the value SetAudioMute recorded, not from the renderer. False can therefore mean
// unmuted, never set, or no player state yet.
bool DashPlayer::IsMuted() {
  LOG_ENTER;
  if (GetState() == State::kNone) {
    LOG_DEBUG("invalid state");
    return false;
  }
  MutexLock lock(state_kv_mutex_);
  auto it = state_kvs_.find(KVType::kAudioMute);
  if (it == state_kvs_.end()) return false;
  const bool* muted = boost::any_cast<bool>(&it->second);
  return muted != nullptr && *muted;
}

// Needs kPlaying or kPaused, so a volume set in kReady is refused and not kept for later. The
// number is passed on without a range check.
bool DashPlayer::SetVolume(int volume) {
  DASHORVEX_CALL_SCOPE(false);
  LOG_ENTER;
  State state = GetState();
  if ((state != State::kPlaying && state != State::kPaused) || !trackrenderer_) {
    LOG_DEBUG("invalid state");
    return false;
  }
  return trackrenderer_->SetVolume(volume);
}

bool DashPlayer::GetVolume(int* volume) {
  DASHORVEX_CALL_SCOPE(false);
  LOG_ENTER;
  State state = GetState();
  if ((state != State::kPlaying && state != State::kPaused) || !trackrenderer_) {
    LOG_DEBUG("invalid state");
    return false;
  }
  return trackrenderer_->GetVolume(volume);
}

bool DashPlayer::SetAntiAcousticShock() {
  DASHORVEX_CALL_SCOPE(false);
  LOG_ENTER;
  State state = GetState();
  // Unlike the volume calls this one is refused during kPlaying, but accepted in kPaused and
  // before playback if a renderer exists.
  if (state == State::kNone || state == State::kPlaying || !trackrenderer_) {
    LOG_DEBUG("invalid state");
    return false;
  }
  return trackrenderer_->SetAntiAcousticShock();
}

// Gives the year just as the platform reports it, in two or four digits, so callers must handle
// both or use GetTVYearShort_. On failure year is left untouched.
bool DashPlayer::GetTVYear(int& year) {
  int value = 0;
  if (sysinfo_get_custom_int("com.quessa/featureconf/product.tv_year", &value) !=
      PLATFORM_ERROR_NONE) {
    return false;
  }
  year = value;
  return true;
}

// Both 2021 and 21 give 21. On failure the target is not written, so the caller must check the
// result or set a default first.
bool DashPlayer::GetTVYearShort_(int* year) {
  int value = 0;
  if (!GetTVYear(value)) return false;
  // Platforms give the year as 21 or as 2021.
  *year = value >= 2000 ? value - 2000 : value;
  return true;
}

void DashPlayer::SetAppId(const std::string& app_id) {
  DASHORVEX_CALL_SCOPE();
  LOG_ENTER;
  // Stored before the renderer is tried, so the id is kept even when no renderer exists yet;
  // MakeKpiKeys_ reads it from there.
  app_.SetId(app_id);
  if (trackrenderer_) trackrenderer_->SetAppId(app_id);
  CafLogger::SetAppId(app_id);
}

void DashPlayer::SetAppInfo(const PlayerAppInfo& app_info) {
  DASHORVEX_CALL_SCOPE();
  LOG_ENTER;
  app_.Set(app_info);
  if (trackrenderer_) trackrenderer_->SetAppInfo(app_info);
  CafLogger::SetAppId(app_info.id);
  LOG_LEAVE;
}

int DashPlayer::GetResolutionType_() {
  LOG_ENTER;
  int height = 1080;
  int width = 1920;
  // The defaults are set again on failure, so the result does not depend on what a failed call
  // left in the variable.
  if (sysinfo_get_custom_int("com.quessa/featureconf/panel_resolution_height", &height) !=
      PLATFORM_ERROR_NONE) {
    height = 1080;
  }
  if (sysinfo_get_custom_int("com.quessa/featureconf/panel_resolution_width", &width) !=
      PLATFORM_ERROR_NONE) {
    width = 1920;
  }
  LOG_INFO("Panel Height and Width:[%d:%d]", height, width);
  // Both dimensions count, and the limits are exclusive. 1920x1080 gives 2, 3840x2160 gives 1
  // through the second branch, and 7680x4320 gives 3. A tall but narrow panel stays at 2. If the
  // height cannot be read it falls back to 1080, which gives 2 whatever the width.
  int type = 2;
  if (height > 2160) {
    type = width > 4096 ? 3 : (width > 1920 ? 1 : 2);
  } else if (height > 1080) {
    type = width > 1920 ? 1 : 2;
  }
  LOG_LEAVE;
  return type;
}

// True only for a JSON object whose "mode" is the string "on". A failed read or parse counts as
// off, and the source change then skips its check for content above FHD.
bool DashPlayer::GetMultiScreenInfo_() {
  LOG_ENTER;
  char* raw = nullptr;
  if (kvstore_get_str("memory/multiscreen/info", &raw) != PLATFORM_ERROR_NONE || raw == nullptr) {
    // One branch serves a failed call and a null result, since free accepts null.
    std::free(raw);
    LOG_ERROR("Fail to get memory/multiscreen/info setting info.");
    return false;
  }
  // Copied so that the platform's buffer can be freed at once, before the early returns below.
  std::string text(raw);
  std::free(raw);
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors)) {
    LOG_ERROR("Fail to parse memory/multiscreen/info content info[%s], error[%s]", text.c_str(),
              errors.c_str());
    return false;
  }
  // The order matters: JsonCpp allows member lookup only on an object or null, so the object test
  // must come first.
  if (!root.isObject() || !root.isMember("mode") || !root["mode"].isString()) return false;
  return root["mode"].asString() == "on";
}

// Fields without a source or a matching active track keep the defaults of CodecLoggerKeys.
kpi::CodecLoggerKeys DashPlayer::MakeKpiKeys_() {
  kpi::CodecLoggerKeys keys;
  if (tracksource_) keys.src_type = tracksource_->GetSourceType();
  keys.drm_type = stream_->Drm().type;
  // When several tracks of a type are active, the last one wins.
  for (const Track& t : GetActiveTrackInfo()) {
    if (t.type == kTrackTypeVideo) {
      // The container comes from the video track only, so a stream with just audio leaves it at
      // its default. Width and height are the track's maximum, not necessarily the size now
      // playing.
      keys.container_type = t.container_type;
      keys.v_decoder_type = 0;
      keys.v_codec = t.mimetype;
      keys.v_tag = t.codec_tag;
      keys.width = t.maxwidth;
      keys.height = t.maxheight;
    } else if (t.type == kTrackTypeAudio) {
      keys.a_decoder_type = 0;
      keys.a_codec = t.mimetype;
      keys.a_tag = t.codec_tag;
    }
  }
  keys.app_id = app_.Get().id;
  return keys;
}

}  // namespace orvex
