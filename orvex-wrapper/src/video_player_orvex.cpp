/*
 * Stands between a host and an orvex::Orvex player. Control calls go down to orvex_player_ and
 * hand its result back unchanged, while player events come up through the On... methods and leave
 * through a host-supplied table of function pointers. The table pointer sits in listener_, which
 * is loaded and stored atomically because the host may change it while events arrive. This object
 * registers itself at the player once, on the first RegisterListener; after that only listener_
 * changes. An event whose table or table entry is null is dropped. Subtitle events need real work:
 * their attributes are converted to pointer-sized values before the host is called.
 */
#include "video_player_orvex.h"

#include <cstring>
#include <list>
#include <typeinfo>

#define ORVEX_LOG_TAG "OrvexWrapper"
#include "platform/log.h"

namespace {

// kDefault has to take the overload without an argument. The typed overload is expected to refuse
// it with a null pointer, which tests/consumer/player_main.cpp checks for the DASH factory, so
// passing the type straight through could leave the wrapper without a player.
orvex::Orvex::Ptr CreateFor(orvex::PlayerType type) {
  if (type == orvex::PlayerType::kDefault) return orvex::Orvex::Create();
  return orvex::Orvex::Create(type);
}

// The host decodes these by the attribute's type, so only the 32-bit pattern
// matters; zero-extend so the upper half is always clean.
const void* FromBits(uint32_t bits) {
  // Going through uint32_t and uintptr_t avoids sign extension: an int of -1 arrives as 0xFFFFFFFF
  // and becomes 0x00000000FFFFFFFF in a 64-bit pointer, not all ones. The result is a number in
  // pointer form and must not be dereferenced. A stored 0 gives a null pointer, the same value an
  // unsupported attribute gets.
  return reinterpret_cast<const void*>(static_cast<uintptr_t>(bits));
}

}  // namespace

VideoPlayerOrvex::VideoPlayerOrvex(orvex::PlayerType type) : orvex_player_(CreateFor(type)) {}

// Takes over a player built elsewhere. The forwarding methods dereference orvex_player_ without a
// check, so the caller must pass a non-null player.
VideoPlayerOrvex::VideoPlayerOrvex(orvex::Orvex::Ptr player) : orvex_player_(std::move(player)) {}

VideoPlayerOrvex::~VideoPlayerOrvex() = default;

// Stores the table before registering at the player, so that the first event already finds it. The
// player is given this object rather than the host's table, and user_data travels with that
// registration instead of being kept here.
void VideoPlayerOrvex::RegisterListener(OrvexListener* listener, void* user_data) {
  listener_.store(listener);
  // Later calls only swap the table. After RegisterListener(a, u1) and then RegisterListener(b,
  // u2), events go to the callbacks of b but still carry u1, because u2 never reaches the player.
  if (registered_at_player_) {
    LOG_WARN(
        "[OrvexWrapper] listener already registered at the player: table replaced, "
        "first user_data kept");
    return;
  }
  registered_at_player_ = true;
  orvex_player_->RegisterListener(this, user_data);
}

// Clears only the table pointer. The object stays registered at the player and
// registered_at_player_ stays set, so events keep arriving and are dropped, and a later
// RegisterListener takes the swap path. An event that loaded the table before this store still
// calls through it, so the table must outlive such calls.
void VideoPlayerOrvex::UnregisterListener() { listener_.store(nullptr); }

// --- Forwarding to the player ----------------------------------------------

bool VideoPlayerOrvex::Open(const std::string& uri) { return orvex_player_->Open(uri); }
bool VideoPlayerOrvex::Close() { return orvex_player_->Close(); }
bool VideoPlayerOrvex::StopSource() { return orvex_player_->StopSource(); }
bool VideoPlayerOrvex::ChangeSource(const std::string& uri, const orvex::SourceType source_type,
                                    const orvex::ContentFormat format_type,
                                    const uint64_t time_milliseconds, const bool is_seamless) {
  return orvex_player_->ChangeSource(uri, source_type, format_type, time_milliseconds, is_seamless);
}
void VideoPlayerOrvex::SetAppId(const std::string& app_id) { orvex_player_->SetAppId(app_id); }
void VideoPlayerOrvex::SetAppInfo(const orvex::PlayerAppInfo& app_info) {
  orvex_player_->SetAppInfo(app_info);
}
void VideoPlayerOrvex::SetDrm(const orvex::drm::Property& property) {
  orvex_player_->SetDrm(property);
}
void VideoPlayerOrvex::SetPrebufferMode(bool is_prebuffer_mode) {
  orvex_player_->SetPrebufferMode(is_prebuffer_mode);
}
bool VideoPlayerOrvex::SetBufferConfig(const std::pair<std::string, int>& config) {
  return orvex_player_->SetBufferConfig(config);
}
bool VideoPlayerOrvex::Prepare() { return orvex_player_->Prepare(); }
bool VideoPlayerOrvex::PrepareAsync() { return orvex_player_->PrepareAsync(); }
bool VideoPlayerOrvex::Start() { return orvex_player_->Start(); }
bool VideoPlayerOrvex::Stop() { return orvex_player_->Stop(); }
bool VideoPlayerOrvex::Pause() { return orvex_player_->Pause(); }
bool VideoPlayerOrvex::Resume() { return orvex_player_->Resume(); }
bool VideoPlayerOrvex::Seek(const uint64_t time_millisecond) {
  return orvex_player_->Seek(time_millisecond);
}
void VideoPlayerOrvex::SetStopPosition(const uint64_t time_millisecond) {
  orvex_player_->SetStopPosition(time_millisecond);
}
bool VideoPlayerOrvex::SetPlaybackRate(const double speed) {
  return orvex_player_->SetPlaybackRate(speed);
}
bool VideoPlayerOrvex::SetPlaybackRateBySeek(const double rate) {
  return orvex_player_->SetPlaybackRateBySeek(rate);
}
bool VideoPlayerOrvex::Suspend() { return orvex_player_->Suspend(); }
bool VideoPlayerOrvex::Restore(orvex::State state) { return orvex_player_->Restore(state); }
// The output pointer goes to the player as it is, here and in the other getters that take one; no
// null check or default value is added on the way.
bool VideoPlayerOrvex::GetMemento(orvex::PlayerMemento* memento) {
  return orvex_player_->GetMemento(memento);
}
orvex::State VideoPlayerOrvex::GetState() { return orvex_player_->GetState(); }
bool VideoPlayerOrvex::GetDuration(int64_t* duration_in_milliseconds) {
  return orvex_player_->GetDuration(duration_in_milliseconds);
}
bool VideoPlayerOrvex::GetPlayingTime(uint64_t* time_in_milliseconds) {
  return orvex_player_->GetPlayingTime(time_in_milliseconds);
}
bool VideoPlayerOrvex::SetDisplay(const orvex::DisplayType& type, const uint32_t serface_id,
                                  const int x, const int y, const int w, const int h) {
  return orvex_player_->SetDisplay(type, serface_id, x, y, w, h);
}
bool VideoPlayerOrvex::SetDisplayMode(const orvex::DisplayMode& mode) {
  return orvex_player_->SetDisplayMode(mode);
}
bool VideoPlayerOrvex::SetDisplayRoi(const orvex::Geometry& roi) {
  return orvex_player_->SetDisplayRoi(roi);
}
bool VideoPlayerOrvex::SetDisplayRotate(const orvex::DisplayRotation& rotate) {
  return orvex_player_->SetDisplayRotate(rotate);
}
bool VideoPlayerOrvex::GetDisplayRotate(orvex::DisplayRotation* rotate) {
  return orvex_player_->GetDisplayRotate(rotate);
}
bool VideoPlayerOrvex::GetDisplayRotationSupport(bool& can_rotate) {
  return orvex_player_->GetDisplayRotationSupport(can_rotate);
}
bool VideoPlayerOrvex::IsRotatableDevice() { return orvex_player_->IsRotatableDevice(); }
bool VideoPlayerOrvex::SetDisplayVisible(bool is_visible) {
  return orvex_player_->SetDisplayVisible(is_visible);
}
void VideoPlayerOrvex::SetVideoFrameBufferType(const orvex::DecodedVideoFrameBufferType type) {
  orvex_player_->SetVideoFrameBufferType(type);
}
bool VideoPlayerOrvex::GetVirtualRscId(const orvex::RscType type, int* virtual_id) {
  return orvex_player_->GetVirtualRscId(type, virtual_id);
}
bool VideoPlayerOrvex::SetVolume(int volume) { return orvex_player_->SetVolume(volume); }
bool VideoPlayerOrvex::SetAudioMute(bool is_mute) { return orvex_player_->SetAudioMute(is_mute); }
int VideoPlayerOrvex::GetTrackCount(orvex::TrackType type) {
  return orvex_player_->GetTrackCount(type);
}
std::vector<orvex::Track> VideoPlayerOrvex::GetTrackInfo() { return orvex_player_->GetTrackInfo(); }
std::vector<orvex::Track> VideoPlayerOrvex::GetActiveTrackInfo() {
  return orvex_player_->GetActiveTrackInfo();
}
std::string VideoPlayerOrvex::GetTrackLanguageCode(orvex::TrackType type, int index) {
  return orvex_player_->GetTrackLanguageCode(type, index);
}
bool VideoPlayerOrvex::SelectTrack(orvex::TrackType type, int index) {
  return orvex_player_->SelectTrack(type, index);
}
bool VideoPlayerOrvex::Activate(const orvex::TrackType type) {
  return orvex_player_->Activate(type);
}
bool VideoPlayerOrvex::Deactivate(const orvex::TrackType type) {
  return orvex_player_->Deactivate(type);
}
bool VideoPlayerOrvex::SetSubtitlePath(const std::string& path) {
  return orvex_player_->SetSubtitlePath(path);
}
bool VideoPlayerOrvex::SetSilentSubtitle(bool onoff) {
  return orvex_player_->SetSilentSubtitle(onoff);
}
bool VideoPlayerOrvex::SetPreferredLanguage(orvex::TrackType type,
                                            const std::string& primary_language,
                                            const std::string& secondary_language,
                                            const std::string& tertiary_language) {
  return orvex_player_->SetPreferredLanguage(type, primary_language, secondary_language,
                                             tertiary_language);
}
void VideoPlayerOrvex::DrmLicenseAcquiredDone(orvex::TrackType type) {
  orvex_player_->DrmLicenseAcquiredDone(type);
}
void VideoPlayerOrvex::SetStreamingProperty(const std::string& type, const std::string& value) {
  orvex_player_->SetStreamingProperty(type, value);
}
std::string VideoPlayerOrvex::GetStreamingProperty(const std::string& type) {
  return orvex_player_->GetStreamingProperty(type);
}
// Taking the string by value and moving it on means a caller that passes a temporary pays for no
// copy in this layer, while a caller that passes a named string keeps its own intact.
bool VideoPlayerOrvex::SetData(std::string data) { return orvex_player_->SetData(std::move(data)); }
bool VideoPlayerOrvex::GetData(std::string& data) { return orvex_player_->GetData(data); }

// --- Events to the host's table ----------------------------------------------

// Loads the table once per event, so an event sees one consistent table even
// when the host swaps or drops it meanwhile.
#define FORWARD_EVENT(field, ...)                            \
  do {                                                       \
    OrvexListener* table = listener_.load();                 \
    if (table == nullptr || table->field == nullptr) return; \
    table->field(__VA_ARGS__);                               \
  } while (0)

// The code alone and the code with text are separate events with separate table entries. A host
// that fills in only error_callback gets no text, and the empty error_message_callback is skipped
// without affecting the other.
void VideoPlayerOrvex::OnError(const orvex::ErrorType& error_code, UserData userdata) {
  FORWARD_EVENT(error_callback, error_code, userdata);
}
void VideoPlayerOrvex::OnErrorMsg(const orvex::ErrorType& error_code, const char* error_msg,
                                  UserData userdata) {
  FORWARD_EVENT(error_message_callback, error_code, error_msg, userdata);
}
void VideoPlayerOrvex::OnBufferStatus(const int percent, UserData userdata) {
  FORWARD_EVENT(buffering_callback, percent, userdata);
}
void VideoPlayerOrvex::OnResourceConflicted(UserData userdata) {
  FORWARD_EVENT(resource_conflicted_callback, userdata);
}
void VideoPlayerOrvex::OnEos(UserData userdata) { FORWARD_EVENT(completed_callback, userdata); }

// Closed captions are not offered to hosts; the data is freed here.
void VideoPlayerOrvex::OnClosedCaptionData(std::unique_ptr<char[]> /*data*/, const int /*size*/,
                                           UserData /*userdata*/) {}

void VideoPlayerOrvex::OnAdaptiveStreamingControlEvent(const orvex::StreamingMessageType& type,
                                                       const orvex::MessageParam& msg,
                                                       UserData userdata) {
  FORWARD_EVENT(adaptive_streaming_control_callback, type, msg, userdata);
}
// The text is passed on as a raw pointer with no copy, so this layer does nothing to extend its
// lifetime; the same goes for the date range and cue-out events below.
void VideoPlayerOrvex::OnCueEvent(const char* cue_data, UserData userdata) {
  FORWARD_EVENT(cue_event_callback, cue_data, userdata);
}
void VideoPlayerOrvex::OnDateRangeEvent(const char* date_range_data, UserData userdata) {
  FORWARD_EVENT(data_range_event_callback, date_range_data, userdata);
}
void VideoPlayerOrvex::OnStopReachEvent(bool stop_reach, UserData userdata) {
  FORWARD_EVENT(stop_reach_event_callback, stop_reach, userdata);
}
void VideoPlayerOrvex::OnCueOutContEvent(const char* cueout_cont_data, UserData userdata) {
  FORWARD_EVENT(cue_out_cont_event_callback, cueout_cont_data, userdata);
}
// Reports failure as well as success: prepared_callback also runs with ret false, so a host has to
// test the value and not take the call itself as success.
void VideoPlayerOrvex::OnPrepareDone(bool ret, UserData userdata) {
  FORWARD_EVENT(prepared_callback, ret, userdata);
}
void VideoPlayerOrvex::OnSeekDone(UserData userdata) {
  FORWARD_EVENT(seek_completed_callback, userdata);
}
void VideoPlayerOrvex::OnChangeSourceDone(bool ret, UserData userdata) {
  FORWARD_EVENT(change_source_done_callback, ret, userdata);
}
// Hosts hear of playing through playing_callback; the table's
// state_changed_to_playing_callback is kept for layout only.
void VideoPlayerOrvex::OnStateChangedToPlaying(UserData userdata) {
  FORWARD_EVENT(playing_callback, userdata);
}
// The init data is handed on uncopied as a pointer plus a length, so the host has to read it by
// len and not look for a terminator.
void VideoPlayerOrvex::OnDrmInitData(int* drmhandle, unsigned int len, unsigned char* psshdata,
                                     orvex::TrackType type, UserData userdata) {
  FORWARD_EVENT(drm_init_data_callback, drmhandle, len, psshdata, type, userdata);
}
void VideoPlayerOrvex::OnDrmType(orvex::drm::Type drmtype, UserData userdata) {
  FORWARD_EVENT(drm_type_callback, drmtype, userdata);
}

#undef FORWARD_EVENT

// Converts attributes held as boost::any into the host's SubtitleAttributeList, then calls the
// host synchronously. The subtitle bytes stay owned by data, and string attributes point into
// text_copies, so both are valid only until the callback returns. A host that keeps the attribute
// list must copy those strings first.
void VideoPlayerOrvex::OnSubtitleData(std::unique_ptr<char[]> data, const int size,
                                      const orvex::SubtitleType& type, const uint64_t duration,
                                      orvex::SubtitleAttrListPtr attr_list, UserData userdata) {
  // The list has to be built between the check and the call, so FORWARD_EVENT does not fit here.
  // The table is still loaded just once, and the early return skips the conversion when nobody
  // listens.
  OrvexListener* table = listener_.load();
  if (table == nullptr || table->subtitle_data_callback == nullptr) return;

  SubtitleAttributeList local;
  // A list keeps every copy at a stable address while more are added.
  std::list<std::string> text_copies;
  // A null list is accepted and treated as no attributes: the host then gets an empty list, not a
  // null pointer.
  if (attr_list) {
    for (const orvex::SubtitleAttr& attr : *attr_list) {
      const boost::any& held = attr.value;
      const void* value = nullptr;
      // The pointer form of any_cast returns null on a mismatch instead of throwing, and it
      // matches only the exact held type. The order of the branches therefore does not affect the
      // result, and a const char* or a 64-bit integer matches none of them and ends in the error
      // branch.
      if (const int* i = boost::any_cast<int>(&held)) {
        value = FromBits(static_cast<uint32_t>(*i));
      } else if (const float* f = boost::any_cast<float>(&held)) {
        uint32_t bits = 0;
        static_assert(sizeof(bits) == sizeof(*f), "float is 32 bits");
        // Copies the bit pattern rather than converting the number, and does so without breaking
        // aliasing rules: 1.0f becomes 0x3F800000, whereas a cast to uint32_t would give 1.
        std::memcpy(&bits, f, sizeof(bits));
        value = FromBits(bits);
      } else if (char* const* p = boost::any_cast<char*>(&held)) {
        // Only the pointer is taken over here; unlike the std::string case below, the characters
        // are not copied.
        value = *p;
      } else if (const unsigned int* u = boost::any_cast<unsigned int>(&held)) {
        value = FromBits(static_cast<uint32_t>(*u));
      } else if (const std::string* s = boost::any_cast<std::string>(&held)) {
        // The copy is needed because attr_list is reset before the host runs, which would leave a
        // c_str() of the original dangling.
        text_copies.push_back(*s);
        value = text_copies.back().c_str();
      } else {
        const char* name = held.type().name();
        // Some C++ runtimes put a '*' in front of a type name as an internal marker; it is skipped
        // to keep it out of the log.
        if (*name == '*') ++name;
        LOG_ERROR("[OrvexWrapper] Not supported subtitle attribute type: %s", name);
      }
      // An unsupported attribute is still added, with a null value, so its type and times reach
      // the host and the entry count matches the source: three attributes in, three out.
      local.emplace_back(attr.type, attr.start_time, attr.stop_time, value, attr.extsub_index);
    }
  }
  // The producer's list is done with before the host runs.
  attr_list.reset();

  // Passed by value: whatever the host does not move out is freed when the
  // call returns.
  table->subtitle_data_callback(data.get(), size, type, duration,
                                std::make_unique<SubtitleAttributeList>(local), userdata);
}
