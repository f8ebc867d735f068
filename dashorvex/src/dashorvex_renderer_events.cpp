// Reports of the track renderer: queued for the application or acted on.

#include <gst/gst.h>
#include <json/json.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dashorvex/dashorvex.h"
#include "dashorvex/dmsg.h"
#include "dashorvex/internal.h"
#include "dashorvex/renderer_listener.h"
#include "orvexcore/subtitle_attr_parser.h"
#include "orvexcore/track_util.h"
#include "platform/log.h"

namespace orvex {

namespace {

// The renderer error JSON; codec details only for an unsupported video codec
// with an active video track.
std::string BuildRendererErrorJson(const ErrorType& error, const char* error_msg,
                                   const std::vector<Track>& tracks) {
  Json::Value json(Json::objectValue);
  json["error_code"] = static_cast<int>(error);
  if (error_msg) json["detail_info"] = error_msg;
  if (error == ErrorType::kNotSupportedVideoCodec) {
    for (const Track& track : tracks) {
      if (track.type != kTrackTypeVideo || !track.active) continue;
      char resolution[20];
      char fps[20];
      std::snprintf(resolution, sizeof(resolution), "%d*%d", track.width, track.height);
      std::snprintf(fps, sizeof(fps), "%d/%d", track.framerate_num, track.framerate_den);
      json["codec"] = track.mimetype;
      json["demux"] = track.container_type;
      json["resolution"] = resolution;
      json["fps"] = fps;
      break;
    }
  }
  return dinternal::WriteCompactJson(json);
}

}  // namespace

void DashPlayer::TrackRendererEventListener::OnError(const ErrorType& error_code) {
  orvex::EventListener* listener = handler_->eventlistener_;
  DStream& stream = *handler_->stream_;
  if (!listener || stream.error_reported) return;
  handler_->messages_.Post(dmsg::MakeError(listener, handler_->userdata_, error_code));
  if (!dinternal::IsWarning(error_code)) stream.error_reported = true;
}

void DashPlayer::TrackRendererEventListener::OnErrorMsg(const ErrorType& error_code,
                                                        char* error_msg) {
  orvex::EventListener* listener = handler_->eventlistener_;
  DStream& stream = *handler_->stream_;
  if (!listener || stream.renderer_error_msg_reported) return;
  const std::string json =
      BuildRendererErrorJson(error_code, error_msg, handler_->track_state_.Tracks());
  LOG_INFO("error message: %s", json.c_str());
  handler_->messages_.Post(
      dmsg::MakeErrorMsg(listener, handler_->userdata_, error_code, json.c_str()));
  if (!dinternal::IsWarning(error_code)) stream.renderer_error_msg_reported = true;
}

void DashPlayer::TrackRendererEventListener::OnResourceConflicted() {
  LOG_ENTER;
  if (handler_->stream_->stop_called) {
    LOG_INFO("LEAVE ~ Stop is called already");
    return;
  }
  DashPlayer* player = handler_;
  // Refused once Stop has begun, which waits for one already started.
  if (!handler_->StartTask_(TaskId::kResourceConflict, "ResourceConflict",
                            [player] { player->ResourceConflictedTask_(); })) {
    return;
  }
  LOG_LEAVE;
}

void DashPlayer::TrackRendererEventListener::OnSeekDone() {
  LOG_ENTER;
  // Counted before the flags are reset, so a seek that sees the flag clear
  // has also seen this completion counted.
  DStream& stream = *handler_->stream_;
  stream.seek_completions.Complete();
  handler_->state_manager_.SetSeeking(false);
  stream.seek_position_ms = -1;
  if (stream.suppress_seek_done.exchange(false)) return;
  orvex::EventListener* listener = handler_->eventlistener_;
  if (listener) {
    handler_->messages_.Post(dmsg::MakeSeekDone(listener, handler_->userdata_));
    LOG_LEAVE;
  }
}

void DashPlayer::TrackRendererEventListener::OnEos() {
  LOG_ENTER;
  orvex::EventListener* listener = handler_->eventlistener_;
  if (listener) {
    handler_->messages_.Post(dmsg::MakeEos(listener, handler_->userdata_));
    LOG_LEAVE;
  }
}

void DashPlayer::TrackRendererEventListener::OnSubtitleData(const DecoderInputBuffer::Ptr& buf,
                                                            const SubtitleType& type) {
  orvex::EventListener* listener = handler_->eventlistener_;
  if (!listener || !buf || buf->GetRawSize() == 0) return;
  // A reference of our own: the renderer's buffer keeps its reference and
  // releases it itself.
  GstBuffer* media = buf->Get() ? gst_buffer_ref(buf->Get()) : nullptr;
  SubtitleAttrListPtr attributes;
  if (media) {
    SubtitleAttrParser parser(media);
    attributes = parser.Parse();
  }
  if (attributes) {
    const char* raw = buf->GetRawData();
    const int size = static_cast<int>(buf->GetRawSize());
    LOG_DEBUG("raw data >> %.*s", raw ? size : 0, raw ? raw : "");
    if (raw) {
      handler_->messages_.Post(dmsg::MakeSubtitleData(
          listener, handler_->userdata_, raw, size, type, buf->GetTime(), std::move(attributes)));
    }
  }
  if (media) gst_buffer_unref(media);
}

void DashPlayer::TrackRendererEventListener::OnSubtitleData(
    const char* data, const int size, const SubtitleType& type, const uint64_t duration,
    std::unique_ptr<std::list<SubtitleAttr>> attr_list) {
  orvex::EventListener* listener = handler_->eventlistener_;
  if (size <= 0 || !data || !listener) return;
  LOG_DEBUG(" >>  %.*s", size, data);
  handler_->messages_.Post(dmsg::MakeSubtitleData(
      listener, handler_->userdata_, data, size, type, duration, std::move(attr_list)));
}

void DashPlayer::TrackRendererEventListener::OnClosedCaptionData(const char* data, const int size) {
  orvex::EventListener* listener = handler_->eventlistener_;
  if (size <= 0 || !data || !listener) return;
  handler_->messages_.Post(
      dmsg::MakeClosedCaption(listener, handler_->userdata_, data, size));
}

void DashPlayer::TrackRendererEventListener::OnDrmInitData(int* drmhandle, unsigned int len,
                                                           unsigned char* psshdata,
                                                           TrackType type) {
  LOG_ENTER;
  orvex::EventListener* listener = handler_->eventlistener_;
  if (listener) {
    handler_->messages_.Post(
        dmsg::MakeDrmInitData(listener, handler_->userdata_, drmhandle, len, psshdata, type));
    LOG_LEAVE;
  }
}

void DashPlayer::TrackRendererEventListener::OnMultiviewStopVideo() {
  LOG_ENTER;
  uint64_t time_ms = 0;
  if (handler_->trackrenderer_) handler_->trackrenderer_->GetPlayingTime(&time_ms);
  handler_->stream_->multiview_stop_time_ms = time_ms;
  LOG_INFO("multiview stop time : %llu ms ", static_cast<unsigned long long>(time_ms));
  if (handler_->feeder_) handler_->feeder_->Stop();
  if (handler_->tracksource_) handler_->tracksource_->Pause();
  if (handler_->trackrenderer_) handler_->trackrenderer_->Deactivate(kTrackTypeVideo);
  LOG_LEAVE;
}

void DashPlayer::TrackRendererEventListener::OnMultiviewStartVideo() {
  LOG_ENTER;
  if (!handler_->tracksource_ || !handler_->trackrenderer_) {
    LOG_ERROR("Can not find active track");
    return;
  }
  const std::vector<Track> tracks = handler_->tracksource_->GetTrackInfo();
  Track track;
  if (!track_util::GetActiveTrack(tracks, kTrackTypeVideo, &track)) {
    LOG_ERROR("Can not find active track");
    return;
  }
  const uint64_t time_ms = handler_->stream_->multiview_stop_time_ms;
  const double rate = handler_->stream_->rate;
  handler_->trackrenderer_->Activate(kTrackTypeVideo, track);
  handler_->trackrenderer_->Seek(time_ms, rate);
  handler_->tracksource_->Seek(time_ms, rate);
  if (handler_->feeder_) {
    handler_->feeder_->Start(handler_->trackrenderer_.get(), handler_->GetTrackTypes());
  }
  handler_->tracksource_->Resume();
  LOG_LEAVE;
}

void DashPlayer::TrackRendererEventListener::OnMetadataUpdated(const char* data,
                                                               const unsigned int size) {
  orvex::EventListener* listener = handler_->eventlistener_;
  if (size == 0 || !data || !listener) return;
  handler_->messages_.Post(
      dmsg::MakeMetadataUpdated(listener, handler_->userdata_, data, size));
}

}  // namespace orvex
