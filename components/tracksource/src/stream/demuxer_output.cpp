// The output thread of a Demuxer: pulls samples from the current graph,
// drops those of an older epoch, moves them to presentation time and calls
// the callbacks outside every lock.
#include <gst/gst.h>

#include <string>
#include <utility>

#include "orvexcore/caps_util.h"
#include "orvexcore/track_util.h"
#include "stream/demuxer_impl.h"
#include "stream/pssh_boxes.h"

#define ORVEX_LOG_TAG "ORVEX_DEMUX"
#include "platform/log.h"

namespace orvex {
namespace stream {
namespace {

// How long the output thread waits in the appsink before it looks at its
// state again; Flush/Stop also wake it at once by shutting the graph down.
constexpr GstClockTime kPullTimeout = 50 * GST_MSECOND;

using Timing = DemuxGraph::Timing;

// Media time (ns, may be negative) of a buffer timestamp: the stream time of
// its segment (qtdemux puts the edit list's shift, e.g. AAC priming, between
// buffer time and stream time) unless the demuxer's segment says nothing
// of media time.
int64_t MediaNs(const GstSegment* segment, GstClockTime t, Timing timing) {
  int64_t media = static_cast<int64_t>(t);
  if (timing == Timing::kStreamTime && segment && segment->format == GST_FORMAT_TIME) {
    guint64 stream = 0;
    const int sign = gst_segment_to_stream_time_full(segment, GST_FORMAT_TIME, t, &stream);
    if (sign != 0) media = sign > 0 ? static_cast<int64_t>(stream) : -static_cast<int64_t>(stream);
  }
  return media;
}

// Presentation time of a buffer timestamp: its media time shifted by
// `shift_ns`, clamped at 0. Invalid stays invalid.
GstClockTime ToPresentation(const GstSegment* segment, GstClockTime t, Timing timing,
                            int64_t shift_ns) {
  if (!GST_CLOCK_TIME_IS_VALID(t)) return t;
  const int64_t shifted = MediaNs(segment, t, timing) + shift_ns;
  return shifted < 0 ? 0 : static_cast<GstClockTime>(shifted);
}

}  // namespace

void Demuxer::Impl::OutputLoop() {
  std::shared_ptr<Generation> gen;
  GstSample* pending = nullptr;  // pulled from gen, not handed out yet
  for (;;) {
    std::shared_ptr<Generation> stale;
    GstSample* dropped = nullptr;
    Step step;
    {
      std::unique_lock<std::mutex> lock(mutex);
      step = NextStep(lock, gen, pending, &stale, &dropped);
    }
    // Outside the lock: dropping the last reference to a graph changes its
    // state.
    if (dropped) gst_sample_unref(dropped);
    stale.reset();
    switch (step) {
      case Step::kQuit:
        return;
      case Step::kSwitched:
        break;
      case Step::kError:
        if (callbacks.on_error) callbacks.on_error(gen->graph->Error());
        break;
      case Step::kEos:
        if (callbacks.on_eos) callbacks.on_eos();
        break;
      case Step::kDeliver:
        Deliver(gen, std::exchange(pending, nullptr));
        break;
      case Step::kPull:
        Pull(gen, pending);
        break;
    }
  }
}

Demuxer::Impl::Step Demuxer::Impl::NextStep(std::unique_lock<std::mutex>& lock,
                                            std::shared_ptr<Generation>& gen,
                                            GstSample*& pending,
                                            std::shared_ptr<Generation>* stale,
                                            GstSample** dropped) {
  for (;;) {
    if (stopped || current != gen) {
      // A flush (or a period change): whatever was pulled belongs to the
      // old data and is never handed out.
      *stale = std::move(gen);
      *dropped = std::exchange(pending, nullptr);
      if (stopped) return Step::kQuit;
      gen = current;
      return Step::kSwitched;
    }
    if (!gen) {
      cv.wait(lock);
      continue;
    }
    if (!gen->finished && gen->graph->HasError()) {
      gen->finished = true;
      return Step::kError;
    }
    if (!gen->finished && gen->eos_requested && gen->bytes_pushed == 0) {
      gen->finished = true;  // an empty graph would report "no data"
      return Step::kEos;
    }
    if (gen->finished || (pending && hold)) {
      cv.wait(lock);
      continue;
    }
    return pending ? Step::kDeliver : Step::kPull;
  }
}

void Demuxer::Impl::Pull(const std::shared_ptr<Generation>& gen, GstSample*& pending) {
  GstSample* sample = gen->graph->TryPull(kPullTimeout);
  if (sample) {
    bool fresh = false;
    {
      std::lock_guard<std::mutex> lock(mutex);
      fresh = gen == current;
    }
    if (!fresh) {
      gst_sample_unref(sample);
      return;
    }
    // The caps go out even while samples are held back.
    Announce(sample);
    pending = sample;
    return;
  }
  if (!gen->graph->IsEos()) return;  // timeout, or shut down: look again
  // A demuxer that gives up posts its error and then ends the data: the
  // next step reports the error instead of a quiet end.
  if (gen->graph->HasError()) return;
  bool notify_eos = false;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (gen->finished || gen != current) return;
    gen->finished = true;
    if (gen->draining) {
      gen->drained = true;
      cv.notify_all();
    } else {
      notify_eos = gen->eos_requested && gen->epoch == owner->epoch_.load();
    }
  }
  if (notify_eos && callbacks.on_eos) callbacks.on_eos();
}

void Demuxer::Impl::Announce(GstSample* sample) {
  GstCaps* caps = gst_sample_get_caps(sample);
  if (!caps || (announced && gst_caps_is_equal(caps, announced))) return;
  Track track;
  if (!caps_util::TrackFromCaps(caps, &track)) return;
  if (announced) gst_caps_unref(announced);
  announced = gst_caps_ref(caps);
  track.type = type;
  track.active = true;
  LOG_INFO("track: type %d %s", type, caps_util::DescribeTrackCaps(track).c_str());
  if (callbacks.on_track) callbacks.on_track(track);
}

int64_t Demuxer::Impl::PlaceSelfTimed(int64_t segment_ms, int64_t first_pts, int64_t offset_ms) {
  constexpr uint64_t kWrap = uint64_t{1} << 33;  // PES timestamps are 33 bits of 90 kHz
  constexpr int64_t kMaxDriftTicks = 10 * 90000;
  const int64_t segment_ns = segment_ms * static_cast<int64_t>(GST_MSECOND);
  if (first_pts < 0) return segment_ns;  // no timestamp seen: the segment's start
  const uint64_t nominal = static_cast<uint64_t>(segment_ms) * 90 % kWrap;
  const uint64_t base = (static_cast<uint64_t>(first_pts) + kWrap - nominal) % kWrap;
  if (pts_base_known && pts_base_offset_ms == offset_ms) {
    // How far this segment's first sample is from its nominal start, by
    // the stream's own clock.
    int64_t drift = static_cast<int64_t>((base + kWrap - pts_base) % kWrap);
    if (drift > static_cast<int64_t>(kWrap / 2)) drift -= static_cast<int64_t>(kWrap);
    if (drift >= -kMaxDriftTicks && drift <= kMaxDriftTicks) {
      return segment_ns + drift * 100000 / 9;  // 90 kHz ticks to ns
    }
    LOG_WARN("%s: timestamps jumped by %lld ms; placing anew", track_util::TrackTypeName(type),
             static_cast<long long>(drift / 90));
  }
  pts_base_known = true;
  pts_base = base;
  pts_base_offset_ms = offset_ms;
  return segment_ns;
}

namespace {

// The first protected sample of a graph carries the init segment's pssh boxes
// and the manifest's for other systems in its protection metadata
// ("init-data"): the renderer reports them to the application, which needs
// them to ask for a license.
void AttachInitData(Generation* gen, GstBuffer* buffer, const std::string& manifest_pssh) {
  if (gen->init_data_sent) return;
  GstProtectionMeta* meta = gst_buffer_get_protection_meta(buffer);
  if (!meta) return;
  gen->init_data_sent = true;
  std::string own;
  if (GstBuffer* init = gen->graph->ProtectionInitData()) {
    own.resize(gst_buffer_get_size(init));
    gst_buffer_extract(init, 0, &own[0], own.size());
    gst_buffer_unref(init);
  }
  const std::string all = MergePsshBoxes(own, manifest_pssh);
  if (all.empty()) return;
  GstBuffer* init = gst_buffer_new_memdup(all.data(), all.size());
  // The copy's metadata is its own (copied with the buffer).
  gst_structure_set(meta->info, "init-data", GST_TYPE_BUFFER, init, nullptr);
  gst_buffer_unref(init);
}

}  // namespace

void Demuxer::Impl::Deliver(const std::shared_ptr<Generation>& gen, GstSample* sample) {
  int64_t offset_ms = 0;
  int64_t first_segment_ms = -1;
  int64_t first_pts = -1;
  std::string manifest_pssh;
  bool fresh = false;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // The last look before the sample leaves: a flush since the pull wins.
    fresh = !stopped && gen == current && gen->epoch == owner->epoch_.load();
    offset_ms = gen->offset_ms;
    first_segment_ms = gen->first_segment_ms;
    first_pts = gen->first_pts;
    if (!gen->init_data_sent) manifest_pssh = gen->manifest_pssh;
  }
  GstBuffer* source = fresh ? gst_sample_get_buffer(sample) : nullptr;
  if (!source) {
    gst_sample_unref(sample);
    return;
  }
  // Elements upstream may keep a reference to the buffer they pushed last,
  // and the feeder holds back any buffer whose media is shared; a shallow
  // copy (same memory, own buffer object) belongs to the input buffer alone.
  GstBuffer* buffer = gst_buffer_copy(source);
  const GstSegment* segment = gst_sample_get_segment(sample);
  int64_t shift_ns = offset_ms * static_cast<int64_t>(GST_MSECOND);
  const Timing timing = gen->graph->SampleTiming();
  if (!gen->placed && first_segment_ms >= 0 && timing == Timing::kSelfTimed) {
    const GstClockTime first =
        GST_BUFFER_PTS_IS_VALID(buffer) ? GST_BUFFER_PTS(buffer) : GST_BUFFER_DTS(buffer);
    if (GST_CLOCK_TIME_IS_VALID(first)) {
      gen->placed = true;
      gen->placement_ns = PlaceSelfTimed(first_segment_ms, first_pts, offset_ms) -
                          MediaNs(segment, first, timing);
    }
  }
  if (gen->placed) shift_ns = gen->placement_ns;
  GST_BUFFER_PTS(buffer) = ToPresentation(segment, GST_BUFFER_PTS(buffer), timing, shift_ns);
  GST_BUFFER_DTS(buffer) = ToPresentation(segment, GST_BUFFER_DTS(buffer), timing, shift_ns);
  gst_sample_unref(sample);
  const GstClockTime at =
      GST_BUFFER_PTS_IS_VALID(buffer) ? GST_BUFFER_PTS(buffer) : GST_BUFFER_DTS(buffer);
  const int64_t at_ms = GST_CLOCK_TIME_IS_VALID(at) ? static_cast<int64_t>(at / GST_MSECOND) : 0;
  AttachInitData(gen.get(), buffer, manifest_pssh);
  DecoderInputBuffer::Ptr input = DecoderInputBuffer::Create(type, buffer);
  if (type == kTrackTypeSubtitle) {
    GstMapInfo map;
    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      // System memory stays put while the input buffer holds its reference.
      input->SetRawData(reinterpret_cast<const char*>(map.data), static_cast<uint32_t>(map.size));
      gst_buffer_unmap(buffer, &map);
    }
    input->SetTime(static_cast<uint64_t>(at_ms));
  }
  last_output_ms.store(at_ms);
  if (callbacks.on_sample) callbacks.on_sample(std::move(input), gen->epoch);
}

}  // namespace stream
}  // namespace orvex
