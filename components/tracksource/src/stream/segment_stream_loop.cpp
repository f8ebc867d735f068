// The download loop of one stream: one manifest snapshot per decision, the
// chooser's pick, the scheduler's action, carried out here.
#include <algorithm>

#include "orvexcore/track_util.h"
#include "platform/log.h"
#include "stream/segment_cursor.h"
#include "stream/segment_stream.h"

namespace orvex {
namespace stream {
namespace {

// Initialization segments and indexes are collected whole in memory before use, unlike media, so
// each request carries this bound as max_body_bytes: 4 * 1024 * 1024 = 4194304 bytes.
constexpr size_t kMaxInitBytes = 4 * 1024 * 1024;
constexpr size_t kMaxIndexBytes = 4 * 1024 * 1024;
// A live segment answered 404 while it may still be on its way is asked
// for again after this.
constexpr int64_t kLiveRetryWaitMs = 100;

const char* TypeName(TrackType type) { return track_util::TrackTypeName(type); }

}  // namespace

// Body of the download thread. Each turn first settles commands under mutex_ in a fixed order:
// stop, pending seek, changed manifest, idle or failed, full. Then it drops the lock and carries
// out one decision on the snapshot it took. Each wait ends in continue, so the commands are looked
// at again before anything is fetched.
void SegmentStream::Run() {
  Cursor cursor;
  std::shared_ptr<const mpd::Mpd> mpd;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (stopping_) return;
      const bool seek_pending = seek_pending_;
      if (seek_pending_) {
        seek_pending_ = false;
        // Under the lock: a later Seek's Cancel() cannot be lost.
        fetcher_.ResetCancel();
        const size_t old_period = cursor.period;
        // The caches are taken out before the cursor is reset, so that a seek within the same
        // period can put them back and save fetching the init segments and indexes again.
        std::map<int, std::string> init_cache = std::move(cursor.init_cache);
        std::map<int, std::vector<mpd::SegmentRef>> sidx = std::move(cursor.sidx);
        cursor = Cursor();
        // Only SeekInternal(at, true) leaves this set. A Seek() that comes after a Restart() but
        // before this point clears it, and the saved stall state is then not applied.
        if (restart_) {
          // The loop's own restart after a broken segment: still stalling.
          restart_ = false;
          cursor.waiting_since_ms = restart_state_.waiting_since_ms;
          cursor.failing_since_ms = restart_state_.failing_since_ms;
          cursor.failure = restart_state_.failure;
          cursor.has_failure = restart_state_.has_failure;
          cursor.refresh_asked = restart_state_.refresh_asked;
        }
        // Epoch and target are written together under mutex_ by SeekInternal, so reading both here
        // under the same lock gives a matching pair, even after several seeks in a row: only the
        // last one is carried out.
        cursor.epoch = epoch_.load();
        cursor.target_ms = seek_target_ms_;
        cursor.period = source_.mpd ? PeriodAt(*source_.mpd, seek_target_ms_) : 0;
        // The caches are keyed by representation index alone, so they hold only for the same
        // period of the same manifest. After a refresh, index 2 may name another representation.
        if (cursor.period == old_period && !manifest_changed_) {
          cursor.init_cache = std::move(init_cache);
          cursor.sidx = std::move(sidx);
        }
        // With no current representation the next init action has to go through SwitchTo(), which
        // also compares the offset with the one set just below.
        cursor.rep = -1;
        if (source_.mpd) {
          const mpd::AdaptationSet* set = SetOf(*source_.mpd, cursor.period);
          int rep = representation_.load();
          if (set && rep >= 0 && rep < static_cast<int>(set->representations.size())) {
            // Seek() flushed with this representation's offset.
            cursor.offset_ms = PresentationOffsetMs(source_.mpd->periods[cursor.period],
                                                    set->representations[rep]);
          } else if (set) {
            // Before the first switch representation_ is -1. SeekInternal clamps that to 0 for its
            // flush: max(0, min(-1, n - 1)) = 0. The same index has to be used here, or the cursor
            // would not know the demuxer's real offset.
            cursor.offset_ms = PresentationOffsetMs(source_.mpd->periods[cursor.period],
                                                    set->representations[0]);
          }
        }
      }
      if (manifest_changed_) {
        manifest_changed_ = false;
        // A refresh may drop or add periods: the loop's one is found again.
        if (!seek_pending && mpd && source_.mpd && cursor.period < mpd->periods.size())
          cursor.period = SamePeriod(*source_.mpd, mpd->periods[cursor.period]);
        // Indexes into the old manifest's sets mean nothing in the new one, so both caches are
        // refilled on demand.
        cursor.init_cache.clear();
        cursor.sidx.clear();
        // A live stream parked with nothing left to fetch goes on when a refresh comes. One that
        // has ended or failed stays parked until a seek, which clears both flags.
        if (!ended_.load() && !failed_.load()) cursor.idle = false;
      }
      // The shared pointer keeps this manifest alive for the whole decision, even if
      // UpdateManifest() replaces source_.mpd meanwhile. Pointers into it, such as those from
      // BasesOf(), rely on that.
      mpd = source_.mpd;
      // failed_ is tested as well as idle because the demuxer's error can be raised on the output
      // thread, without the loop having returned kIdle.
      if (cursor.idle || failed_.load()) {
        cv_.wait(lock, [&] { return stopping_.load() || seek_pending_ || manifest_changed_; });
        continue;
      }
      if (FullLocked()) {
        // The count is read under the lock that guards its increments, so room made after this
        // line is not missed. DropOutputUpTo(), SetLimits() and NotifyLoop() raise it; the turn
        // then starts over and measures the level again.
        const uint64_t wake = wake_count_;
        cv_.wait(lock, [&] {
          return stopping_.load() || seek_pending_ || manifest_changed_ || wake_count_ != wake;
        });
        continue;
      }
    }
    // Runs without mutex_, since fetches, drains and callbacks inside may block or call back into
    // the stream.
    const Step step = mpd ? Advance(cursor, *mpd) : FetchWholeFile(cursor);
    // An interrupted step may also return kIdle. That does no harm after a seek, because taking
    // the pending seek replaces the cursor and clears the flag before it is tested.
    if (step == Step::kIdle) cursor.idle = true;
  }
}

// Used when the source has no manifest. The default options keep the file out of the throughput
// estimate and allow no alternative bases. A seek starts with a fresh cursor, so the file is
// fetched and pushed again from its beginning.
SegmentStream::Step SegmentStream::FetchWholeFile(Cursor& cursor) {
  // One file by URL: fetched whole, then the stream ends.
  if (!cursor.has_last) {
    mpd::SegmentRef file;
    file.url = file_url_;
    Failure failure;
    const Fetched fetched = FetchSegment(cursor, file, FetchOptions(), &failure);
    if (fetched == Fetched::kFailed || fetched == Fetched::kFailedPartly) Fail(failure);
    if (fetched != Fetched::kOk) return Step::kIdle;
    cursor.has_last = true;
  }
  ended_.store(true);  // before the end can come out: its report checks it
  demuxer_->EndOfStream(cursor.epoch);
  return Step::kIdle;
}

SegmentStream::Step SegmentStream::Advance(Cursor& cursor, const mpd::Mpd& mpd) {
  const int choice = Choose(cursor, mpd);
  // Only a live manifest is judged against the clock; for a static one the scheduler is given 0.
  const int64_t now = mpd.dynamic ? ServerNowMs() : 0;
  return Carry(cursor, mpd, Next(mpd, key_, cursor, now, choice));
}

// Index 0 stands for "nothing to choose": no set, fewer than two representations or no chooser.
// Otherwise the time limit is copied under mutex_ and the lock released before the chooser runs,
// as it is outside code.
int SegmentStream::Choose(const Cursor& cursor, const mpd::Mpd& mpd) {
  const mpd::AdaptationSet* set = SetOf(mpd, cursor.period);
  if (!set || set->representations.size() < 2 || !shared_.choose) return 0;
  int64_t target_ms = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    target_ms = limits_.max_ahead_ms;
  }
  return shared_.choose(type_, *set, cursor.rep, AheadMs(), target_ms);
}

// kContinue asks for another decision at once; kIdle parks the loop until a seek, a manifest
// change or a stop. Progress is kept in the cursor, so each action must update it or the next
// decision would see the same state.
SegmentStream::Step SegmentStream::Carry(Cursor& cursor, const mpd::Mpd& mpd,
                                         const ScheduleAction& action) {
  using Kind = ScheduleAction::Kind;
  switch (action.kind) {
    case Kind::kFetchIndex:
      return LoadIndex(cursor, mpd, action) ? Step::kContinue : Step::kIdle;
    case Kind::kFetchInit:
      // The switch comes first because the steps after it use cursor.rep: the pssh boxes are
      // looked up by it and the init cache is keyed by it. It also sets the offset before any byte
      // of the new representation is pushed.
      if (action.rep != cursor.rep && !SwitchTo(cursor, mpd, action.rep)) return Step::kContinue;
      NoteManifestInitData(cursor, mpd);
      if (!PushInit(cursor, action.segment, BasesOf(mpd, cursor, action.rep)))
        return failed_ ? Step::kIdle : Step::kContinue;
      return Step::kContinue;
    case Kind::kFetch:
      return CarryFetch(cursor, mpd, action);
    case Kind::kWait:
      // The exchange reports the level once, on reaching the live edge, and not on every repeated
      // wait there.
      if (action.at_live_edge && !at_live_edge_.exchange(true) && callbacks_.on_level)
        callbacks_.on_level();
      // Keeps the time of the first wait of a stall: waits at 1000 and 1500 ms both leave 1000, so
      // the scheduler can see how long it has lasted. A fetched segment sets it back to -1.
      if (cursor.waiting_since_ms < 0) cursor.waiting_since_ms = ServerNowMs();
      if (action.refresh && !cursor.refresh_asked) {
        // Overdue: the manifest may list more, or have ended the presentation.
        cursor.refresh_asked = true;
        if (callbacks_.on_stale) callbacks_.on_stale();
      }
      if (action.wait_ms < 0) return Step::kIdle;  // until the manifest changes
      WaitFor(action.wait_ms);
      return Step::kContinue;
    case Kind::kRejoin:
      if (callbacks_.on_rejoin) callbacks_.on_rejoin(action.target_ms);
      LOG_WARN("%s: %lld ms is out of the window [%lld, %lld]; rejoining at %lld",
               TypeName(type_),
               static_cast<long long>(cursor.has_last
                                          ? cursor.last.start_ms + cursor.last.duration_ms
                                          : cursor.target_ms),
               static_cast<long long>(action.window_start_ms),
               static_cast<long long>(action.window_end_ms),
               static_cast<long long>(action.target_ms));
      // Without a last segment the position is target_ms again. No new epoch is made and nothing
      // is flushed here, so media already pushed is not discarded.
      cursor.has_last = false;
      cursor.target_ms = action.target_ms;
      return Step::kContinue;
    case Kind::kNextPeriod:
      cursor.period = action.period;
      // Everything tied to the old period goes: its representation indexes, init segments and
      // segment indexes. The rep of -1 forces a SwitchTo(), and period_start makes that switch
      // drain even when both periods have the same offset.
      cursor.rep = -1;
      cursor.init_pushed = false;
      cursor.has_last = false;
      cursor.init_cache.clear();
      cursor.sidx.clear();
      cursor.target_ms = action.target_ms;
      cursor.period_start = true;
      LOG_INFO("%s: period %zu", TypeName(type_), cursor.period);
      return Step::kContinue;
    case Kind::kEnd:
      LOG_INFO("%s: %s; stream ends", TypeName(type_), action.reason.c_str());
      EndStream(cursor);
      return Step::kIdle;
    case Kind::kFail:
    default: {
      // When the publisher has stopped, the stored failure carries the URL, status and headers of
      // a real request, so the scheduler's reason is only appended to it.
      if (action.publisher_stopped && cursor.has_failure) {
        // The last fetch that failed says most about where it stopped.
        Failure failure = cursor.failure;
        failure.report.engine_error += "; " + action.reason;
        Fail(failure);
        return Step::kIdle;
      }
      const mpd::AdaptationSet* set = SetOf(mpd, cursor.period);
      std::string url;
      if (action.publisher_stopped && cursor.has_last)
        url = cursor.last.url;  // the newest segment there was
      else if (set && action.rep >= 0 && action.rep < static_cast<int>(set->representations.size()))
        url = set->representations[action.rep].base_url;
      Failure failure;
      failure.report = internal::MakeFetchReport(url, {}, {}, 0, {}, action.reason, 0);
      Fail(failure);
      return Step::kIdle;
    }
  }
}

// Fetches one media segment and records the outcome in the cursor. A static presentation fails on
// the first segment that cannot be had; a live one skips it and keeps the failure for a later
// report.
SegmentStream::Step SegmentStream::CarryFetch(Cursor& cursor, const mpd::Mpd& mpd,
                                              const ScheduleAction& action) {
  at_live_edge_.store(action.live_edge);
  FetchOptions options;
  options.media = true;
  options.early_ok = action.early_ok;
  options.stall_timeout_ms = action.stall_timeout_ms;
  options.total_timeout_ms = action.total_timeout_ms;
  options.bases = BasesOf(mpd, cursor, action.rep);
  Failure failure;
  const Fetched fetched = FetchSegment(cursor, action.segment, options, &failure);
  switch (fetched) {
    case Fetched::kOk:
      // The next decision counts from this segment. One good fetch also ends the stall: both
      // timers, the refresh request and the kept failure are cleared.
      cursor.last = action.segment;
      cursor.has_last = true;
      cursor.waiting_since_ms = cursor.failing_since_ms = -1;
      cursor.refresh_asked = cursor.has_failure = false;
      return Step::kContinue;
    case Fetched::kTooEarly:
      // cursor.last stays as it was, so the next decision can ask for the same segment again.
      WaitFor(kLiveRetryWaitMs);
      return Step::kContinue;
    case Fetched::kStopped:
      // Either the demuxer refused the data, which has set failed_, or a seek or stop is pending,
      // which the top of Run() takes up.
      return failed_ ? Step::kIdle : Step::kContinue;
    case Fetched::kFailed:
    case Fetched::kFailedPartly:
    default:
      break;
  }
  if (!mpd.dynamic) {
    Fail(failure);
    return Step::kIdle;
  }
  // Live: a segment that cannot be had is skipped, the next one is due; a
  // fresh manifest tells whether the presentation moved on or ended. Only
  // when nothing comes any more for the stall bound does the stream fail.
  LOG_WARN("%s: %s (%s); moving on to the next segment", TypeName(type_),
           failure.report.engine_error.c_str(), action.segment.url.c_str());
  // Only the first failure in a row sets the time, so the stall is measured from where it began
  // and not from the latest attempt.
  if (cursor.failing_since_ms < 0) cursor.failing_since_ms = ServerNowMs();
  cursor.failure = failure;
  cursor.has_failure = true;
  if (callbacks_.on_stale) callbacks_.on_stale();
  // For a segment at 4000 ms lasting 2000 ms the new epoch starts at 4000 + 2000 = 6000, so the
  // broken segment is not asked for again.
  if (fetched == Fetched::kFailedPartly) {
    // The demuxer holds part of it: start afresh after it.
    Restart(cursor, action.segment.start_ms + action.segment.duration_ms);
    return Step::kContinue;
  }
  // Nothing of it reached the demuxer, so no flush is needed. Recording it as the last one is what
  // moves the stream past it.
  cursor.last = action.segment;
  cursor.has_last = true;
  return Step::kContinue;
}

int64_t SegmentStream::ServerNowMs() const {
  return shared_.clock ? shared_.clock->NowMs() : live::ServerClock::LocalNowMs();
}

// Saves the stall state first, because the seek makes Run() replace the cursor and read it back
// from restart_state_. Otherwise each broken segment would restart the stall timers and a dead
// live stream might never reach its failure bound.
void SegmentStream::Restart(Cursor& cursor, int64_t at_ms) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    restart_state_.waiting_since_ms = cursor.waiting_since_ms;
    restart_state_.failing_since_ms = cursor.failing_since_ms;
    restart_state_.refresh_asked = cursor.refresh_asked;
    restart_state_.has_failure = cursor.has_failure;
    restart_state_.failure = cursor.failure;
  }
  SeekInternal(at_ms, true);
}

void SegmentStream::EndStream(Cursor& cursor) {
  ended_.store(true);  // before the end can come out: its report checks it
  demuxer_->EndOfStream(cursor.epoch);
  if (callbacks_.on_level) callbacks_.on_level();
}

// Makes `rep` current without fetching anything; its init segment has to be pushed next. On false
// the cursor is unchanged, so a later decision can try again.
bool SegmentStream::SwitchTo(Cursor& cursor, const mpd::Mpd& mpd, int rep) {
  const mpd::AdaptationSet* set = SetOf(mpd, cursor.period);
  if (!set || rep < 0 || rep >= static_cast<int>(set->representations.size())) return false;
  const int64_t offset = PresentationOffsetMs(mpd.periods[cursor.period], set->representations[rep]);
  if (offset != cursor.offset_ms || cursor.period_start) {
    // Samples already pushed keep their offset; the new one applies after
    // them. At a period start the drain also tells the new period's caps
    // from the old one's.
    draining_.store(true);
    // Blocks until the samples already pushed are handed out; Stop() on the demuxer releases it.
    // draining_ is set around it so that the falling level is not taken for an underrun.
    const bool drained = demuxer_->DrainAndSetOffset(cursor.epoch, offset);
    draining_.store(false);
    if (!drained) return false;
    cursor.offset_ms = offset;
  }
  if (cursor.period_start) {
    // Set only after the drain: an old sample still coming out would clear the flag in
    // OnDemuxSample() and the new period's caps would lose their mark.
    period_start_.store(true);
    cursor.period_start = false;
  }
  if (cursor.rep >= 0 && cursor.rep < static_cast<int>(set->representations.size()))
    LOG_INFO("%s: representation %s -> %s (%llu bit/s)", TypeName(type_),
             set->representations[cursor.rep].id.c_str(), set->representations[rep].id.c_str(),
             static_cast<unsigned long long>(set->representations[rep].bandwidth));
  cursor.rep = rep;
  cursor.init_pushed = false;
  // Published for other threads too: SeekInternal derives the offset of its flush from this index.
  representation_.store(rep);
  return true;
}

const std::vector<mpd::BaseUrl>* SegmentStream::BasesOf(const mpd::Mpd& mpd, const Cursor& cursor,
                                                        int rep) const {
  const mpd::AdaptationSet* set = SetOf(mpd, cursor.period);
  if (!set || rep < 0 || rep >= static_cast<int>(set->representations.size())) return nullptr;
  // Points into the manifest snapshot, so it is valid only while the caller's decision holds that
  // snapshot.
  return &set->representations[rep].base_urls;
}

net::FetchResult SegmentStream::FetchFromBases(const std::vector<mpd::BaseUrl>* bases,
                                               const std::string& url,
                                               const BaseUrlFailover::Attempt& attempt,
                                               std::string* used_url) {
  // Without alternatives or a failover there is one attempt on the given URL, and its return
  // value, which tells whether another base may be tried, has no use.
  if (bases && shared_.failover) return shared_.failover->Fetch(*bases, url, attempt, used_url);
  net::FetchResult result;
  *used_url = url;
  attempt(url, &result);
  return result;
}

// Pushes the current representation's init segment, from the cache if it was fetched before, so
// switching back and forth within a period costs one download each. False means interrupted or
// failed; a failure has been reported by then.
bool SegmentStream::PushInit(Cursor& cursor, const mpd::SegmentRef& init,
                             const std::vector<mpd::BaseUrl>* bases) {
  if (init.url.empty()) {
    cursor.init_pushed = true;  // self-initialising segments
    return true;
  }
  auto cached = cursor.init_cache.find(cursor.rep);
  if (cached == cursor.init_cache.end()) {
    net::FetchRequest request;
    request.url = init.url;
    request.local_origin = named_locally_;
    request.range_begin = init.range.begin;
    request.range_end = init.range.end;
    request.max_body_bytes = kMaxInitBytes;
    std::string body;
    std::string used_url;
    net::FetchResult result = FetchFromBases(
        bases, init.url,
        [&](const std::string& url, net::FetchResult* out) {
          {
            // OnDemuxError() reads this URL on the output thread, hence the lock. It is set per
            // attempt so that an error names the base really used.
            std::lock_guard<std::mutex> lock(mutex_);
            last_url_ = url;
          }
          request.url = url;
          // Whatever an earlier base delivered before failing must not end up in front of this
          // one's bytes.
          body.clear();
          *out = fetcher_.FetchToString(request, &body);
          return !Interrupted(cursor.epoch);
        },
        &used_url);
    if (!result.ok) {
      // A seek or stop cancels the transfer, which also gives a result that is not ok; only a real
      // failure may end the stream.
      if (!result.cancelled && !Interrupted(cursor.epoch))
        Fail(NetworkFailure(result, used_url, "initialization segment download failed"));
      return false;
    }
    // Stored before the push, so if a seek makes the demuxer refuse it, the new epoch can still
    // reuse the bytes within the same period.
    cached = cursor.init_cache.emplace(cursor.rep, std::move(body)).first;
  }
  if (!demuxer_->Push(cursor.epoch, cached->second.data(), cached->second.size())) {
    // The demuxer also refuses pushes of an older epoch. Only a refusal while the epoch is still
    // current means bad data.
    if (!Interrupted(cursor.epoch)) RefusedByDemuxer(init.url);
    return false;
  }
  cursor.init_pushed = true;
  return true;
}

// Fetches and parses the segment index of one representation, which need not be the current one.
// The result goes into the cursor for the scheduler and nothing is pushed to the demuxer.
bool SegmentStream::LoadIndex(Cursor& cursor, const mpd::Mpd& mpd, const ScheduleAction& action) {
  const mpd::AdaptationSet* set = SetOf(mpd, cursor.period);
  if (!set || action.rep < 0 || action.rep >= static_cast<int>(set->representations.size()))
    return false;
  const mpd::Representation& rep = set->representations[action.rep];
  const mpd::ByteRange& range = action.segment.range;
  net::FetchRequest request;
  request.url = action.segment.url;
  request.local_origin = named_locally_;
  request.range_begin = range.begin;
  request.range_end = range.end;
  request.max_body_bytes = kMaxIndexBytes;
  std::string body;
  std::string used_url;
  net::FetchResult result = FetchFromBases(
      &rep.base_urls, action.segment.url,
      [&](const std::string& url, net::FetchResult* out) {
        request.url = url;
        body.clear();
        *out = fetcher_.FetchToString(request, &body);
        return !Interrupted(cursor.epoch);
      },
      &used_url);
  if (!result.ok) {
    if (!result.cancelled && !Interrupted(cursor.epoch))
      Fail(NetworkFailure(result, request.url, "segment index download failed"));
    return false;
  }
  std::vector<mpd::SegmentRef> segments;
  // A sidx box lists sizes counted from its own end, not file positions, so the parser is told
  // where in the file the fetched range begins.
  if (!mpd::ParseSidx(reinterpret_cast<const uint8_t*>(body.data()), body.size(),
                      static_cast<uint64_t>(range.begin), mpd.periods[cursor.period], rep,
                      &segments)) {
    Failure failure;
    failure.report = internal::MakeFetchReport(request.url, result.request_headers,
                                               result.response_headers, result.http_status, {},
                                               "segment index (sidx) not understood",
                                               result.bytes_per_second());
    Fail(failure);
    return false;
  }
  cursor.sidx[action.rep] = std::move(segments);
  return true;
}

// Streams one segment into the demuxer chunk by chunk. Network failures are handed back in
// `*failure` for the caller to judge, as live may skip them; a refusal by the demuxer is reported
// here.
SegmentStream::Fetched SegmentStream::FetchSegment(Cursor& cursor, const mpd::SegmentRef& segment,
                                                   const FetchOptions& options, Failure* failure) {
  net::FetchRequest request;
  request.url = segment.url;
  request.local_origin = named_locally_;
  // Bounds derived from the segment's duration come first, so that the scheduler's own timeouts
  // below override them where they are above 0.
  if (options.media) net::ApplySegmentBounds(segment.duration_ms, &request);
  request.range_begin = segment.range.begin;
  request.range_end = segment.range.end;
  if (options.stall_timeout_ms > 0) request.stall_timeout_ms = options.stall_timeout_ms;
  if (options.total_timeout_ms > 0) {
    // Live: the next segment is due soon; one quick retry at most.
    request.total_timeout_ms = options.total_timeout_ms;
    request.max_retries = 1;
  }
  uint64_t pushed = 0;
  bool refused = false;
  const uint64_t epoch = cursor.epoch;
  if (options.media) demuxer_->NoteSegmentStart(epoch, segment.start_ms);  // places MPEG-TS
  std::string used_url;
  net::FetchResult result = FetchFromBases(
      options.bases, segment.url,
      [&](const std::string& url, net::FetchResult* out) {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          last_url_ = url;
        }
        request.url = url;
        *out = fetcher_.Fetch(request, [&](const char* data, size_t size) {
          // Each chunk goes on as it arrives: partial segments flow on live.
          if (!demuxer_->Push(epoch, data, size)) {
            // Returning false breaks off the transfer, which then looks like any other failed
            // fetch; this flag tells the two apart afterwards.
            refused = true;
            return false;
          }
          pushed += size;
          return true;
        });
        // A live segment not published yet is not a server failure.
        const bool too_early = options.early_ok && out->http_status == 404;
        // Another base may be tried only while nothing has been pushed. After, say, 300 bytes a
        // second base would start from the segment's first byte and the demuxer would get those
        // 300 twice.
        return pushed == 0 && !refused && !too_early && !Interrupted(epoch);
      },
      &used_url);
  if (result.ok) {
    if (options.media && shared_.estimator)
      shared_.estimator->AddSample(result.bytes, result.seconds);
    const int64_t end = segment.start_ms + segment.duration_ms;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // SeekInternal clears the list under the same lock. Without this test a segment finished
      // just as a seek came in would count towards the new epoch's level.
      if (epoch_.load() == epoch) {
        // A segment at 4000 ms lasting 2000 ms is stored with end 6000 and its bytes count against
        // the limit until a sample at 6000 or later is handed out.
        pushed_segments_.emplace_back(end, pushed);
        pushed_end_ms_.store(std::max(pushed_end_ms_.load(), end));
        if (options.media) last_segment_ms_.store(std::max<int64_t>(0, segment.duration_ms));
      }
    }
    if (callbacks_.on_level) callbacks_.on_level();
    return Fetched::kOk;
  }
  // Tested before `refused`, since a seek makes the demuxer refuse the old epoch's chunks and that
  // must not be reported as bad data.
  if (Interrupted(epoch)) return Fetched::kStopped;
  if (refused) {
    RefusedByDemuxer(used_url);
    return Fetched::kStopped;
  }
  if (result.cancelled) return Fetched::kStopped;
  if (options.early_ok && result.http_status == 404 && pushed == 0) {
    LOG_DEBUG("%s: %s not published yet; asking again", TypeName(type_), segment.url.c_str());
    return Fetched::kTooEarly;
  }
  *failure = NetworkFailure(result, used_url, "segment download failed");
  // The caller has to know whether the demuxer was left in the middle of a segment: only then is a
  // new epoch needed.
  return pushed > 0 ? Fetched::kFailedPartly : Fetched::kFailed;
}

}  // namespace stream
}  // namespace orvex
