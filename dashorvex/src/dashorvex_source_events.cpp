// Reports of the track source: turned into direct listener calls, queued
// messages or actions on the player.

#include <json/json.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dashorvex/dashorvex.h"
#include "dashorvex/dmsg.h"
#include "dashorvex/internal.h"
#include "dashorvex/lowlatency_config.h"
#include "dashorvex/source_listener.h"
#include "orvexcore/base64.h"
#include "orvexcore/caf_logger.h"
#include "platform/log.h"

namespace orvex {

namespace {

// Compared with the whole first field of a network error text, so "NetworkFatalError`x" matches
// while "NetworkFatalError2" would be taken as a download speed.
constexpr char kNetworkFatalError[] = "NetworkFatalError";

// A picture geometry instruction of the source.
struct VideoParDar {
  uint32_t par_num = 0;
  uint32_t par_den = 0;
  uint32_t dar_num = 0;
  uint32_t dar_den = 0;
  int reset = 0;
};
// Layout of one audio preselection record as the source delivers it.
constexpr size_t kPreselectionRecordSize = 44;

// Lets a report with too few fields still yield JSON with the same members: a missing field
// becomes an empty string instead of an out-of-range access.
std::string PartOrEmpty(const std::vector<std::string>& parts, size_t index) {
  return index < parts.size() ? parts[index] : std::string();
}

// Text field of a fixed-size record: ends at the first NUL inside the field.
std::string FixedText(const unsigned char* field, size_t size) {
  const char* text = reinterpret_cast<const char*>(field);
  return std::string(text, strnlen(text, size));
}

// Decodes one record by byte offset: id at 0, tag at 8, components at 12, language at 17, role at
// 25, accessibility at 36 and the selected flag at 40. The two numbers are copied with memcpy
// because the byte pointer guarantees no alignment, and they are taken in the machine's own byte
// order.
Json::Value PreselectionRecordJson(const unsigned char* record) {
  uint32_t tag = 0;
  int32_t accessibility = 0;
  std::memcpy(&tag, record + 8, sizeof(tag));
  std::memcpy(&accessibility, record + 36, sizeof(accessibility));
  Json::Value json(Json::objectValue);
  json["id"] = FixedText(record, 8);
  json["tag"] = Json::UInt(tag);
  json["components"] = FixedText(record + 12, 5);
  json["language"] = FixedText(record + 17, 8);
  json["role"] = FixedText(record + 25, 11);
  json["accessibility"] = Json::Int(accessibility);
  json["selected"] = record[40] != 0;
  return json;
}

// The error-message JSON of a source report; `log_copy` receives the same
// document without the HTTP header members, which may carry credentials.
std::string BuildSourceErrorJson(const ErrorType& error, const char* error_msg,
                                 const std::string& uri, std::string* log_copy) {
  const std::string text = error_msg ? error_msg : "";
  Json::Value json(Json::objectValue);
  json["error_code"] = static_cast<int>(error);
  if (error == ErrorType::kDrmInfo) {
    json["error_message"] = text;
  } else if (error == ErrorType::kNetworkError) {
    json["url"] = uri;
    // The text is a list separated by backquotes: "850`REQ`RSP`CURL`ENG`INFO" gives download_speed
    // "850", the encoded REQ and RSP, the two connect_error entries and detail_info "INFO". When
    // field 0 is the fatal marker, none of these is added and only error_code and url remain.
    const std::vector<std::string> parts = dinternal::Split(text, '`');
    if (PartOrEmpty(parts, 0) == kNetworkFatalError) {
      LOG_ERROR("NetworkFatalError");
    } else {
      const std::string request = PartOrEmpty(parts, 1);
      const std::string response = PartOrEmpty(parts, 2);
      json["download_speed"] = PartOrEmpty(parts, 0);
      // Base64 turns the raw header bytes into plain ASCII, so line breaks or bytes that are not
      // UTF-8 cannot disturb the JSON text.
      json["http_request_header"] =
          base64::Base64Encode(request.data(), static_cast<int>(request.size()));
      json["http_response_header"] =
          base64::Base64Encode(response.data(), static_cast<int>(response.size()));
      Json::Value curl(Json::objectValue);
      curl["curl"] = PartOrEmpty(parts, 3);
      Json::Value engine(Json::objectValue);
      engine["streaming_engine"] = PartOrEmpty(parts, 4);
      // Appending to a member that does not exist yet makes it an array, so the result is
      // [{"curl":...},{"streaming_engine":...}], in that order.
      json["connect_error"].append(curl);
      json["connect_error"].append(engine);
      json["detail_info"] = PartOrEmpty(parts, 5);
    }
  } else {
    LOG_ERROR("unkown error type %d", static_cast<int>(error));
  }
  // The members are removed from a copy, so the application still receives them. For reports other
  // than network errors they are absent and the removal changes nothing.
  Json::Value logged = json;
  logged.removeMember("http_request_header");
  logged.removeMember("http_response_header");
  *log_copy = dinternal::WriteCompactJson(logged);
  return dinternal::WriteCompactJson(json);
}

}  // namespace

// Runs at the end of both OnError and OnErrorMsg, even when the report itself was held back as a
// repeat, and acts only on a renderer that has lost its resources to a conflict.
void DSourceEventListener::StopRendererIfResourcesLost_() {
  if (ctx_.renderer() &&
      ctx_.renderer()->GetState() == TrackRendererAdapter::kStateResourceConflicted) {
    ctx_.renderer()->Stop();
  }
}

// An error that is not a warning sets error_reported, and while it is set nothing more is posted,
// warnings included. Warnings do not set it: the sequence warning, warning, error, warning posts
// three messages.
void DSourceEventListener::OnError(const ErrorType& error_code) {
  orvex::EventListener* listener = ctx_.listener();
  if (!listener) return;
  DStream& stream = ctx_.stream();
  if (!stream.error_reported) {
    ctx_.Post(dmsg::MakeError(listener, ctx_.userdata(), error_code));
    if (!dinternal::IsWarning(error_code)) stream.error_reported = true;
  }
  StopRendererIfResourcesLost_();
}

// Has its own flag, error_msg_reported, so an error code and its message, which arrive in separate
// calls, do not suppress each other.
void DSourceEventListener::OnErrorMsg(const ErrorType& error_code, const char* error_msg) {
  orvex::EventListener* listener = ctx_.listener();
  if (!listener) return;
  DStream& stream = ctx_.stream();
  if (!stream.error_msg_reported) {
    std::string log_copy;
    const std::string json = BuildSourceErrorJson(error_code, error_msg, stream.Uri(), &log_copy);
    LOG_INFO("error json message: %s", log_copy.c_str());
    ctx_.Post(dmsg::MakeErrorMsg(listener, ctx_.userdata(), error_code, json.c_str()));
    if (!dinternal::IsWarning(error_code)) stream.error_msg_reported = true;
  }
  StopRendererIfResourcesLost_();
}

void DSourceEventListener::OnAdaptiveStreamingControlEvent(const StreamingMessageType& type,
                                                           const MessageParam& msg) {
  orvex::EventListener* listener = ctx_.listener();
  // Low latency settings and picture geometry are instructions to the player and are kept from the
  // application. Other types, including those without a handler below, reach the listener directly
  // on the calling thread, before the player acts on them.
  if (listener && type != StreamingMessageType::kConfigLowLatency &&
      type != StreamingMessageType::kParDarChange) {
    listener->OnAdaptiveStreamingControlEvent(type, msg, ctx_.userdata());
  }
  switch (type) {
    case StreamingMessageType::kBitrateChange:
      HandleBitrateChange_(msg.data);
      break;
    case StreamingMessageType::kConfigLowLatency:
      HandleConfigLowLatency_(msg.data);
      break;
    case StreamingMessageType::kParDarChange:
      HandleParDarChange_(msg.data);
      break;
    default:
      break;
  }
}

// Accepts a bare number or one behind a label: "video:2500999" is cut after the first colon and
// logged as "2500Kbps", since the division drops the remainder.
void DSourceEventListener::HandleBitrateChange_(const std::string& text) {
  const size_t colon = text.find(':');
  const std::string number = colon == std::string::npos ? text : text.substr(colon + 1);
  uint64_t bitrate = 0;
  if (!dinternal::ParseDecimal(number, &bitrate)) {
    LOG_ERROR("ignoring bitrate change with unreadable value [%s]", text.c_str());
    return;
  }
  CafLogger::LogMessage(CafEventType::kBitrateChange, std::to_string(bitrate / 1000) + "Kbps");
}

void DSourceEventListener::HandleConfigLowLatency_(const std::string& text) {
  dinternal::LowLatencyConfig config;
  std::string error;
  if (!dinternal::ParseLowLatencyEventText(text, &config, &error)) {
    LOG_ERROR("ignoring low latency configuration [%s]: %s", text.c_str(), error.c_str());
    return;
  }
  // The fallback values serve this log line only; Configure receives the settings as parsed, with
  // unset ones still unset.
  LOG_INFO("flag[%d] ,target_latency_ms[%lld],max_latency_ms[%lld],max_playback_rate[%f]",
           config.flag.value_or(false) ? 1 : 0,
           static_cast<long long>(config.target_latency_ms.value_or(0)),
           static_cast<long long>(config.max_latency_ms.value_or(0)),
           static_cast<double>(config.max_playback_rate.value_or(1.0f)));
  ctx_.latency().Configure(LLCatchup::Origin::kStream, config);
}

// Expects "time|parnum/parden/darnum/darden/reset", where the time is optional and defaults to 0.
// "9000|1/1/16/9/0" gives pts 9000, par 1/1, dar 16/9 and reset 0. Fields after the fifth are
// ignored, and nothing is applied unless all five can be read.
void DSourceEventListener::HandleParDarChange_(const std::string& text) {
  uint64_t pts = 0;
  std::string rest = text;
  const size_t bar = text.find('|');
  if (bar != std::string::npos) {
    if (!dinternal::ParseDecimal(text.substr(0, bar), &pts)) {
      LOG_ERROR("ignoring picture geometry [%s]: unreadable time", text.c_str());
      return;
    }
    rest = text.substr(bar + 1);
  }
  const std::vector<std::string> fields = dinternal::Split(rest, '/');
  VideoParDar geometry;
  if (fields.size() < 5 || !dinternal::ParseDecimal(fields[0], &geometry.par_num) ||
      !dinternal::ParseDecimal(fields[1], &geometry.par_den) ||
      !dinternal::ParseDecimal(fields[2], &geometry.dar_num) ||
      !dinternal::ParseDecimal(fields[3], &geometry.dar_den) ||
      !dinternal::ParseDecimal(fields[4], &geometry.reset)) {
    LOG_ERROR("ignoring picture geometry [%s]: not five numbers", text.c_str());
    return;
  }
  LOG_INFO("pts:%llu,par:%u/%u,dar:%u/%u,reset:%d", static_cast<unsigned long long>(pts),
           geometry.par_num, geometry.par_den, geometry.dar_num, geometry.dar_den, geometry.reset);
  // Stored in the stream first, so the instruction is kept even when there is no renderer to
  // receive it yet.
  ctx_.stream().SetVideoParDar({pts, geometry.par_num, geometry.par_den, geometry.dar_num,
                                geometry.dar_den, geometry.reset});
  if (ctx_.renderer()) {
    ctx_.renderer()->SetVideoParDar(pts, geometry.par_num, geometry.par_den, geometry.dar_num,
                                    geometry.dar_den, geometry.reset);
  }
}

void DSourceEventListener::OnADEventFromDash(const char* ad_data) {
  if (ctx_.listener()) {
    ctx_.listener()->OnADEventFromDash(ad_data, ctx_.userdata());
  }
}

// GetPlayingTime consumes this pair: once the playing time comes within 500 ms of the position, it
// clears the flag and reports the stop to the listener.
void DSourceEventListener::OnStopSendingBuffer(uint64_t time_ms) {
  // Position first: readers test the flag, then read the position.
  DStream& stream = ctx_.stream();
  stream.source_stop_position_ms = time_ms;
  stream.source_stopped_sending = true;
}

// The percent is stored and the follow-up task considered before the early returns below, so
// holding back the application's message does not hold back those two.
void DSourceEventListener::OnBufferStatus(int percent) {
  LOG_INFO("Buffering [%d %%]", percent);
  DStream& stream = ctx_.stream();
  stream.buffering_percent = percent;
  // The task set refuses the follow-up once Stop has begun: nobody would
  // wait for it before the source is destroyed.
  if (percent == 0 && !stream.stop_called && ctx_.TakeBufferingFollowUp()) {
    ctx_.work().start_task(TaskId::kBufferingFollowUp, "SetResumeBufferingConfig_",
                           ctx_.work().resume_buffering_config);
  }
  if (ctx_.TaskRunning(TaskId::kTrickPlay) && !stream.trickplay_stopped) {
    LOG_DEBUG("trickplay skip sendout buffer message");
    return;
  }
  orvex::EventListener* listener = ctx_.listener();
  if (!listener) return;
  // While live catch-up runs during playback, a new buffering report is dropped. Once is_buffering
  // is set the reports pass again, so a buffering phase already under way can still be completed.
  if (!stream.is_buffering && ctx_.state_manager().GetState() == State::kPlaying &&
      ctx_.latency().Enabled() && ctx_.latency().Catching()) {
    LOG_ERROR("don't handle Buffering msg percent:%d", percent);
    return;
  }
  // The action keeps its own copy of the percent, because a later report may overwrite the
  // stream's value before the queued message runs. The buffering function itself is captured by
  // reference, so the work set has to outlive the message.
  const int reported = stream.buffering_percent;
  const std::function<void(int)>& buffering = ctx_.work().buffering;
  ctx_.Post(dmsg::MakeBuffering(listener, ctx_.userdata(), reported,
                                [&buffering, reported] { buffering(reported); }));
  LOG_LEAVE;
}

void DSourceEventListener::OnEos() {
  if (ctx_.feeder()) ctx_.feeder()->SetEos();
}

void DSourceEventListener::OnDelayedLivePlayback(uint64_t time_ms) {
  LOG_ENTER;
  ctx_.work().seek_to_live(time_ms);
  LOG_LEAVE;
}

// The order matters: the renderer lets go of the type, the old track's data is flushed from the
// feeder, and only then is the new track activated, so that it does not start with leftovers of
// the old one.
void DSourceEventListener::SwitchTrack_(TrackType type, const Track& track) {
  LOG_ENTER;
  LOG_ERROR("will deactivate");
  if (type == kTrackTypeVideo) LOG_INFO("curent rate %f", ctx_.stream().rate.load());
  if (ctx_.renderer()) ctx_.renderer()->Deactivate(type);
  LOG_ERROR("render deactivated");
  if (ctx_.feeder()) ctx_.feeder()->Flush(type);
  LOG_ERROR("feeder flushed");
  if (ctx_.renderer()) ctx_.renderer()->Activate(type, track);
  LOG_LEAVE;
}

void DSourceEventListener::OnChangeAudioTrack(const Track& track) {
  SwitchTrack_(kTrackTypeAudio, track);
}

void DSourceEventListener::OnChangeVideoTrack(const Track& track) {
  SwitchTrack_(kTrackTypeVideo, track);
}

void DSourceEventListener::OnDrmType(drm::Type type) {
  if (ctx_.listener()) ctx_.listener()->OnDrmType(type, ctx_.userdata());
}

// The value -1 means that no seek is pending. It is set before the message is posted, because
// GetPlayingTime returns the seek target as long as one is stored, and a listener asking for the
// time on seek done would get that instead of the real position.
void DSourceEventListener::OnSeekDone() {
  LOG_ENTER;
  ctx_.seek_to_live().Collect();
  orvex::EventListener* listener = ctx_.listener();
  if (ctx_.prebuffer_mode() && listener) {
    ctx_.stream().seek_position_ms = -1;
    ctx_.Post(dmsg::MakeSeekDone(listener, ctx_.userdata()));
    LOG_LEAVE;
  }
}

// Takes ownership of the record block and releases it with free, with or without a listener, so
// the source must have allocated it with malloc and must not touch it afterwards. The listener's
// text lives only for the duration of the call. A count of 0 gives "num" 0 and no
// "preselection_info" member.
void DSourceEventListener::OnDashAudioPreselectionInfo(void* info, unsigned int count) {
  LOG_ENTER;
  if (!info && count > 0) {
    // A broken report must not take the process down: drop it.
    LOG_ERROR("preselection_data");
    return;
  }
  orvex::EventListener* listener = ctx_.listener();
  if (listener) {
    Json::Value json(Json::objectValue);
    json["num"] = Json::UInt(count);
    const unsigned char* records = static_cast<const unsigned char*>(info);
    for (unsigned int i = 0; i < count; ++i) {
      json["preselection_info"].append(
          PreselectionRecordJson(records + i * kPreselectionRecordSize));
    }
    const std::string text = dinternal::WriteCompactJson(json);
    LOG_INFO("preselection info is \"%s\"", text.c_str());
    listener->OnAudioPreselectionInfoFromDash(text.c_str(), ctx_.userdata());
  }
  std::free(info);
  LOG_LEAVE;
}

void DSourceEventListener::OnSubtitleData(const char* data, const int size,
                                          const SubtitleType& type, const uint64_t duration,
                                          std::unique_ptr<std::list<SubtitleAttr>> attr_list) {
  LOG_ENTER;
  orvex::EventListener* listener = ctx_.listener();
  LOG_INFO("size %d, eventlistener_ %p", size, static_cast<void*>(listener));
  if (!data || !listener) return;
  // Must come before the log line below: printf treats a negative precision as absent and would
  // read on to a NUL that the data may not have.
  if (size < 0) {
    LOG_ERROR("ignoring subtitle data of negative size %d", size);
    return;
  }
  LOG_DEBUG("type %d raw data >> %.*s", static_cast<int>(type), size, data);
  ctx_.Post(dmsg::MakeSubtitleData(listener, ctx_.userdata(), data, size, type, duration,
                                   std::move(attr_list)));
  LOG_LEAVE;
}

// Only records the path in the stream; no subtitle source is opened here.
void DSourceEventListener::OnExSubtitleTrackAdd(const std::string& path) {
  LOG_ENTER;
  ctx_.stream().SetSubtitleUri(path);
  LOG_ERROR("sidecar subtitle url set done");
}

}  // namespace orvex
