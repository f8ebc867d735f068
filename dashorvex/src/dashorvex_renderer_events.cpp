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
      // A track of 1280 by 720 at 30000/1001 gives "1280*720" and "30000/1001". Text beyond 19
      // characters would be cut, not written past the array.
      std::snprintf(resolution, sizeof(resolution), "%d*%d", track.width, track.height);
      std::snprintf(fps, sizeof(fps), "%d/%d", track.framerate_num, track.framerate_den);
      json["codec"] = track.mimetype;
      json["demux"] = track.container_type;
      json["resolution"] = resolution;
      json["fps"] = fps;
      // One track is described: the first active video track in list order.
      break;
    }
  }
  return dinternal::WriteCompactJson(json);
}

}  // namespace

// An error that is not a warning closes this channel: once error_reported is set, later errors and
// warnings alike are dropped here. Warnings leave the flag alone, so they can repeat until then.
void DRendererEventListener::OnError(const ErrorType& error_code) {
  orvex::EventListener* listener = ctx_.listener();
  DStream& stream = ctx_.stream();
  if (!listener || stream.error_reported) return;
  ctx_.Post(dmsg::MakeError(listener, ctx_.userdata(), error_code));
  if (!dinternal::IsWarning(error_code)) stream.error_reported = true;
}

// Has its own flag, apart from the one OnError uses, so a single failure can reach the application
// once through each of the two callbacks.
void DRendererEventListener::OnErrorMsg(const ErrorType& error_code, char* error_msg) {
  orvex::EventListener* listener = ctx_.listener();
  DStream& stream = ctx_.stream();
  if (!listener || stream.renderer_error_msg_reported) return;
  const std::string json =
      BuildRendererErrorJson(error_code, error_msg, ctx_.track_state().Tracks());
  LOG_INFO("error message: %s", json.c_str());
  ctx_.Post(dmsg::MakeErrorMsg(listener, ctx_.userdata(), error_code, json.c_str()));
  if (!dinternal::IsWarning(error_code)) stream.renderer_error_msg_reported = true;
}

// Hands the conflict work to a task, so the renderer's call does not wait for it.
// RestoreTrackRenderer_ waits for the task under the same TaskId before it rebuilds anything.
void DRendererEventListener::OnResourceConflicted() {
  LOG_ENTER;
  if (ctx_.stream().stop_called) {
    LOG_INFO("LEAVE ~ Stop is called already");
    return;
  }
  // Refused once Stop has begun, which waits for one already started.
  if (!ctx_.work().start_task(TaskId::kResourceConflict, "ResourceConflict",
                              ctx_.work().resource_conflict)) {
    return;
  }
  LOG_LEAVE;
}

void DRendererEventListener::OnSeekDone() {
  LOG_ENTER;
  // Counted before the flags are reset, so a seek that sees the flag clear
  // has also seen this completion counted.
  DStream& stream = ctx_.stream();
  stream.seek_completions.Complete();
  ctx_.state_manager().SetSeeking(false);
  // -1 means that no seek is pending. DashPlayer::Seek tests for it so that it does not write its
  // requested position over a seek that has already completed.
  stream.seek_position_ms = -1;
  // Rate changes set this flag because they complete like seeks. The exchange reads and clears it
  // in one step, so it silences one completion and the next one is reported again.
  if (stream.suppress_seek_done.exchange(false)) return;
  orvex::EventListener* listener = ctx_.listener();
  if (listener) {
    ctx_.Post(dmsg::MakeSeekDone(listener, ctx_.userdata()));
    LOG_LEAVE;
  }
}

// No flag guards this report, unlike the errors: each call with a listener posts a message.
void DRendererEventListener::OnEos() {
  LOG_ENTER;
  orvex::EventListener* listener = ctx_.listener();
  if (listener) {
    ctx_.Post(dmsg::MakeEos(listener, ctx_.userdata()));
    LOG_LEAVE;
  }
}

// Posts only when the parser returned an attribute list and there is raw data. A buffer without a
// GstBuffer never gets a parser, so it is dropped even if its raw size is not zero.
void DRendererEventListener::OnSubtitleData(const DecoderInputBuffer::Ptr& buf,
                                            const SubtitleType& type) {
  orvex::EventListener* listener = ctx_.listener();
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
    // The precision limits the output to the given size, so the data needs no terminating zero.
    // Null data is logged as an empty string.
    LOG_DEBUG("raw data >> %.*s", raw ? size : 0, raw ? raw : "");
    if (raw) {
      ctx_.Post(dmsg::MakeSubtitleData(listener, ctx_.userdata(), raw, size, type, buf->GetTime(),
                                       std::move(attributes)));
    }
  }
  // Pairs with the gst_buffer_ref above. A return added between the two would leak the reference.
  if (media) gst_buffer_unref(media);
}

// This overload takes attributes that are already parsed. The parameter owns attr_list, so the
// list is freed on return when the input is refused, and otherwise moves into the message.
void DRendererEventListener::OnSubtitleData(const char* data, const int size,
                                            const SubtitleType& type, const uint64_t duration,
                                            std::unique_ptr<std::list<SubtitleAttr>> attr_list) {
  orvex::EventListener* listener = ctx_.listener();
  if (size <= 0 || !data || !listener) return;
  LOG_DEBUG(" >>  %.*s", size, data);
  ctx_.Post(dmsg::MakeSubtitleData(listener, ctx_.userdata(), data, size, type, duration,
                                   std::move(attr_list)));
}

void DRendererEventListener::OnClosedCaptionData(const char* data, const int size) {
  orvex::EventListener* listener = ctx_.listener();
  if (size <= 0 || !data || !listener) return;
  ctx_.Post(dmsg::MakeClosedCaption(listener, ctx_.userdata(), data, size));
}

void DRendererEventListener::OnDrmInitData(int* drmhandle, unsigned int len,
                                           unsigned char* psshdata, TrackType type) {
  LOG_ENTER;
  orvex::EventListener* listener = ctx_.listener();
  if (listener) {
    ctx_.Post(dmsg::MakeDrmInitData(listener, ctx_.userdata(), drmhandle, len, psshdata, type));
    LOG_LEAVE;
  }
}

// Notes the position before anything is stopped, because OnMultiviewStartVideo resumes from it.
// Data is then cut off from the feeder to the source, and the renderer's video track goes last.
// Without a renderer the noted position is 0.
void DRendererEventListener::OnMultiviewStopVideo() {
  LOG_ENTER;
  uint64_t time_ms = 0;
  if (ctx_.renderer()) ctx_.renderer()->GetPlayingTime(&time_ms);
  ctx_.stream().multiview_stop_time_ms = time_ms;
  LOG_INFO("multiview stop time : %llu ms ", static_cast<unsigned long long>(time_ms));
  if (ctx_.feeder()) ctx_.feeder()->Stop();
  if (ctx_.source()) ctx_.source()->Pause();
  if (ctx_.renderer()) ctx_.renderer()->Deactivate(kTrackTypeVideo);
  LOG_LEAVE;
}

// Counterpart of OnMultiviewStopVideo, whose noted position it uses. The source, the renderer and
// an active video track are all checked before the first change, so a failed check leaves
// everything as it was.
void DRendererEventListener::OnMultiviewStartVideo() {
  LOG_ENTER;
  if (!ctx_.source() || !ctx_.renderer()) {
    LOG_ERROR("Can not find active track");
    return;
  }
  const std::vector<Track> tracks = ctx_.source()->GetTrackInfo();
  Track track;
  if (!track_util::GetActiveTrack(tracks, kTrackTypeVideo, &track)) {
    LOG_ERROR("Can not find active track");
    return;
  }
  const uint64_t time_ms = ctx_.stream().multiview_stop_time_ms;
  const double rate = ctx_.stream().rate;
  ctx_.renderer()->Activate(kTrackTypeVideo, track);
  // Renderer and source go to the same time and rate before the feeder starts, so that feeding
  // begins with both at one position. The video track has to be activated before this.
  ctx_.renderer()->Seek(time_ms, rate);
  ctx_.source()->Seek(time_ms, rate);
  if (ctx_.feeder()) {
    ctx_.feeder()->Start(ctx_.renderer(), ctx_.work().track_types());
  }
  // Resumed last, once the feeder has been started; SeekOperation_ keeps the same order.
  ctx_.source()->Resume();
  LOG_LEAVE;
}

void DRendererEventListener::OnMetadataUpdated(const char* data, const unsigned int size) {
  orvex::EventListener* listener = ctx_.listener();
  // size is unsigned here, so zero is the only length to refuse, whereas the int sizes above can
  // also be negative.
  if (size == 0 || !data || !listener) return;
  ctx_.Post(dmsg::MakeMetadataUpdated(listener, ctx_.userdata(), data, size));
}

}  // namespace orvex
