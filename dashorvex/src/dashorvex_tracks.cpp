/*
 * Answers questions about the tracks of the current source and carries out the application's track
 * choices. The source owns the track list, the feeder moves its data to the renderer, and a change
 * of track has to stop, flush and restart these three in a fixed order. Choices made before
 * playback are kept in track_state_ and take effect later. UpdateFeasibleMaxResolution_ derives
 * the size limit that UpdateTrackInfo_ then writes into the tracks, so it has to run first for the
 * limit to count. The last two methods judge whether content fits multiview and whether two
 * sources' tracks match closely enough.
 */
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "dashorvex/dashorvex.h"
#include "dashorvex/internal.h"
#include "orvexcore/track_util.h"
#include "platform/log.h"
#include "platform/services.h"

namespace orvex {

namespace {

// Relies on the enumerators of State being declared in the order the player passes through them; a
// new state put in the wrong place would change every check made here.
bool IsStateAtLeast(State state, State floor) {
  return static_cast<int>(state) >= static_cast<int>(floor);
}

bool IsTrueText(const std::string& text) { return text == "TRUE" || text == "true"; }

struct MultiviewLimit {
  int width;
  int height;
  int fps;
};

// Names are matched exactly and with case. An unknown or empty name gets the smallest limit,
// 1920x1080 at 30 frames.
MultiviewLimit LimitForChipset(const std::string& chipset) {
  if (chipset == "TERNA1" || chipset == "TERNA2") return {4096, 2160, 60};
  if (chipset == "WILLO1" || chipset == "WILLO2" || chipset == "FENRO1" || chipset == "FENRO2")
    return {2560, 1440, 60};
  return {1920, 1080, 30};
}

// What decides whether one source's tracks can replace another's seamlessly.
struct TrackFacts {
  // True when the active video is wider than 1920 or higher than 1080.
  bool uhd = false;
  int sample_rate = 0;
  int channels = 0;
  std::string audio_mime;
  std::string video_mime;
  // Version and layer stay 0 unless the active audio is "audio/mpeg" of version 4, so for other
  // audio they never cause a mismatch.
  int version = 0;
  int layer = 0;
  bool mpeg4 = false;
  // Frames per second times 1000, or 0 when the track gives no usable frame rate.
  int fps_milli = 0;
};

}  // namespace

// Yields 0 without a renderer. The value is limited to the media already received: with a renderer
// clock of 12000 ms and media up to 10000 ms it gives 10000, so track changes do not seek past the
// data.
uint64_t DashPlayer::RendererPlayingTime_() {
  uint64_t time_ms = 0;
  if (trackrenderer_) trackrenderer_->GetPlayingTime(&time_ms);
  return WithinReceivedMedia_(time_ms);
}

std::vector<Track> DashPlayer::GetTrackInfo() {
  DASHORVEX_CALL_SCOPE({});
  if (!tracksource_ || !IsStateAtLeast(GetState(), State::kTrackSourceReady)) return {};
  return tracksource_->GetTrackInfo();
}

std::vector<_CaptionTracks> DashPlayer::GetCaptionTrackInfo() {
  DASHORVEX_CALL_SCOPE({});
  if (!tracksource_ || !IsStateAtLeast(GetState(), State::kTrackSourceReady)) return {};
  return tracksource_->GetCaptionTrackInfo();
}

// Returns -1 when the source is not ready, as distinct from 0 for no track of the type.
// SelectTrack depends on this: with a count of -1 every index from 0 up is out of range and
// refused.
int DashPlayer::GetTrackCount(TrackType type) {
  DASHORVEX_CALL_SCOPE(-1);
  if (!tracksource_ || !IsStateAtLeast(GetState(), State::kTrackSourceReady)) return -1;
  std::vector<Track> tracks = tracksource_->GetTrackInfo();
  return static_cast<int>(std::count_if(tracks.begin(), tracks.end(),
                                        [type](const Track& t) { return t.type == type; }));
}

// Compares with the index stored in the track, not with its place in the list, which mixes all
// types.
std::string DashPlayer::GetTrackLanguageCode(TrackType type, int index) {
  DASHORVEX_CALL_SCOPE({});
  if (!tracksource_ || !IsStateAtLeast(GetState(), State::kTrackSourceReady)) return {};
  for (const Track& t : tracksource_->GetTrackInfo()) {
    if (t.type == type && t.index == index) return t.language_code;
  }
  return {};
}

std::vector<Track> DashPlayer::GetActiveTrackInfo() {
  DASHORVEX_CALL_SCOPE({});
  if (!tracksource_ || !IsStateAtLeast(GetState(), State::kTrackSourceReady)) return {};
  std::vector<Track> active;
  if (!track_util::GetActiveTrackList(tracksource_->GetTrackInfo(), active)) {
    LOG_ERROR("There is no any active track");
  }
  return active;
}

bool DashPlayer::SelectTrack(TrackType type, int index) {
  DASHORVEX_CALL_SCOPE(false);
  LOG_ENTER;
  int count = GetTrackCount(type);
  if (index < 0 || index >= count) {
    LOG_ERROR("index[%d] is out of range[type:%d, cnt:%d]!", index, static_cast<int>(type), count);
    return false;
  }
  // State callbacks run with the state lock held, so a selection made from inside one is turned
  // away before it reaches the state machine.
  if (RefusedInStateCallback_("SelectTrack")) return false;
  // The operation is chosen by the state at this moment but runs inside ProcessEvent. It captures
  // its arguments by value, so it does not depend on this call's locals.
  devent::Operation op;
  if (IsStateAtLeast(GetState(), State::kReady)) {
    op = [this, type, index] { return SelectTrackPlaying_(type, index); };
  } else {
    op = [this, type, index] { return SelectTrackPreparing_(type, index); };
  }
  return state_manager_.ProcessEvent(devent::SelectTrack(std::move(op)));
}

// Used before playback is ready: only the source has to learn the choice, with time 0, as there is
// nothing to flush or seek. Without an active track active_index stays -1, and any valid index is
// passed on.
bool DashPlayer::SelectTrackPreparing_(TrackType type, int index) {
  if (!tracksource_) return false;
  Track active;
  int active_index = -1;
  if (track_util::GetActiveTrack(tracksource_->GetTrackInfo(), type, &active))
    active_index = active.index;
  if (index == active_index) {
    LOG_ERROR("the index[%d] is already activated", index);
  } else {
    LOG_INFO("activate tracktype : %d  index : %d  playingtime : %llu ms ",
             static_cast<int>(type), index, 0ULL);
    tracksource_->SelectTrack(type, index, 0);
  }
  return true;
}

bool DashPlayer::SelectTrackPlaying_(TrackType type, int index) {
  if (!tracksource_ || !trackrenderer_ || !feeder_) return false;
  Track active;
  if (!track_util::GetActiveTrack(tracksource_->GetTrackInfo(), type, &active)) {
    LOG_ERROR("Can not find active track with type [ %d ]", static_cast<int>(type));
    return false;
  }
  if (active.index == index) {
    LOG_ERROR("the index[%d] is already activated", index);
    return true;
  }
  // Seamless path: only the one track type is interrupted. The renderer drops the type before its
  // time is read, the feeder is in flushing mode while the source changes tracks, and the final
  // flush removes data of the old track before the new one is activated.
  if (tracksource_->IsSeamlessSelectable(type, active.index)) {
    trackrenderer_->Deactivate(type);
    uint64_t t = RendererPlayingTime_();
    LOG_INFO("activate tracktype : %d  index : %d  playingtime : %llu ms ", static_cast<int>(type),
             index, static_cast<unsigned long long>(t));
    feeder_->SetTrackFlushing(type, true);
    tracksource_->SelectTrack(type, index, t);
    feeder_->SetTrackFlushing(type, false);
    feeder_->Flush(type);
    Track selected;
    if (!track_util::GetActiveTrack(tracksource_->GetTrackInfo(), type, &selected)) {
      LOG_ERROR("Can not find active track with [%d] index", index);
      return false;
    }
    // A paused player stays paused: the renderer resumes with Resume.
    const bool playing = GetState() == State::kPlaying;
    // For audio a playing renderer is paused around the activation, and Start sets it going again.
    // Video is activated without the pause.
    if (playing && type == kTrackTypeAudio) trackrenderer_->Pause();
    trackrenderer_->Activate(type, selected);
    if (playing) trackrenderer_->Start();
    return true;
  }
  // Otherwise the whole pipeline is moved to the current position: the feeder stops first so that
  // no old data arrives during the seek, renderer and source seek to the same time at normal
  // speed, and the feeder restarts before the source resumes delivering.
  LOG_INFO("Can't select track seamless, need to do seek operation");
  uint64_t t = RendererPlayingTime_();
  LOG_ERROR("activate tracktype : %d  index : %d  playingtime : %llu ms ", static_cast<int>(type),
            index, static_cast<unsigned long long>(t));
  if (!tracksource_->SelectTrack(type, index, t)) return false;
  feeder_->Stop();
  trackrenderer_->Seek(t, 1.0);
  tracksource_->Pause();
  if (!tracksource_->Seek(t, 1.0)) return false;
  std::vector<TrackType> types = GetTrackTypes();
  if (!types.empty()) feeder_->Start(trackrenderer_.get(), types);
  tracksource_->Resume();
  Track selected;
  if (!track_util::GetActiveTrack(tracksource_->GetTrackInfo(), type, &selected)) {
    LOG_ERROR("Can not find active track with [%d] index", index);
    return false;
  }
  return true;
}

bool DashPlayer::Deactivate(TrackType type) {
  DASHORVEX_CALL_SCOPE(false);
  LOG_ENTER;
  if (type > kTrackTypeVideo) LOG_ERROR("Not supported tracktype");
  if (type < kTrackTypeAudio || type > kTrackTypeSubtitle) return false;
  State state = GetState();
  // Before the source is ready there is nothing to stop, so remembering the mark is enough and the
  // call succeeds.
  if (!IsStateAtLeast(state, State::kPlaying)) track_state_.SetDeactivated(type, true);
  if (!IsStateAtLeast(state, State::kTrackSourceReady)) return true;
  if (!feeder_ || !trackrenderer_) return false;
  // Flushing is left switched on here; Activate switches it off again. The position saved next is
  // where Activate seeks to: deactivated at 30000 ms, the type comes back with renderer and source
  // both at 30000 ms.
  feeder_->SetTrackFlushing(type, true);
  const uint64_t time_ms = RendererPlayingTime_();
  track_state_.SetDeactivateTimeMs(time_ms);
  LOG_INFO("playingtime : %llu ms ", static_cast<unsigned long long>(time_ms));
  return trackrenderer_->Deactivate(type);
}

bool DashPlayer::Activate(TrackType type) {
  DASHORVEX_CALL_SCOPE(false);
  LOG_ENTER;
  if (type > kTrackTypeVideo) LOG_ERROR("Not supported tracktype");
  if (type < kTrackTypeAudio || type > kTrackTypeSubtitle) return false;
  track_state_.SetDeactivated(type, false);
  if (!IsStateAtLeast(GetState(), State::kTrackSourceReady)) return true;
  if (!feeder_ || !trackrenderer_ || !tracksource_) return false;
  feeder_->SetTrackFlushing(type, false);
  std::vector<Track> tracks = tracksource_->GetTrackInfo();
  // The list comes fresh from the source and does not know the application's decoder choice, so
  // the choice is applied again before the track reaches the renderer.
  UpdateTracksCodecType(tracks, track_state_.CodecType(kTrackTypeAudio),
                        track_state_.CodecType(kTrackTypeVideo));
  Track track;
  if (!track_util::GetActiveTrack(tracks, type, &track)) {
    LOG_ERROR("Can not find active track");
    return false;
  }
  if (type == kTrackTypeVideo) {
    trackrenderer_->SetAttribute(TrackRendererAdapter::Attribute::kAlternativeVideoResource,
                                 boost::any(uint32_t{alternative_video_resource_}));
  }
  feeder_->Flush(type);
  LOG_INFO("Activate trackrender");
  if (!trackrenderer_->Activate(type, track)) return false;
  // Seeking keeps the current playback rate, unlike a track selection, which seeks at 1.0. The
  // feeder is stopped before both seeks and restarted for all active types, not just the one
  // activated.
  const double rate = stream_->rate;
  const uint64_t time_ms = track_state_.DeactivateTimeMs();
  LOG_INFO("Activate cur rate %f", rate);
  feeder_->Stop();
  if (!trackrenderer_->Seek(time_ms, rate)) return false;
  tracksource_->Pause();
  if (!tracksource_->Seek(time_ms, rate)) return false;
  std::vector<TrackType> types = GetTrackTypes();
  if (!types.empty()) feeder_->Start(trackrenderer_.get(), types);
  tracksource_->Resume();
  LOG_DEBUG("Leave  Activate");
  return true;
}

// Only stores the choice. It takes effect when UpdateTrackInfo_ or Activate next passes the tracks
// through UpdateTracksCodecType.
bool DashPlayer::SetCodecType(TrackType type, const PlayerCodecType& codec_type) {
  const char* name = codec_type == kPlayerCodecTypeSW ? "software" : "hardware";
  if (type == kTrackTypeAudio || type == kTrackTypeVideo) {
    track_state_.SetCodecType(type, codec_type);
  } else {
    LOG_ERROR("wrong TrackType , TrackType[%d]", static_cast<int>(type));
    return false;
  }
  LOG_INFO("TrackType[%d],PlayerCodecType [%s]", static_cast<int>(type), name);
  return true;
}

bool DashPlayer::SetSubtitlePath(const std::string& path) {
  DASHORVEX_CALL_SCOPE(false);
  LOG_INFO("externail sub path %s", path.c_str());
  // A path containing "http" is not checked on disk; any other must name an existing file.
  if (path.find("http") == std::string::npos && access(path.c_str(), F_OK) != 0) {
    LOG_INFO("Invalid subtitle path: [%s]", path.c_str());
    return false;
  }
  if (!tracksource_) {
    LOG_ERROR("Add external subtitle source failed.");
    return false;
  }
  uint64_t t = RendererPlayingTime_();
  // A time of 0 is taken as playback not having begun, so the stored resume time is used if there
  // is one. With RESUME_TIME "45000" the subtitles are added for 45000 ms.
  if (t == 0) {
    LOG_INFO("Getting RESUME_TIME FROM properties. ");
    const std::string resume = track_state_.Property("RESUME_TIME");
    if (!resume.empty()) t = std::strtoull(resume.c_str(), nullptr, 10);
  }
  LOG_INFO("activate tracktype : %d  playingtime : %llu ms ", 2, static_cast<unsigned long long>(t));
  State state = GetState();
  if (IsStateAtLeast(state, State::kReady) && feeder_ && trackrenderer_)
    feeder_->SetActiveTrack(trackrenderer_.get(), kTrackTypeSubtitle);
  // Old subtitle data is cleared along the whole path, source, feeder and renderer, before the new
  // file is added, so that lines of the previous one do not show up under it.
  if (IsStateAtLeast(state, State::kTypeFinderReady) && feeder_ && trackrenderer_) {
    LOG_INFO("flush subtitle");
    tracksource_->Flush(kTrackTypeSubtitle);
    feeder_->Flush(kTrackTypeSubtitle);
    trackrenderer_->Flush(kTrackTypeSubtitle);
  }
  if (!tracksource_->AddSource(SourceType::kExternalSubtitle, path, track_state_.AllProperties(),
                               t)) {
    LOG_ERROR("Add external subtitle source failed.");
    return false;
  }
  if (IsStateAtLeast(state, State::kTypeFinderReady) && feeder_ && trackrenderer_) {
    LOG_INFO("active subtitle");
    Track track;
    if (!track_util::GetActiveTrack(tracksource_->GetTrackInfo(), kTrackTypeSubtitle, &track)) {
      LOG_ERROR("Can not find active track");
      return false;
    }
    // The track can be activated only now, because the source lists it after AddSource has
    // succeeded.
    trackrenderer_->Activate(kTrackTypeSubtitle, track);
    feeder_->Flush(kTrackTypeSubtitle);
    trackrenderer_->Flush(kTrackTypeSubtitle);
  }
  UpdateTrackInfo_();
  LOG_ERROR("setsubtitle path done");
  return true;
}

// Needs a player that has left kNone. The languages are only stored here, in order of preference;
// no track is switched.
bool DashPlayer::SetPreferredLanguage(TrackType type, const std::string& primary,
                                      const std::string& secondary,
                                      const std::string& tertiary) {
  LOG_ENTER;
  State state = GetState();
  if (state == State::kNone) {
    LOG_ERROR("Invalid State , current %d", static_cast<int>(state));
    return false;
  }
  track_state_.SetPreferredLanguages(type, {primary, secondary, tertiary});
  LOG_INFO(
      "Stream Type [%d] primary language[%s] secondary language[%s] tertiary language[%s]",
      static_cast<int>(type), primary.c_str(), secondary.c_str(), tertiary.c_str());
  return true;
}

void DashPlayer::UpdateFeasibleMaxResolution_() {
  const int panel = GetResolutionType_();
  LOG_DEBUG("Resolution Type[%d]   1:UHD  2:FHD  3:UHD 8K", panel);
  const bool uhd_panel = panel == 1;
  const bool panel_8k = panel == 3;
  int fixed_width = 0;
  int fixed_height = 0;

  // The application's cap is read and the feasible one written back in one
  // step under the track state's lock.
  track_state_.EditProperties([&](DTrackState::Properties& properties) {
  std::string& cap = properties["ADAPTIVE_INFO_FIXED_MAX_RESOLUTION"];
  int w = 0;
  int h = 0;
  bool parsed = false;
  if (!cap.empty()) {
    LOG_DEBUG("ADAPTIVE_INFO_FIXED_MAX_RESOLUTION = %s", cap.c_str());
    parsed = dinternal::ParseResolution(cap, &w, &h);
  }
  bool mark_8k = panel_8k;
  bool mark_uhd = uhd_panel;
  if (parsed) {
    // With a cap the panel's class is lowered to what the cap asks for. On an 8K panel "3840X2160"
    // is not above 4096x2160, so mark_8k is false and mark_uhd true, which gives "4096X2160";
    // "7680X4320" keeps mark_8k. On an FHD panel both marks stay false and the result is
    // "1920X1080".
    mark_8k = panel_8k && (w > 4096 || h > 2160);
    mark_uhd = (panel_8k && !mark_8k && (w > 1920 || h > 1080)) ||
               (uhd_panel && (w > 1920 || h > 1080));
  }

  bool fixed = parsed;
  int width = 1920;
  int height = 1080;
  bool mode_4k_applied = false;
  // On UHD and 8K panels this mode wins over the marks, so even an 8K cap on an 8K panel ends at
  // 4096x2160. On other panels it has no effect.
  if (IsTrueText(properties["SET_MODE_4K"])) {
    LOG_DEBUG("SET_MODE_4K");
    if (uhd_panel || panel_8k) {
      width = 4096;
      height = 2160;
      fixed = true;
      mode_4k_applied = true;
    }
  }
  if (!mode_4k_applied) {
    if (mark_uhd) {
      width = 4096;
      height = 2160;
    } else if (mark_8k) {
      width = 7680;
      height = 4320;
    }
  }
  if (fixed) {
    fixed_width = width;
    fixed_height = height;
    LOG_DEBUG("Set W[%d]  H[%d] by user", width, height);
  }
  cap = std::to_string(width) + "X" + std::to_string(height);
  LOG_INFO("adjusted resolution [%s]", cap.c_str());
  });
  // Called outside the edit, which holds the track state's lock. The width stays 0 when neither a
  // readable cap nor the 4K mode applied, and the stored limit is then left alone.
  if (fixed_width != 0) track_state_.SetFixedMax(fixed_width, fixed_height);
}

// Works on a local copy of the source's list. The steps overwrite each other's size limits, so
// their order decides which one wins.
void DashPlayer::UpdateTrackInfo_() {
  LOG_ENTER;
  std::vector<Track> tracks;
  if (tracksource_) tracks = tracksource_->GetTrackInfo();
  const std::string mode_4k = track_state_.Property("SET_MODE_4K");
  if (!mode_4k.empty()) {
    LOG_DEBUG("Handle StreamProperty --- SET_MODE_4K");
    if (IsTrueText(mode_4k)) {
      // Only the first video track is raised here, while the fixed limit below replaces the values
      // of all video tracks.
      for (Track& t : tracks) {
        if (t.type != kTrackTypeVideo) continue;
        t.maxwidth = 4096;
        t.maxheight = 2160;
        LOG_DEBUG("max_w/h as UHD for selecting decoder");
        break;
      }
    }
  }
  int fixed_width = 0;
  int fixed_height = 0;
  track_state_.FixedMax(&fixed_width, &fixed_height);
  if (fixed_width != 0 && fixed_height != 0) {
    LOG_DEBUG("update max w/h in track by user value W[%d] H[%d]", fixed_width, fixed_height);
    for (Track& t : tracks) {
      if (t.type != kTrackTypeVideo) continue;
      t.maxwidth = fixed_width;
      t.maxheight = fixed_height;
    }
  }
  const bool rotatable = IsRotatableDevice();
  int year = 0;
  GetTVYearShort_(&year);
  // The branches exclude each other: with a year above 21 the decoder query is not made, even on a
  // rotatable device.
  if (year > 21) {
    if (tracksource_ && !tracksource_->IsResolutionCapable()) track_state_.SetResolutionFlag(1);
  } else if (rotatable) {
    LOG_ERROR("Rotatable Device Found!!! Checking UHD decoder support");
    rscinfo_video_request request{"HEVC", 8, 3840, 2160, 30, 1};
    const bool supported = rscinfo_get_capable_video_category_id(&request) != -1;
    if (!supported) LOG_ERROR("UHD decoder not supported!!!");
    if (supported && !GetMultiScreenInfo_() && tracksource_) {
      const int source_type = static_cast<int>(tracksource_->GetSourceType());
      if (source_type == 3 || source_type == 4) {
        // Comes after the fixed limit and so replaces it, but only for H.264 tracks.
        for (Track& t : tracks) {
          if (t.mimetype.find("video/x-h264") == std::string::npos) continue;
          t.maxwidth = 4096;
          t.maxheight = 2160;
          LOG_DEBUG("[Rotatable device] max_w/h as UHD for selecting decoder");
        }
      }
    }
  }
  UpdateTracksCodecType(tracks, track_state_.CodecType(kTrackTypeAudio),
                        track_state_.CodecType(kTrackTypeVideo));
  track_util::ShowTrackInfo(tracks);
  // The finished list is handed over in one step, after all adjustments; GetTrackTypes reads the
  // active types from this stored state.
  track_state_.SetTracks(std::move(tracks));
  LOG_LEAVE;
}

// Only ever sets the flag. A choice other than software leaves it as the source delivered it.
void DashPlayer::UpdateTracksCodecType(std::vector<Track>& tracks, const PlayerCodecType& audio,
                                       const PlayerCodecType& video) {
  for (Track& t : tracks) {
    if (t.type == kTrackTypeAudio && audio == kPlayerCodecTypeSW) t.use_swdecoder = true;
    if (t.type == kTrackTypeVideo && video == kPlayerCodecTypeSW) t.use_swdecoder = true;
  }
}

std::vector<TrackType> DashPlayer::GetTrackTypes() {
  LOG_ENTER;
  std::vector<TrackType> types = track_state_.ActiveTypes();
  if (types.empty()) LOG_ERROR("can not got tracklist ");
  return types;
}

bool DashPlayer::IsOverFhdContent_(const std::vector<Track>& tracks) {
  LOG_ENTER;
  if (tracks.empty()) {
    LOG_ERROR("track size is zero");
    return false;
  }
  char* chipset = nullptr;
  // The strictest limit is the starting point and stays in force when the chipset cannot be read.
  MultiviewLimit limit = LimitForChipset("");
  if (sysinfo_get_custom_string("com.quessa/featureconf/product.chipset", &chipset) ==
          PLATFORM_ERROR_NONE &&
      chipset != nullptr) {
    LOG_ERROR("[TCFactoryProvider] Chipset is:[%s]", chipset);
    limit = LimitForChipset(chipset);
  }
  std::free(chipset);
  for (const Track& t : tracks) {
    if (t.type != kTrackTypeVideo) continue;
    int w = t.maxwidth;
    int h = t.maxheight;
    // Without a usable maximum size the track's current size is judged instead.
    if (w < 1 || h < 1) {
      w = t.width;
      h = t.height;
    }
    if (w > limit.width || h > limit.height) {
      LOG_ERROR("content resolution over FHD w[%d], h[%d]", w, h);
      return true;
    }
    if (t.framerate_den != 0) {
      // Integer division drops the fraction: 60000/1001 counts as 59 and passes a limit of 60, and
      // 50/1 exceeds a limit of 30. A zero denominator skips the check.
      const int fps = t.framerate_num / t.framerate_den;
      if (fps > limit.fps) {
        LOG_ERROR("frame_rate above [%d]fps not supported in multiview. frame_rate:[%d]",
                  limit.fps, fps);
        return true;
      }
    }
  }
  LOG_LEAVE;
  return false;
}

// Besides comparing, this switches subtitles: collecting the facts deactivates the previous
// subtitle track and activates the current one, whatever the result. If either list is empty it
// returns before doing so.
bool DashPlayer::CompareTrackInfo_(const std::vector<Track>& previous,
                                   const std::vector<Track>& current) {
  LOG_ENTER;
  if (previous.empty() || current.empty()) {
    LOG_ERROR("track size is zero");
    return false;
  }
  auto collect = [this](const std::vector<Track>& tracks, bool is_previous) {
    TrackFacts facts;
    for (const Track& t : tracks) {
      if (!t.active) continue;
      if (t.type == kTrackTypeAudio) {
        facts.sample_rate = t.sample_rate;
        facts.channels = t.channels;
        facts.audio_mime = t.mimetype;
        if (t.version == 4 && t.mimetype == "audio/mpeg") {
          facts.version = t.version;
          facts.layer = t.layer;
          facts.mpeg4 = true;
        }
      } else if (t.type == kTrackTypeVideo) {
        facts.uhd = t.width > 1920 || t.height > 1080;
        facts.video_mime = t.mimetype;
        if (t.framerate_num > 0 && t.framerate_den > 0) {
          facts.fps_milli = static_cast<int>(static_cast<double>(t.framerate_num) /
                                             static_cast<double>(t.framerate_den) * 1000);
        }
      } else if (t.type == kTrackTypeSubtitle && trackrenderer_) {
        if (is_previous) {
          trackrenderer_->Deactivate(kTrackTypeSubtitle);
        } else {
          trackrenderer_->Activate(kTrackTypeSubtitle, t);
        }
      }
    }
    LOG_INFO("%s resolution(UHD : %d), sample_rate(%d), channel(%d)",
             is_previous ? "[previous track]" : "[current track]", facts.uhd ? 1 : 0,
             facts.sample_rate, facts.channels);
    LOG_INFO("audio codec(%s), video codec(%s)", facts.audio_mime.c_str(),
             facts.video_mime.c_str());
    LOG_INFO("frame rate [%d] mpeg version[%d] layer [%d]", facts.fps_milli, facts.version,
             facts.layer);
    return facts;
  };
  // The previous tracks must be collected first; in the other order the subtitle just activated
  // would be deactivated again.
  TrackFacts prev = collect(previous, true);
  TrackFacts cur = collect(current, false);
  // When both sides are MPEG-4 audio, 44100 and 48000 Hz count as the same rate. If only one side
  // is, the rates are compared as they stand.
  if (prev.mpeg4 && cur.mpeg4) {
    if (prev.sample_rate == 44100) prev.sample_rate = 48000;
    if (cur.sample_rate == 44100) cur.sample_rate = 48000;
  }
  // The frame rates may differ by 5 thousandths of a frame to absorb rounding. 30000/1001 gives
  // 29970 and 30/1 gives 30000, a difference of 30, so these two do not match.
  const bool match = prev.uhd == cur.uhd && prev.channels == cur.channels &&
                     prev.sample_rate == cur.sample_rate && prev.audio_mime == cur.audio_mime &&
                     prev.video_mime == cur.video_mime && prev.version == cur.version &&
                     prev.layer == cur.layer && std::abs(prev.fps_milli - cur.fps_milli) <= 5;
  if (!match) return false;
  LOG_LEAVE;
  return true;
}

}  // namespace orvex
