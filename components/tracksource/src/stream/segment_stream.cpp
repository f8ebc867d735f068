// One stream: lifecycle, seeks, limits and what the demuxer hands out. The
// download loop itself is in segment_stream_loop.cpp.
#include "stream/segment_stream.h"

#include <algorithm>

#include "orvexcore/track_util.h"
#include "platform/log.h"
#include "stream/pssh_boxes.h"
#include "stream/segment_cursor.h"
#include "thread_name.h"

namespace orvex {
namespace stream {
namespace {

const char* TypeName(TrackType type) { return track_util::TrackTypeName(type); }

SetKey KeyFor(const SegmentStream::Source& source) {
  if (!source.mpd || source.period_index >= source.mpd->periods.size()) return SetKey();
  const auto& sets = source.mpd->periods[source.period_index].adaptation_sets;
  return source.adaptation_index < sets.size() ? KeyOf(sets[source.adaptation_index]) : SetKey();
}

}  // namespace

SegmentStream::SegmentStream(TrackType type, Source source, Shared shared, Limits limits,
                             Callbacks callbacks)
    : type_(type),
      key_(KeyFor(source)),
      file_url_(source.file_url),
      named_locally_(!source.mpd || net::IsLocalUrl(source.mpd->manifest_url)),
      shared_(std::move(shared)),
      callbacks_(std::move(callbacks)) {
  source_ = std::move(source);
  limits_ = limits;
  Demuxer::Callbacks demux;
  demux.on_track = [this](const Track& track) { OnDemuxTrack(track); };
  demux.on_sample = [this](std::unique_ptr<DecoderInputBuffer> buffer, uint64_t epoch) {
    OnDemuxSample(std::move(buffer), epoch);
  };
  demux.on_eos = [this] { OnDemuxEos(); };
  demux.on_error = [this](const std::string& error) { OnDemuxError(error); };
  // The byte limit is applied before each fetch; the demuxer's own bound
  // only has to absorb one segment beyond it without blocking the transfer.
  const size_t input_bytes =
      static_cast<size_t>(std::max<uint64_t>(8 * 1024 * 1024, limits.max_ahead_bytes));
  demuxer_ = std::make_unique<Demuxer>(type, std::move(demux), input_bytes);
}

SegmentStream::~SegmentStream() { Stop(); }

const mpd::AdaptationSet* SegmentStream::SetOf(const mpd::Mpd& mpd, size_t period_index) const {
  if (period_index >= mpd.periods.size()) return nullptr;
  return FindSet(mpd.periods[period_index], key_);
}

void SegmentStream::NoteManifestInitData(const Cursor& cursor, const mpd::Mpd& mpd) {
  const mpd::AdaptationSet* set = SetOf(mpd, cursor.period);
  if (!set || cursor.rep < 0 || cursor.rep >= static_cast<int>(set->representations.size()))
    return;
  std::string boxes = ManifestPsshBoxes(set->representations[cursor.rep].content_protection);
  if (!boxes.empty()) demuxer_->NoteInitData(cursor.epoch, std::move(boxes));
}

bool SegmentStream::Start(int64_t start_ms) {
  if (!demuxer_->Start()) {
    LOG_ERROR("%s: the demuxer cannot be built", TypeName(type_));
    return false;
  }
  Seek(start_ms);
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_) return false;
  loop_ = std::async(std::launch::async, [this] {
    internal::NameThisThread("Segments_", static_cast<int>(type_));
    Run();
  });
  return true;
}

void SegmentStream::Seek(int64_t target_ms) { SeekInternal(target_ms, false); }

void SegmentStream::SeekInternal(int64_t target_ms, bool restart) {
  int64_t offset = 0;
  uint64_t epoch = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    restart_ = restart;
    epoch = epoch_.load() + 1;
    epoch_.store(epoch);
    seek_pending_ = true;
    seek_target_ms_ = target_ms;
    pushed_segments_.clear();
    pushed_end_ms_.store(-1);
    last_output_ms_.store(-1);
    epoch_start_ms_.store(target_ms);
    ended_.store(false);
    failed_.store(false);
    at_live_edge_.store(false);
    if (source_.mpd) {
      const size_t period = PeriodAt(*source_.mpd, target_ms);
      const mpd::AdaptationSet* set = SetOf(*source_.mpd, period);
      if (set) {
        const int rep = std::max(0, std::min<int>(representation_.load(),
                                                  static_cast<int>(set->representations.size()) - 1));
        offset = PresentationOffsetMs(source_.mpd->periods[period], set->representations[rep]);
      }
    }
    // Aborts the transfer in flight; the loop resets it when it takes the seek.
    fetcher_.Cancel();
    // Under the lock: epochs reach the demuxer in the order they were made.
    demuxer_->Flush(epoch, offset);
    cv_.notify_all();
  }
  LOG_DEBUG("%s: epoch %llu at %lld ms (offset %lld)", TypeName(type_),
            static_cast<unsigned long long>(epoch), static_cast<long long>(target_ms),
            static_cast<long long>(offset));
}

void SegmentStream::UpdateManifest(std::shared_ptr<const mpd::Mpd> mpd) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!source_.mpd) return;
  source_.mpd = std::move(mpd);
  manifest_changed_ = true;
  cv_.notify_all();
}

void SegmentStream::SetLimits(Limits limits) {
  std::lock_guard<std::mutex> lock(mutex_);
  limits_ = limits;
  ++wake_count_;
  cv_.notify_all();
}

void SegmentStream::Stop() {
  std::future<void> loop;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_.store(true);
    loop = std::move(loop_);
    cv_.notify_all();
  }
  fetcher_.Cancel();
  // Unblocks a Push or a drain of the loop and joins the output thread.
  demuxer_->Stop();
  if (loop.valid()) loop.wait();
}

bool SegmentStream::IsCurrent(uint64_t epoch) const {
  return !stopping_.load() && epoch == epoch_.load() && demuxer_->epoch() == epoch;
}

int64_t SegmentStream::AheadMs() const {
  const int64_t pushed = pushed_end_ms_.load();
  if (pushed < 0) return 0;
  const int64_t out = std::max(last_output_ms_.load(), epoch_start_ms_.load());
  return std::max<int64_t>(0, pushed - out);
}

bool SegmentStream::FullLocked() const {
  // Audio and video: the next segment must fit under the time limit, so
  // the stream never holds more than it; while it holds only the last
  // quarter of one segment the next always goes, or a limit of about a
  // segment would stall playback (a segment counts as held until a sample
  // past its end is out, and its last sample ends a frame before that).
  // Subtitle output is sparse (a whole file may be one segment), so it only
  // stops at the limit itself.
  const int64_t ahead = AheadMs();
  const int64_t segment = last_segment_ms_.load();
  const bool last_one_playing = pushed_segments_.size() <= 1 && ahead * 4 < segment;
  if (type_ == kTrackTypeSubtitle) {
    if (ahead >= limits_.max_ahead_ms) return true;
  } else if (ahead > 0 && !last_one_playing && ahead + segment > limits_.max_ahead_ms) {
    return true;
  }
  return AheadBytes() >= limits_.max_ahead_bytes;
}

uint64_t SegmentStream::AheadBytes() const {
  uint64_t bytes = 0;
  for (const auto& s : pushed_segments_) bytes += s.second;
  return bytes;
}

bool SegmentStream::Interrupted(uint64_t epoch) {
  return stopping_.load() || epoch_.load() != epoch;
}

void SegmentStream::NotifyLoop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++wake_count_;
  }
  cv_.notify_all();
}

void SegmentStream::WaitFor(int64_t ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait_for(lock, std::chrono::milliseconds(ms),
               [&] { return stopping_.load() || seek_pending_ || manifest_changed_; });
}

SegmentStream::Failure SegmentStream::NetworkFailure(const net::FetchResult& result,
                                                     const std::string& url,
                                                     const std::string& what) const {
  Failure failure;
  failure.report = internal::MakeFetchReport(
      url, result.request_headers, result.response_headers, result.http_status, result.error,
      std::string(TypeName(type_)) + " " + what + " after " + std::to_string(result.attempts) +
          " attempt(s)",
      shared_.estimator ? shared_.estimator->EstimateBps() / 8 : result.bytes_per_second());
  return failure;
}

void SegmentStream::Fail(Failure failure) {
  if (failed_.exchange(true)) return;
  LOG_ERROR("%s: %s (%s)", TypeName(type_), failure.report.engine_error.c_str(),
            failure.report.detail.c_str());
  NotifyLoop();
  if (callbacks_.on_error) callbacks_.on_error(failure);
}

void SegmentStream::RefusedByDemuxer(const std::string& url) {
  // A current epoch's push refused: the demuxer ended on bad data (its error
  // may come as an end of the data). Fetching again would only spin.
  Failure failure;
  failure.report = internal::MakeFetchReport(
      url, {}, {}, 0, {}, std::string(TypeName(type_)) + " demux: the data cannot be demuxed", 0);
  Fail(failure);
}

void SegmentStream::OnDemuxTrack(const Track& track) {
  const bool period_start = period_start_.exchange(false);
  if (callbacks_.on_track) callbacks_.on_track(track, period_start);
}

void SegmentStream::OnDemuxSample(DecoderInputBuffer::Ptr buffer, uint64_t epoch) {
  // The demuxer tags each sample with the epoch of the data it came from: a
  // sample that was on its way while a seek flushed is dropped here.
  if (epoch != epoch_.load()) return;
  period_start_.store(false);  // the new period kept its caps
  const int64_t pts = static_cast<int64_t>(buffer->GetPtsMs());
  int64_t last = last_output_ms_.load();
  while (pts > last && !last_output_ms_.compare_exchange_weak(last, pts)) {
  }
  DropOutputUpTo(pts);
  if (callbacks_.on_level) callbacks_.on_level();
  if (callbacks_.on_sample) callbacks_.on_sample(std::move(buffer), epoch);
}

void SegmentStream::DropOutputUpTo(int64_t ms) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    bool popped = false;
    while (!pushed_segments_.empty() && pushed_segments_.front().first <= ms) {
      pushed_segments_.pop_front();
      popped = true;
    }
    // Only room the loop waits for wakes it: a full loop would otherwise
    // wake for every sample handed out only to find it still full.
    if (!popped && FullLocked()) return;
    ++wake_count_;
  }
  cv_.notify_all();
}

void SegmentStream::OnDemuxEos() {
  LOG_INFO("%s: end of stream", TypeName(type_));
  if (callbacks_.on_eos) callbacks_.on_eos();
}

void SegmentStream::OnDemuxError(const std::string& error) {
  std::string url;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    url = last_url_;
  }
  Failure failure;
  failure.report = internal::MakeFetchReport(url, {}, {}, 0, {},
                                             std::string(TypeName(type_)) + " demux: " + error, 0);
  Fail(failure);
}

}  // namespace stream
}  // namespace orvex
