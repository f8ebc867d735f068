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

std::string PartOrEmpty(const std::vector<std::string>& parts, size_t index) {
  return index < parts.size() ? parts[index] : std::string();
}

// Text field of a fixed-size record: ends at the first NUL inside the field.
std::string FixedText(const unsigned char* field, size_t size) {
  const char* text = reinterpret_cast<const char*>(field);
  return std::string(text, strnlen(text, size));
}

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
    const std::vector<std::string> parts = dinternal::Split(text, '`');
    if (PartOrEmpty(parts, 0) == kNetworkFatalError) {
      LOG_ERROR("NetworkFatalError");
    } else {
      const std::string request = PartOrEmpty(parts, 1);
      const std::string response = PartOrEmpty(parts, 2);
      json["download_speed"] = PartOrEmpty(parts, 0);
      json["http_request_header"] =
          base64::Base64Encode(request.data(), static_cast<int>(request.size()));
      json["http_response_header"] =
          base64::Base64Encode(response.data(), static_cast<int>(response.size()));
      Json::Value curl(Json::objectValue);
      curl["curl"] = PartOrEmpty(parts, 3);
      Json::Value engine(Json::objectValue);
      engine["streaming_engine"] = PartOrEmpty(parts, 4);
      json["connect_error"].append(curl);
      json["connect_error"].append(engine);
      json["detail_info"] = PartOrEmpty(parts, 5);
    }
  } else {
    LOG_ERROR("unkown error type %d", static_cast<int>(error));
  }
  Json::Value logged = json;
  logged.removeMember("http_request_header");
  logged.removeMember("http_response_header");
  *log_copy = dinternal::WriteCompactJson(logged);
  return dinternal::WriteCompactJson(json);
}

}  // namespace

void DashPlayer::TrackSourceEventListener::StopRendererIfResourcesLost_() {
  if (handler_->trackrenderer_ &&
      handler_->trackrenderer_->GetState() == TrackRendererAdapter::kStateResourceConflicted) {
    handler_->trackrenderer_->Stop();
  }
}

void DashPlayer::TrackSourceEventListener::OnError(const ErrorType& error_code) {
  orvex::EventListener* listener = handler_->eventlistener_;
  if (!listener) return;
  DStream& stream = *handler_->stream_;
  if (!stream.error_reported) {
    handler_->messages_.Post(dmsg::MakeError(listener, handler_->userdata_, error_code));
    if (!dinternal::IsWarning(error_code)) stream.error_reported = true;
  }
  StopRendererIfResourcesLost_();
}

void DashPlayer::TrackSourceEventListener::OnErrorMsg(const ErrorType& error_code,
                                                      const char* error_msg) {
  orvex::EventListener* listener = handler_->eventlistener_;
  if (!listener) return;
  DStream& stream = *handler_->stream_;
  if (!stream.error_msg_reported) {
    std::string log_copy;
    const std::string json = BuildSourceErrorJson(error_code, error_msg, stream.Uri(), &log_copy);
    LOG_INFO("error json message: %s", log_copy.c_str());
    handler_->messages_.Post(
        dmsg::MakeErrorMsg(listener, handler_->userdata_, error_code, json.c_str()));
    if (!dinternal::IsWarning(error_code)) stream.error_msg_reported = true;
  }
  StopRendererIfResourcesLost_();
}

void DashPlayer::TrackSourceEventListener::OnAdaptiveStreamingControlEvent(
    const StreamingMessageType& type, const MessageParam& msg) {
  orvex::EventListener* listener = handler_->eventlistener_;
  if (listener && type != StreamingMessageType::kConfigLowLatency &&
      type != StreamingMessageType::kParDarChange) {
    listener->OnAdaptiveStreamingControlEvent(type, msg, handler_->userdata_);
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

void DashPlayer::TrackSourceEventListener::HandleBitrateChange_(const std::string& text) {
  const size_t colon = text.find(':');
  const std::string number = colon == std::string::npos ? text : text.substr(colon + 1);
  uint64_t bitrate = 0;
  if (!dinternal::ParseDecimal(number, &bitrate)) {
    LOG_ERROR("ignoring bitrate change with unreadable value [%s]", text.c_str());
    return;
  }
  CafLogger::LogMessage(CafEventType::kBitrateChange, std::to_string(bitrate / 1000) + "Kbps");
}

void DashPlayer::TrackSourceEventListener::HandleConfigLowLatency_(const std::string& text) {
  dinternal::LowLatencyConfig config;
  std::string error;
  if (!dinternal::ParseLowLatencyEventText(text, &config, &error)) {
    LOG_ERROR("ignoring low latency configuration [%s]: %s", text.c_str(), error.c_str());
    return;
  }
  LOG_INFO("flag[%d] ,target_latency_ms[%lld],max_latency_ms[%lld],max_playback_rate[%f]",
           config.flag.value_or(false) ? 1 : 0,
           static_cast<long long>(config.target_latency_ms.value_or(0)),
           static_cast<long long>(config.max_latency_ms.value_or(0)),
           static_cast<double>(config.max_playback_rate.value_or(1.0f)));
  handler_->ConfigLowLatency_(LLCatchup::Origin::kStream, config);
}

void DashPlayer::TrackSourceEventListener::HandleParDarChange_(const std::string& text) {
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
  handler_->stream_->SetVideoParDar(
      {pts, geometry.par_num, geometry.par_den, geometry.dar_num, geometry.dar_den, geometry.reset});
  if (handler_->trackrenderer_) {
    handler_->trackrenderer_->SetVideoParDar(pts, geometry.par_num, geometry.par_den,
                                             geometry.dar_num, geometry.dar_den, geometry.reset);
  }
}

void DashPlayer::TrackSourceEventListener::OnADEventFromDash(const char* ad_data) {
  if (handler_->eventlistener_) {
    handler_->eventlistener_->OnADEventFromDash(ad_data, handler_->userdata_);
  }
}

void DashPlayer::TrackSourceEventListener::OnStopSendingBuffer(uint64_t time_ms) {
  // Position first: readers test the flag, then read the position.
  DStream& stream = *handler_->stream_;
  stream.source_stop_position_ms = time_ms;
  stream.source_stopped_sending = true;
}

void DashPlayer::TrackSourceEventListener::OnBufferStatus(int percent) {
  LOG_INFO("Buffering [%d %%]", percent);
  DStream& stream = *handler_->stream_;
  stream.buffering_percent = percent;
  int due = 1;
  // The task set refuses the follow-up once Stop has begun: nobody would
  // wait for it before the source is destroyed.
  if (percent == 0 && !stream.stop_called &&
      handler_->resume_reconfig_state_.compare_exchange_strong(due, 2)) {
    DashPlayer* player = handler_;
    handler_->StartTask_(TaskId::kBufferingFollowUp, "SetResumeBufferingConfig_",
                         [player] { player->SetResumeBufferingConfig_(); });
  }
  if (handler_->tasks_.IsRunning(TaskId::kTrickPlay) && !stream.trickplay_stopped) {
    LOG_DEBUG("trickplay skip sendout buffer message");
    return;
  }
  orvex::EventListener* listener = handler_->eventlistener_;
  if (!listener) return;
  if (!stream.is_buffering && handler_->GetState() == State::kPlaying &&
      handler_->low_latency_enabled_ && handler_->ll_.state_ == kCTU_Catching) {
    LOG_ERROR("don't handle Buffering msg percent:%d", percent);
    return;
  }
  const int reported = stream.buffering_percent;
  DashPlayer* player = handler_;
  handler_->messages_.Post(
      dmsg::MakeBuffering(listener, handler_->userdata_, reported,
                          [player, reported] { player->BufferingOperation_(reported); }));
  LOG_LEAVE;
}

void DashPlayer::BufferingOperation_(int percent) {
  DStream& stream = *stream_;
  if (!stream.is_buffering.exchange(true)) {
    LOG_ERROR("Start Buffering");
    const State state = GetState();
    Pause_(false);
    // The application keeps seeing playing while the player waits for data.
    if (state == State::kPlaying) state_manager_.SetPlaying(true);
    CafLogger::LogMessage(CafEventType::kBufferingStart, "0%");
  }
  CafLogger::LogMessage(CafEventType::kBufferingStart, "100%");
  bool enough_for_low_latency = false;
  if (low_latency_enabled_ && tracksource_) {
    uint64_t buffered_ns = 0;
    tracksource_->GetMqHealth(&buffered_ns);
    const int64_t target_ms = ll_.target_latency_ms_;
    if (buffered_ns > static_cast<uint64_t>(target_ms) * 1000000ULL) {
      enough_for_low_latency = true;
      LOG_INFO(
          "1stop buffer cause of ll,for cur mq healthis [%llu]ns larger than "
          "target_latency_ms_[%lld]",
          static_cast<unsigned long long>(buffered_ns), static_cast<long long>(target_ms));
    }
  }
  if (percent == 100 || enough_for_low_latency) {
    stream.buffering_percent = 100;
    stream.is_buffering = false;
    LOG_ERROR("End Buffering, percent:%d", percent);
    const State state = GetState();
    if (stream.trickplay_stopped) Resume_(false);
    if (state == State::kPlaying) state_manager_.SetPlaying(false);
  }
}

void DashPlayer::TrackSourceEventListener::OnEos() {
  if (handler_->feeder_) handler_->feeder_->SetEos();
}

void DashPlayer::TrackSourceEventListener::OnDelayedLivePlayback(uint64_t time_ms) {
  LOG_ENTER;
  handler_->SeekToLive_(time_ms);
  LOG_LEAVE;
}

void DashPlayer::TrackSourceEventListener::SwitchTrack_(TrackType type, const Track& track) {
  LOG_ENTER;
  LOG_ERROR("will deactivate");
  if (type == kTrackTypeVideo) LOG_INFO("curent rate %f", handler_->stream_->rate.load());
  if (handler_->trackrenderer_) handler_->trackrenderer_->Deactivate(type);
  LOG_ERROR("render deactivated");
  if (handler_->feeder_) handler_->feeder_->Flush(type);
  LOG_ERROR("feeder flushed");
  if (handler_->trackrenderer_) handler_->trackrenderer_->Activate(type, track);
  LOG_LEAVE;
}

void DashPlayer::TrackSourceEventListener::OnChangeAudioTrack(const Track& track) {
  SwitchTrack_(kTrackTypeAudio, track);
}

void DashPlayer::TrackSourceEventListener::OnChangeVideoTrack(const Track& track) {
  SwitchTrack_(kTrackTypeVideo, track);
}

void DashPlayer::TrackSourceEventListener::OnDrmType(drm::Type type) {
  if (handler_->eventlistener_) handler_->eventlistener_->OnDrmType(type, handler_->userdata_);
}

void DashPlayer::TrackSourceEventListener::OnSeekDone() {
  LOG_ENTER;
  handler_->ConsumeSeekToLiveTask_();
  orvex::EventListener* listener = handler_->eventlistener_;
  if (handler_->prebuffer_mode_ && listener) {
    handler_->stream_->seek_position_ms = -1;
    handler_->messages_.Post(dmsg::MakeSeekDone(listener, handler_->userdata_));
    LOG_LEAVE;
  }
}

void DashPlayer::TrackSourceEventListener::OnDashAudioPreselectionInfo(void* info,
                                                                       unsigned int count) {
  LOG_ENTER;
  if (!info && count > 0) {
    // A broken report must not take the process down: drop it.
    LOG_ERROR("preselection_data");
    return;
  }
  orvex::EventListener* listener = handler_->eventlistener_;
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
    listener->OnAudioPreselectionInfoFromDash(text.c_str(), handler_->userdata_);
  }
  std::free(info);
  LOG_LEAVE;
}

void DashPlayer::TrackSourceEventListener::OnSubtitleData(
    const char* data, const int size, const SubtitleType& type, const uint64_t duration,
    std::unique_ptr<std::list<SubtitleAttr>> attr_list) {
  LOG_ENTER;
  orvex::EventListener* listener = handler_->eventlistener_;
  LOG_INFO("size %d, eventlistener_ %p", size, static_cast<void*>(listener));
  if (!data || !listener) return;
  if (size < 0) {
    LOG_ERROR("ignoring subtitle data of negative size %d", size);
    return;
  }
  LOG_DEBUG("type %d raw data >> %.*s", static_cast<int>(type), size, data);
  handler_->messages_.Post(dmsg::MakeSubtitleData(
      listener, handler_->userdata_, data, size, type, duration, std::move(attr_list)));
  LOG_LEAVE;
}

void DashPlayer::TrackSourceEventListener::OnExSubtitleTrackAdd(const std::string& path) {
  LOG_ENTER;
  handler_->stream_->SetSubtitleUri(path);
  LOG_ERROR("sidecar subtitle url set done");
}

}  // namespace orvex
