// The download loop of one stream: segment choice, ABR, fetch into the demuxer.
#include "stream/segment_stream.h"

#include <algorithm>

#include "live/live_window.h"
#include "orvexcore/track_util.h"
#include "platform/log.h"
#include "stream/segment_cursor.h"
#include "thread_name.h"

namespace orvex {
namespace stream {
namespace {

constexpr size_t kMaxInitBytes = 4 * 1024 * 1024;
constexpr size_t kMaxIndexBytes = 4 * 1024 * 1024;
// Bounds of one wait for a live segment to appear: short enough to follow
// the window closely, long enough not to spin.
constexpr int64_t kMinLiveWaitMs = 20;
constexpr int64_t kMaxLiveWaitMs = 1000;
// A live segment announced but answered 404 is asked for again for this
// long past its availability (servers publish a little late) before it counts
// as missing.
constexpr int64_t kLiveLateGraceMs = 2000;
constexpr int64_t kLiveRetryWaitMs = 100;

const char* TypeName(TrackType type) { return track_util::TrackTypeName(type); }

}  // namespace

// Where the loop is; only the download thread touches it.
struct SegmentStream::Cursor {
  uint64_t epoch = 0;
  int64_t target_ms = 0;
  size_t period = 0;
  int rep = -1;  // index in the adaptation set
  bool init_pushed = false;
  int64_t offset_ms = 0;  // the demuxer's offset for this epoch
  bool has_last = false;
  mpd::SegmentRef last;
  bool idle = false;
  // Per representation of `period`: init bytes and parsed indexes.
  std::map<int, std::string> init_cache;
  std::map<int, std::vector<mpd::SegmentRef>> sidx;
};

SegmentStream::SegmentStream(TrackType type, Source source, Shared shared, Limits limits,
                             Callbacks callbacks)
    : type_(type), shared_(std::move(shared)), callbacks_(std::move(callbacks)) {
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
  const auto& sets = mpd.periods[period_index].adaptation_sets;
  return source_.adaptation_index < sets.size() ? &sets[source_.adaptation_index] : nullptr;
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

void SegmentStream::Seek(int64_t target_ms) {
  int64_t offset = 0;
  uint64_t epoch = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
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
  // the stream never holds more than it; with nothing held one segment
  // always goes, or a limit shorter than a segment would stall playback.
  // Subtitle output is sparse (a whole file may be one segment), so it only
  // stops at the limit itself.
  const int64_t ahead = AheadMs();
  if (type_ == kTrackTypeSubtitle) {
    if (ahead >= limits_.max_ahead_ms) return true;
  } else if (ahead > 0 && ahead + last_segment_ms_.load() > limits_.max_ahead_ms) {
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

void SegmentStream::Run() {
  Cursor cursor;
  std::shared_ptr<const mpd::Mpd> mpd;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (stopping_) return;
      if (seek_pending_) {
        seek_pending_ = false;
        // Under the lock: a later Seek's Cancel() cannot be lost.
        fetcher_.ResetCancel();
        const size_t old_period = cursor.period;
        std::map<int, std::string> init_cache = std::move(cursor.init_cache);
        std::map<int, std::vector<mpd::SegmentRef>> sidx = std::move(cursor.sidx);
        cursor = Cursor();
        cursor.epoch = epoch_.load();
        cursor.target_ms = seek_target_ms_;
        cursor.period = source_.mpd ? PeriodAt(*source_.mpd, seek_target_ms_) : 0;
        if (cursor.period == old_period && !manifest_changed_) {
          cursor.init_cache = std::move(init_cache);
          cursor.sidx = std::move(sidx);
        }
        cursor.rep = -1;
        if (source_.mpd) {
          const mpd::AdaptationSet* set = SetOf(*source_.mpd, cursor.period);
          int rep = representation_.load();
          if (set && rep >= 0 && rep < static_cast<int>(set->representations.size())) {
            // Seek() flushed with this representation's offset.
            cursor.offset_ms = PresentationOffsetMs(source_.mpd->periods[cursor.period],
                                                    set->representations[rep]);
          } else if (set) {
            cursor.offset_ms = PresentationOffsetMs(source_.mpd->periods[cursor.period],
                                                    set->representations[0]);
          }
        }
      }
      if (manifest_changed_) {
        manifest_changed_ = false;
        cursor.init_cache.clear();
        cursor.sidx.clear();
        if (!ended_.load() && !failed_.load()) cursor.idle = false;
      }
      mpd = source_.mpd;
      if (cursor.idle || failed_.load()) {
        cv_.wait(lock, [&] { return stopping_.load() || seek_pending_ || manifest_changed_; });
        continue;
      }
      if (FullLocked()) {
        const uint64_t wake = wake_count_;
        cv_.wait(lock, [&] {
          return stopping_.load() || seek_pending_ || manifest_changed_ || wake_count_ != wake;
        });
        continue;
      }
    }
    if (Advance(cursor, mpd) == Step::kIdle) cursor.idle = true;
  }
}

SegmentStream::Step SegmentStream::Advance(Cursor& cursor,
                                           const std::shared_ptr<const mpd::Mpd>& mpd) {
  if (!mpd) {
    // One file by URL: fetched whole, then the stream ends.
    if (!cursor.has_last) {
      mpd::SegmentRef file;
      file.url = source_.file_url;
      if (!FetchSegment(cursor, file, false, false, nullptr)) return Step::kIdle;
      cursor.has_last = true;
    }
    demuxer_->EndOfStream(cursor.epoch);
    ended_.store(true);
    return Step::kIdle;
  }
  const mpd::AdaptationSet* set = SetOf(*mpd, cursor.period);
  if (!set || set->representations.empty()) {
    LOG_WARN("%s: adaptation set gone from period %zu; stream ends", TypeName(type_), cursor.period);
    demuxer_->EndOfStream(cursor.epoch);
    ended_.store(true);
    return Step::kIdle;
  }
  if (!ChooseRepresentation(cursor, *set)) return Step::kContinue;
  const mpd::Representation& rep = set->representations[cursor.rep];
  const bool indexed = rep.segments.kind == mpd::SegmentInfo::Kind::kBase && !IsWholeFile(rep);
  if (indexed && !cursor.sidx.count(cursor.rep) && !LoadIndex(cursor, rep)) return Step::kIdle;
  if (!cursor.init_pushed && !PushInit(cursor, rep)) return failed_ ? Step::kIdle : Step::kContinue;

  int64_t available_end = kNoAvailabilityLimit;
  if (mpd->dynamic) {
    const int64_t max_segment =
        mpd->max_segment_duration_ms > 0 ? mpd->max_segment_duration_ms : 0;
    live::LiveWindow window = live::ComputeLiveWindow(
        *mpd, shared_.clock ? shared_.clock->NowMs() : live::ServerClock::LocalNowMs(),
        rep.segments.availability_time_offset, max_segment);
    if (window.valid) {
      available_end = window.end_ms;
      const int64_t behind = cursor.has_last ? cursor.last.start_ms + cursor.last.duration_ms
                                             : cursor.target_ms;
      if (behind < window.start_ms) {
        // Fell out of the time-shift window: rejoin at the live edge.
        LOG_WARN("%s: %lld ms is out of the window [%lld, %lld]; rejoining at %lld",
                 TypeName(type_), static_cast<long long>(behind),
                 static_cast<long long>(window.start_ms), static_cast<long long>(window.end_ms),
                 static_cast<long long>(window.live_edge_ms));
        cursor.has_last = false;
        cursor.target_ms = window.live_edge_ms;
      }
    }
  }
  const auto sidx = cursor.sidx.find(cursor.rep);
  NextSegment next = FindSegment(*mpd, cursor.period, rep,
                                 sidx == cursor.sidx.end() ? nullptr : &sidx->second,
                                 cursor.target_ms, cursor.has_last ? &cursor.last : nullptr,
                                 available_end);
  switch (next.kind) {
    case NextSegment::Kind::kSegment: {
      const int64_t late = mpd->dynamic ? available_end - (next.segment.start_ms +
                                                            next.segment.duration_ms)
                                        : -1;
      const bool early_ok =
          late >= 0 && late < std::max<int64_t>(kLiveLateGraceMs, next.segment.duration_ms);
      // Fetching what just became available: the stream keeps up with the window.
      at_live_edge_.store(late >= 0 && late < std::max<int64_t>(1, next.segment.duration_ms));
      bool too_early = false;
      if (!FetchSegment(cursor, next.segment, true, early_ok, &too_early)) {
        if (too_early) WaitFor(kLiveRetryWaitMs);
        return failed_ ? Step::kIdle : Step::kContinue;
      }
      cursor.last = next.segment;
      cursor.has_last = true;
      return Step::kContinue;
    }
    case NextSegment::Kind::kNotYet: {
      if (!at_live_edge_.exchange(true) && callbacks_.on_level) callbacks_.on_level();
      int64_t wait = next.available_at_ms >= 0 ? next.available_at_ms - available_end
                                               : kMaxLiveWaitMs;
      WaitFor(std::max(kMinLiveWaitMs, std::min(kMaxLiveWaitMs, wait)));
      return Step::kContinue;
    }
    case NextSegment::Kind::kPeriodEnd:
      if (cursor.period + 1 < mpd->periods.size()) {
        ++cursor.period;
        cursor.rep = -1;
        cursor.init_pushed = false;
        cursor.has_last = false;
        cursor.init_cache.clear();
        cursor.sidx.clear();
        cursor.target_ms = mpd->periods[cursor.period].start_ms;
        LOG_INFO("%s: period %zu", TypeName(type_), cursor.period);
        return Step::kContinue;
      }
      if (mpd->dynamic) return Step::kIdle;  // a refresh may add periods
      demuxer_->EndOfStream(cursor.epoch);
      ended_.store(true);
      if (callbacks_.on_level) callbacks_.on_level();
      LOG_INFO("%s: all segments pushed", TypeName(type_));
      return Step::kIdle;
    case NextSegment::Kind::kError:
    default: {
      Failure failure;
      failure.report = internal::MakeFetchReport(rep.base_url, {}, {}, 0, {},
                                                 "segment addressing cannot be expanded", 0);
      Fail(failure);
      return Step::kIdle;
    }
  }
}

bool SegmentStream::ChooseRepresentation(Cursor& cursor, const mpd::AdaptationSet& set) {
  int chosen = 0;
  if (set.representations.size() > 1 && type_ != kTrackTypeSubtitle) {
    std::vector<abr::Candidate> candidates;
    for (const auto& r : set.representations)
      candidates.push_back({r.bandwidth, r.width, r.height});
    abr::Caps caps;
    if (type_ == kTrackTypeVideo && shared_.caps) caps = shared_.caps();
    const double estimate = shared_.estimator ? shared_.estimator->EstimateBps() : 0.0;
    int64_t target_ms = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      target_ms = limits_.max_ahead_ms;
    }
    chosen = abr::ChooseRepresentation(candidates, caps, estimate, AheadMs(), target_ms,
                                       cursor.rep);
    if (chosen < 0 || chosen >= static_cast<int>(set.representations.size())) chosen = 0;
  }
  if (chosen == cursor.rep) return true;
  const mpd::Period& period = source_.mpd->periods[std::min(cursor.period, source_.mpd->periods.size() - 1)];
  const int64_t offset = PresentationOffsetMs(period, set.representations[chosen]);
  if (offset != cursor.offset_ms) {
    // Samples already pushed keep their offset; the new one applies after them.
    if (!demuxer_->DrainAndSetOffset(cursor.epoch, offset)) return false;
    cursor.offset_ms = offset;
  }
  if (cursor.rep >= 0)
    LOG_INFO("%s: representation %s -> %s (%llu bit/s)", TypeName(type_),
             set.representations[cursor.rep].id.c_str(), set.representations[chosen].id.c_str(),
             static_cast<unsigned long long>(set.representations[chosen].bandwidth));
  cursor.rep = chosen;
  cursor.init_pushed = false;
  representation_.store(chosen);
  return true;
}

bool SegmentStream::PushInit(Cursor& cursor, const mpd::Representation& rep) {
  mpd::SegmentRef init;
  if (!mpd::InitializationSegment(rep, &init) || init.url.empty()) {
    cursor.init_pushed = true;  // self-initialising segments
    return true;
  }
  auto cached = cursor.init_cache.find(cursor.rep);
  if (cached == cursor.init_cache.end()) {
    net::FetchRequest request;
    request.url = init.url;
    request.range_begin = init.range.begin;
    request.range_end = init.range.end;
    request.max_body_bytes = kMaxInitBytes;
    std::string body;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      last_url_ = init.url;
    }
    net::FetchResult result = fetcher_.FetchToString(request, &body);
    if (!result.ok) {
      if (!result.cancelled && !Interrupted(cursor.epoch))
        Fail(NetworkFailure(result, init.url, "initialization segment download failed"));
      return false;
    }
    cached = cursor.init_cache.emplace(cursor.rep, std::move(body)).first;
  }
  if (!demuxer_->Push(cursor.epoch, cached->second.data(), cached->second.size())) {
    if (!Interrupted(cursor.epoch)) RefusedByDemuxer(init.url);
    return false;
  }
  cursor.init_pushed = true;
  return true;
}

bool SegmentStream::LoadIndex(Cursor& cursor, const mpd::Representation& rep) {
  const mpd::ByteRange& range = rep.segments.index_range;
  net::FetchRequest request;
  request.url = rep.base_url;
  request.range_begin = range.begin;
  request.range_end = range.end;
  request.max_body_bytes = kMaxIndexBytes;
  std::string body;
  net::FetchResult result = fetcher_.FetchToString(request, &body);
  if (!result.ok) {
    if (!result.cancelled && !Interrupted(cursor.epoch))
      Fail(NetworkFailure(result, rep.base_url, "segment index download failed"));
    return false;
  }
  std::vector<mpd::SegmentRef> segments;
  const mpd::Period& period = source_.mpd->periods[cursor.period];
  if (!mpd::ParseSidx(reinterpret_cast<const uint8_t*>(body.data()), body.size(),
                      static_cast<uint64_t>(range.begin), period, rep, &segments)) {
    Failure failure;
    failure.report = internal::MakeFetchReport(rep.base_url, result.request_headers,
                                               result.response_headers, result.http_status, {},
                                               "segment index (sidx) not understood",
                                               result.bytes_per_second());
    Fail(failure);
    return false;
  }
  cursor.sidx[cursor.rep] = std::move(segments);
  return true;
}

bool SegmentStream::FetchSegment(Cursor& cursor, const mpd::SegmentRef& segment, bool media,
                                 bool early_ok, bool* too_early) {
  net::FetchRequest request;
  request.url = segment.url;
  request.range_begin = segment.range.begin;
  request.range_end = segment.range.end;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    last_url_ = segment.url;
  }
  uint64_t pushed = 0;
  bool refused = false;
  const uint64_t epoch = cursor.epoch;
  net::FetchResult result = fetcher_.Fetch(request, [&](const char* data, size_t size) {
    // Each chunk goes on as it arrives: partial segments flow on live.
    if (!demuxer_->Push(epoch, data, size)) {
      refused = true;
      return false;
    }
    pushed += size;
    return true;
  });
  if (result.ok) {
    if (media && shared_.estimator) shared_.estimator->AddSample(result.bytes, result.seconds);
    const int64_t end = segment.start_ms + segment.duration_ms;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (epoch_.load() == epoch) {
        pushed_segments_.emplace_back(end, pushed);
        pushed_end_ms_.store(std::max(pushed_end_ms_.load(), end));
        if (media) last_segment_ms_.store(std::max<int64_t>(0, segment.duration_ms));
      }
    }
    if (callbacks_.on_level) callbacks_.on_level();
    return true;
  }
  if (Interrupted(epoch)) return false;
  if (refused) {
    RefusedByDemuxer(segment.url);
    return false;
  }
  if (result.cancelled) return false;
  if (early_ok && result.http_status == 404 && pushed == 0) {
    LOG_DEBUG("%s: %s not published yet; asking again", TypeName(type_), segment.url.c_str());
    if (too_early) *too_early = true;
    return false;
  }
  Fail(NetworkFailure(result, segment.url, "segment download failed"));
  return false;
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
  if (callbacks_.on_track) callbacks_.on_track(track);
}

void SegmentStream::OnDemuxSample(DecoderInputBuffer::Ptr buffer, uint64_t epoch) {
  // The demuxer tags each sample with the epoch of the data it came from: a
  // sample that was on its way while a seek flushed is dropped here.
  if (epoch != epoch_.load()) return;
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
