/*
 * Turns each listener callback into one line of text in a HostRecorder, so that tests can wait for
 * and compare events as strings. The recorder is found through user_data, which means that a table
 * from here must be registered with a HostRecorder pointer. Each line has the form
 * name(arguments), and tests match it exactly, so a change of format here breaks their
 * expectations.
 */
#include "host_recorder.h"

#include <map>
#include <string>

namespace orvex {
namespace testing {

// The cast is unchecked: any pointer other than a HostRecorder leads to undefined behaviour in the
// callbacks.
HostRecorder* RecorderOf(void* user_data) { return static_cast<HostRecorder*>(user_data); }

namespace {

std::string B(bool v) { return v ? "1" : "0"; }
std::string I(long long v) { return std::to_string(v); }

// The pointer is used twice, to find the recorder and as the value stored next to the line.
void Prepared(bool ret, void* u) { RecorderOf(u)->Add("prepared(" + B(ret) + ")", u); }
void SeekCompleted(void* u) { RecorderOf(u)->Add("seek_completed()", u); }
void ResourceConflicted(void* u) { RecorderOf(u)->Add("resource_conflicted()", u); }
void Buffering(int percent, void* u) { RecorderOf(u)->Add("buffering(" + I(percent) + ")", u); }
void Completed(void* u) { RecorderOf(u)->Add("completed()", u); }
void Playing(void* u) { RecorderOf(u)->Add("playing()", u); }
void Error(const ErrorType& e, void* u) {
  RecorderOf(u)->Add("error(" + I(static_cast<int>(e)) + ")", u);
}
void ErrorMessage(const ErrorType& e, const char* msg, void* u) {
  RecorderOf(u)->Add("error_message(" + I(static_cast<int>(e)) + "," + msg + ")", u);
}
void AdaptiveStreamingControl(const StreamingMessageType& t, const MessageParam& m, void* u) {
  RecorderOf(u)->Add("adaptive_streaming_control(" + I(static_cast<int>(t)) + "," + m.data + "," +
                         I(m.size) + "," + I(m.code) + ")",
                     u);
}
// The data is copied by its length because it may contain zero bytes, which would cut short a
// plain C string.
void DrmInitData(int* handle, unsigned int len, unsigned char* pssh, TrackType type, void* u) {
  RecorderOf(u)->Add("drm_init_data(" + I(*handle) + "," + I(len) + "," +
                         std::string(reinterpret_cast<char*>(pssh), len) + "," + I(type) + ")",
                     u);
}
// The buffer arrives with ownership and is freed on return; only its size is recorded.
void ClosedCaptionData(std::unique_ptr<char[]> data, int size, void* u) {
  RecorderOf(u)->Add("closed_caption_data(" + I(size) + ")", u);
}
void CueEvent(const char* d, void* u) {
  RecorderOf(u)->Add(std::string("cue_event(") + d + ")", u);
}
// Uses the table field's spelling, data_range_event, which tests have to match.
void DateRangeEvent(const char* d, void* u) {
  RecorderOf(u)->Add(std::string("data_range_event(") + d + ")", u);
}
void StopReachEvent(bool s, void* u) { RecorderOf(u)->Add("stop_reach_event(" + B(s) + ")", u); }
void CueOutContEvent(const char* d, void* u) {
  RecorderOf(u)->Add(std::string("cue_out_cont_event(") + d + ")", u);
}
void ChangeSourceDone(bool ret, void* u) {
  RecorderOf(u)->Add("change_source_done(" + B(ret) + ")", u);
}
void StateChangedToPlaying(void* u) { RecorderOf(u)->Add("state_changed_to_playing()", u); }
void DrmTypeCb(drm::Type t, void* u) {
  RecorderOf(u)->Add("drm_type(" + I(static_cast<int>(t)) + ")", u);
}
// A missing list is recorded as -1, an empty one as 0. Text "hi" of size 2, type 0, duration 500
// and no list gives "subtitle_data(hi,0,500,-1)".
void SubtitleData(char* data, int size, const SubtitleType& type, uint64_t duration,
                  SubtitleAttributeListPtr list, void* u) {
  RecorderOf(u)->Add("subtitle_data(" + std::string(data, size) + "," + I(static_cast<int>(type)) +
                         "," + I(static_cast<long long>(duration)) + "," +
                         I(list ? static_cast<long long>(list->size()) : -1) + ")",
                     u);
}

}  // namespace

// Filled by position, so the order must follow the struct's fields. Several callbacks share a
// signature, such as Completed and Playing, and swapping those would still compile.
OrvexListener FullTable() {
  return OrvexListener{Prepared,
                       SeekCompleted,
                       ResourceConflicted,
                       Buffering,
                       Completed,
                       Playing,
                       Error,
                       ErrorMessage,
                       AdaptiveStreamingControl,
                       DrmInitData,
                       ClosedCaptionData,
                       CueEvent,
                       DateRangeEvent,
                       StopReachEvent,
                       CueOutContEvent,
                       ChangeSourceDone,
                       StateChangedToPlaying,
                       DrmTypeCb,
                       SubtitleData};
}

OrvexListener PreparedOnlyTable() {
  // The empty braces set every field to null, so the callbacks not assigned below are absent.
  OrvexListener table{};
  table.prepared_callback = Prepared;
  return table;
}

}  // namespace testing
}  // namespace orvex
