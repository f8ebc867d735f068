/*
 * Forwards player events to the C callback table a host has set. SetCallbacks copies that table
 * and the host's user data into a shared object; each event method fetches the current one through
 * Current, converts its arguments to C types and lets Call invoke the matching function pointer.
 * Nothing is queued: the host runs inside the event method, and pointers to data the method owns
 * end when it returns. Without a table, or with a null entry in it, the event is dropped.
 */
#include "c_listener.h"

#include <boost/any.hpp>
#include <cstring>
#include <vector>

namespace orvex_c {

namespace {

// Flattens a boost::any into a tagged C union. The host reads kind to know which member of value
// is set, so each branch sets both: a stored float 1.5 gives ORVEX_VALUE_FLOAT and value.f 1.5.
orvex_subtitle_attr ToC(const orvex::SubtitleAttr& attr) {
  orvex_subtitle_attr out{};
  out.type = static_cast<int>(attr.type);
  out.start_time_ms = attr.start_time;
  out.stop_time_ms = attr.stop_time;
  out.extsub_index = attr.extsub_index;
  const boost::any& value = attr.value;
  // The pointer form of any_cast returns null on a mismatch instead of throwing. It matches the
  // exact stored type, so an int never answers the unsigned or float test and the order of the
  // branches does not matter.
  if (const int* i = boost::any_cast<int>(&value)) {
    out.kind = ORVEX_VALUE_INT;
    out.value.i = *i;
  } else if (const unsigned int* u = boost::any_cast<unsigned int>(&value)) {
    out.kind = ORVEX_VALUE_UINT;
    out.value.u = *u;
  } else if (const float* f = boost::any_cast<float>(&value)) {
    out.kind = ORVEX_VALUE_FLOAT;
    out.value.f = *f;
  } else if (const std::string* s = boost::any_cast<std::string>(&value)) {
    out.kind = ORVEX_VALUE_STRING;
    out.value.s = s->c_str();  // lives in attr, which outlives the callback
  } else if (char* const* c = boost::any_cast<char*>(&value)) {
    out.kind = ORVEX_VALUE_STRING;
    out.value.s = *c;
  } else {
    // An empty any, or a type not tested above, ends here, with value still zeroed by the
    // initialiser.
    out.kind = ORVEX_VALUE_NONE;
  }
  return out;
}

}  // namespace

void CListener::SetCallbacks(const orvex_callbacks* callbacks, size_t size, void* user_data) {
  // Built before the lock is taken, so events wait only for the pointer to be replaced, not for
  // the copying.
  std::shared_ptr<Table> table;
  if (callbacks) {
    table = std::make_shared<Table>();
    std::memset(&table->callbacks, 0, sizeof(table->callbacks));
    // The smaller size wins. With a size of 16 only the first 16 bytes come from the host and the
    // rest stays zero from the memset; a size above the struct's own is cut, so the copy cannot
    // run past the table.
    std::memcpy(&table->callbacks, callbacks,
                size < sizeof(table->callbacks) ? size : sizeof(table->callbacks));
    table->user_data = user_data;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  table_ = std::move(table);  // the old table dies with its last running callback
}

// Returns a counted reference, which is what keeps the table alive for the caller once the lock is
// released.
std::shared_ptr<const CListener::Table> CListener::Current() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return table_;
}

namespace {

// Calls `field` of `table` with `args` and the table's user data, if set.
template <typename Table, typename Field, typename... Args>
void Call(const std::shared_ptr<const Table>& table, Field orvex_callbacks::*field, Args... args) {
  // The Table type is deduced because this free function cannot name CListener's private struct.
  if (!table) return;
  if (Field callback = table->callbacks.*field) callback(args..., table->user_data);
}

}  // namespace

// The error struct is a local, so the host's pointer to it ends with the callback. The UserData
// argument is ignored here and in the other events: the host's own pointer comes from the table.
void CListener::OnError(const orvex::ErrorType& error_code, UserData) {
  const orvex_error error{static_cast<int>(error_code), nullptr};
  Call(Current(), &orvex_callbacks::on_error, &error);
}

void CListener::OnErrorMsg(const orvex::ErrorType& error_code, const char* error_msg, UserData) {
  const orvex_error error{static_cast<int>(error_code), error_msg};
  Call(Current(), &orvex_callbacks::on_error_message, &error);
}

void CListener::OnBufferStatus(const int percent, UserData) {
  Call(Current(), &orvex_callbacks::on_buffer_status, percent);
}

void CListener::OnResourceConflicted(UserData) {
  Call(Current(), &orvex_callbacks::on_resource_conflicted);
}

void CListener::OnEos(UserData) { Call(Current(), &orvex_callbacks::on_eos); }

// The method owns data and frees it on return, after the callback has run. The host gets a
// read-only view and has to copy what it wants to keep; the other events that take a unique_ptr
// work the same way.
void CListener::OnClosedCaptionData(std::unique_ptr<char[]> data, const int size, UserData) {
  Call(Current(), &orvex_callbacks::on_closed_caption_data, static_cast<const char*>(data.get()),
       size);
}

// The type crosses as its number, for example 3 for kDrmInitData.
void CListener::OnAdaptiveStreamingControlEvent(const orvex::StreamingMessageType& type,
                                                const orvex::MessageParam& msg, UserData) {
  Call(Current(), &orvex_callbacks::on_adaptive_streaming_control, static_cast<int>(type),
       msg.data.c_str(), msg.size, msg.code);
}

void CListener::OnCueEvent(const char* cue_data, UserData) {
  Call(Current(), &orvex_callbacks::on_cue_event, cue_data);
}

void CListener::OnCDNInfo(const char* cdn_info, UserData) {
  Call(Current(), &orvex_callbacks::on_cdn_info, cdn_info);
}

void CListener::OnInteractiveAd(const char* ad_data, UserData) {
  Call(Current(), &orvex_callbacks::on_interactive_ad, ad_data);
}

void CListener::OnInteractiveAdStart(const char* ad_data, UserData) {
  Call(Current(), &orvex_callbacks::on_interactive_ad_start, ad_data);
}

void CListener::OnInteractiveAdStop(const char* ad_data, UserData) {
  Call(Current(), &orvex_callbacks::on_interactive_ad_stop, ad_data);
}

void CListener::OnDateRangeEvent(const char* date_range_data, UserData) {
  Call(Current(), &orvex_callbacks::on_date_range_event, date_range_data);
}

void CListener::OnStopReachEvent(bool stop_reach, UserData) {
  Call(Current(), &orvex_callbacks::on_stop_reach, stop_reach);
}

void CListener::OnCueOutContEvent(const char* cueout_cont_data, UserData) {
  Call(Current(), &orvex_callbacks::on_cue_out_cont_event, cueout_cont_data);
}

void CListener::OnSwitchDoneEvent(UserData) { Call(Current(), &orvex_callbacks::on_switch_done); }

void CListener::OnADEventFromDash(const char* ad_data, UserData) {
  Call(Current(), &orvex_callbacks::on_ad_event, ad_data);
}

void CListener::OnAudioPreselectionInfoFromDash(const char* json, UserData) {
  Call(Current(), &orvex_callbacks::on_audio_preselection_info, json);
}

void CListener::OnPrepareDone(bool ret, UserData) {
  Call(Current(), &orvex_callbacks::on_prepared, ret);
}

void CListener::OnSeekDone(UserData) { Call(Current(), &orvex_callbacks::on_seek_done); }

void CListener::OnChangeSourceDone(bool ret, UserData) {
  Call(Current(), &orvex_callbacks::on_change_source_done, ret);
}

void CListener::OnSubtitleData(std::unique_ptr<char[]> data, const int size,
                               const orvex::SubtitleType& type, const uint64_t duration,
                               orvex::SubtitleAttrListPtr attr_list, UserData) {
  // Fetched once for both the test and the call, so a table set in between cannot change which
  // callback runs.
  const std::shared_ptr<const Table> table = Current();
  // Leaving early saves converting the attributes when nobody would receive them.
  if (!table || !table->callbacks.on_subtitle_data) return;
  std::vector<orvex_subtitle_attr> attrs;
  // A null list is passed on like an empty one, with a count of 0.
  if (attr_list) {
    attrs.reserve(attr_list->size());
    // The loop must go by reference: ToC stores pointers into the attribute's string, and a copy
    // made for each pass would leave them dangling before the callback runs.
    for (const orvex::SubtitleAttr& attr : *attr_list) attrs.push_back(ToC(attr));
  }
  Call(table, &orvex_callbacks::on_subtitle_data, static_cast<const char*>(data.get()), size,
       static_cast<int>(type), duration, static_cast<const orvex_subtitle_attr*>(attrs.data()),
       attrs.size());
}

void CListener::OnStateChangedToPlaying(UserData) { Call(Current(), &orvex_callbacks::on_playing); }

// The handle stays a writable pointer, so what the host stores through it reaches the player's
// int, while the pssh bytes become const.
void CListener::OnDrmInitData(int* drmhandle, unsigned int len, unsigned char* psshdata,
                              orvex::TrackType type, UserData) {
  Call(Current(), &orvex_callbacks::on_drm_init_data, drmhandle, len,
       static_cast<const unsigned char*>(psshdata), static_cast<orvex_track_type>(type));
}

void CListener::OnAIDataCollection(std::unique_ptr<char[]> data, UserData) {
  Call(Current(), &orvex_callbacks::on_ai_data_collection, static_cast<const char*>(data.get()));
}

void CListener::OnDrmType(orvex::drm::Type drmtype, UserData) {
  Call(Current(), &orvex_callbacks::on_drm_type, static_cast<int>(drmtype));
}

void CListener::OnPesData(int pid, std::unique_ptr<char[]> data, int size, UserData) {
  Call(Current(), &orvex_callbacks::on_pes_data, pid, static_cast<const char*>(data.get()), size);
}

void CListener::OnPSSHData(const orvex::StreamingMessageType& type, const orvex::MessageParam& msg,
                           UserData) {
  Call(Current(), &orvex_callbacks::on_pssh_data, static_cast<int>(type), msg.data.c_str(),
       msg.size, msg.code);
}

void CListener::OnSectionData(int pid, std::unique_ptr<char[]> data, int size, UserData) {
  Call(Current(), &orvex_callbacks::on_section_data, pid, static_cast<const char*>(data.get()),
       size);
}

// The selector is a by-value parameter, so its c_str() stays valid for the length of the callback
// and no longer.
void CListener::OnTimelineInfo(std::string timeline_selector, uint32_t units_per_tick,
                               uint32_t units_per_second, uint64_t content_time, int32_t speed,
                               UserData) {
  Call(Current(), &orvex_callbacks::on_timeline_info, timeline_selector.c_str(), units_per_tick,
       units_per_second, content_time, speed);
}

void CListener::OnTimelineSyncDone(std::string timeline_selector, int result, UserData) {
  Call(Current(), &orvex_callbacks::on_timeline_sync_done, timeline_selector.c_str(), result);
}

void CListener::OnMetadataUpdated(std::unique_ptr<char[]> data, const unsigned int size, UserData) {
  Call(Current(), &orvex_callbacks::on_metadata_updated, static_cast<const char*>(data.get()),
       size);
}

}  // namespace orvex_c
