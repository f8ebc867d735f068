// What the streams report, turned into the source's reports.
#include <algorithm>

#include "dash_track_source.h"
#include "platform/log.h"

namespace orvex {
namespace internal {
namespace {

// Media the source must hold before a buffering episode ends.
constexpr int64_t kBufferingTargetMs = 2000;

// What a decoder is set up from: a change needs a new one (or new caps).
bool DecoderConfigDiffers(const Track& a, const Track& b) {
  if (a.mimetype != b.mimetype || a.version != b.version || a.layer != b.layer) return true;
  if (a.sample_rate != b.sample_rate || a.channels != b.channels) return true;
  if (a.codec_data_len != b.codec_data_len) return true;
  if (a.codec_data_len <= 0) return false;
  if (!a.codec_data || !b.codec_data) return a.codec_data != b.codec_data;
  return !std::equal(a.codec_data.get(), a.codec_data.get() + a.codec_data_len,
                     b.codec_data.get());
}

}  // namespace

void DashTrackSource::Post(std::function<void(EventListener*)> report) {
  events_.Post([this, report = std::move(report)] {
    // Read at delivery: a listener registered or cleared meanwhile counts.
    if (EventListener* listener = events_listener_.load()) report(listener);
  });
}

void DashTrackSource::PostError(ErrorType code, const std::string* network_text) {
  LOG_ERROR("reporting error %d", static_cast<int>(code));
  std::string text = network_text ? *network_text : std::string();
  const bool with_text = network_text != nullptr;
  Post([code, text, with_text](EventListener* listener) {
    if (with_text) listener->OnErrorMsg(code, text.c_str());
    listener->OnError(code);
  });
}

void DashTrackSource::OnTrack(Slot* slot, const Track& track, bool period_start) {
  bool announce = false;
  Track described;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A period may change the codec or its configuration: the renderer
    // must hear of it as of a switch, before the first sample.
    const bool changed = period_start && slot->has_track && DecoderConfigDiffers(slot->caps_track, track);
    slot->caps_track = track;
    slot->has_track = true;
    announce = (slot->announce || changed) &&
               (slot->type == kTrackTypeAudio || slot->type == kTrackTypeVideo);
    slot->announce = false;
    if (announce) described = DescribeSlotLocked(*slot);
    cv_.notify_all();
  }
  if (!announce) return;
  described.active = true;
  LOG_INFO("track changed: type %d index %d %s", described.type, described.index,
           described.mimetype.c_str());
  // On this output thread, before the new track's first sample.
  EventListener* listener = events_listener_.load();
  if (!listener) return;
  if (slot->type == kTrackTypeAudio)
    listener->OnChangeAudioTrack(described);
  else
    listener->OnChangeVideoTrack(described);
}

void DashTrackSource::OnSample(Slot* slot, DecoderInputBuffer::Ptr buffer, uint64_t epoch) {
  std::shared_ptr<stream::OutputGate> gate;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    gate = gate_;
    if (!slot->settled && slot->stream->IsCurrent(epoch)) {
      slot->settled = true;
      CheckSettledLocked();
    }
  }
  if (!gate) return;
  stream::SegmentStream* stream = slot->stream.get();
  const uint64_t pts_ms = buffer->GetPtsMs();
  const stream::OutputGate::Verdict verdict = gate->Wait(
      pts_ms, [stream, epoch] { return stream->IsCurrent(epoch); },
      [this](uint64_t at) {
        LOG_INFO("stop position %llu ms reached", static_cast<unsigned long long>(at));
        Post([at](EventListener* listener) { listener->OnStopSendingBuffer(at); });
      });
  if (verdict == stream::OutputGate::Verdict::kDrop) return;
  std::lock_guard<std::mutex> delivery(slot->delivery);
  if (!stream->IsCurrent(epoch)) return;  // a seek came while the gate let it go
  DecoderInputBufferListener* listener = buffer_listener_.load();
  if (listener) listener->OnRecv(std::move(buffer));
}

void DashTrackSource::CheckSettledLocked() {
  if (!seek_pending_) return;
  for (const auto& s : slots_)
    if (s->type != kTrackTypeSubtitle && !s->settled) return;
  seek_pending_ = false;
  LOG_INFO("seek done");
  Post([](EventListener* listener) { listener->OnSeekDone(); });
}

void DashTrackSource::CheckEosLocked() {
  if (eos_reported_ || slots_.empty()) return;
  for (const auto& s : slots_)
    if (!s->eos && !s->failed) return;
  eos_reported_ = true;
  LOG_INFO("end of all streams");
  Post([](EventListener* listener) { listener->OnEos(); });
}

void DashTrackSource::OnStreamEos(Slot* slot) {
  // The end of an epoch a seek has left behind is no end of the stream: only
  // an epoch whose last segment was pushed ends it.
  if (!slot->stream->ended()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    slot->eos = true;
    if (!slot->settled) {
      slot->settled = true;
      CheckSettledLocked();
    }
    CheckEosLocked();
    cv_.notify_all();
  }
  OnLevel();
}

void DashTrackSource::OnStreamError(Slot* slot, const stream::SegmentStream::Failure& failure) {
  if (slot->type == kTrackTypeSubtitle) {
    // A broken subtitle must not stop the presentation.
    LOG_ERROR("subtitle stream failed (%s); presentation continues",
              failure.report.engine_error.c_str());
    {
      std::lock_guard<std::mutex> lock(mutex_);
      slot->failed = true;
      CheckEosLocked();
      cv_.notify_all();
    }
    PostError(ErrorType::kNotSupportedSubtitle, nullptr);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    slot->failed = true;
    if (!slot->settled) {
      slot->settled = true;
      CheckSettledLocked();
    }
    if (!error_reported_) {  // one report per presentation
      error_reported_ = true;
      // Queued before a waiting Prepare can see the flag: a Prepare that
      // fails on it drains the queue and then stops it, which would drop a
      // report posted after the lock.
      const std::string text = failure.report.ToText();
      PostError(failure.code, failure.network ? &text : nullptr);
    }
    cv_.notify_all();
  }
}

void DashTrackSource::OnLevel() {
  {
    int percent = 100;
    std::lock_guard<std::mutex> lock(mutex_);
    // Before Start the streams are only filling; that is not buffering.
    if (!started_ || error_reported_) return;
    int64_t end_ms = -1;
    if (mpd_ && !mpd_->dynamic && mpd_->media_presentation_duration_ms >= 0)
      end_ms = mpd_->media_presentation_duration_ms;
    if (!eos_reported_) {
      for (const auto& s : slots_) {
        if (s->type == kTrackTypeSubtitle || s->eos || s->failed || s->stream->ended() ||
            s->stream->AtLiveEdge() || s->stream->Draining())
          continue;
        int64_t target = kBufferingTargetMs;
        // Near the end there is less left than the target: what is left counts.
        const int64_t out = std::max(s->stream->LastOutputMs(), position_floor_ms_);
        if (end_ms >= 0) target = std::min(target, std::max<int64_t>(0, end_ms - out - 100));
        if (target <= 0) continue;
        percent = std::min<int>(percent,
                                static_cast<int>(std::min<int64_t>(100, s->stream->AheadMs() * 100 / target)));
      }
    }
    if (!buffering_) {
      if (percent >= 100) return;  // enough held: no episode
      buffering_ = true;
    } else if (percent == last_buffering_) {
      return;
    }
    if (percent >= 100) buffering_ = false;
    last_buffering_ = percent;
    // Posted under the lock: figures of two threads keep the order they
    // were computed in, so an episode always ends with its 100.
    LOG_DEBUG("buffering %d%%", percent);
    Post([percent](EventListener* listener) { listener->OnBufferStatus(percent); });
  }
}

}  // namespace internal
}  // namespace orvex
