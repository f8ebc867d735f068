#ifndef TRACKSOURCE_SRC_STREAM_SEGMENT_STREAM_H_
#define TRACKSOURCE_SRC_STREAM_SEGMENT_STREAM_H_

// One selected stream: a download loop that fetches its segments and pushes
// their bytes into a Demuxer as they arrive.
//
//   download thread: one manifest snapshot -> the chooser picks a
//                    representation -> the scheduler (segment_scheduler.h)
//                    decides -> the loop carries it out: Fetch, each chunk
//                    Push()ed, init, index, wait, rejoin, next period, end
//   demuxer output thread: on_track / on_sample / on_eos (see demuxer.h)
//
// Bounded: no new fetch starts while the media pushed but not yet handed out
// reaches the time or byte limit. A seek is a new epoch: Seek() cancels the
// fetch in flight, flushes the demuxer with the period's offset, and the loop
// restarts at the segment containing the target; pushes of an older epoch
// are refused by the demuxer and samples of it are dropped.
//
// Threads: Start/Seek/UpdateManifest/Stop and the getters from any thread
// (not from a callback of this stream for Stop). Callbacks: on_track,
// on_sample and on_eos on the output thread; on_error and on_level on the
// download or output thread. No lock of this class is held while a callback
// runs. The download thread takes the manifest once per decision, under
// mutex_, and reads nothing else of it: a refresh replaces the pointer, never
// what a decision is looking at.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "abr/abr.h"
#include "live/server_clock.h"
#include "mpd/mpd_model.h"
#include "mpd/segment_index.h"
#include "net/http_fetcher.h"
#include "network_error.h"
#include "orvex/track.h"
#include "orvex/types/error.h"
#include "orvexcore/decoderinputbuffer.h"
#include "stream/base_url_failover.h"
#include "stream/demuxer.h"
#include "stream/segment_scheduler.h"

namespace orvex {
namespace stream {

class SegmentStream {
 public:
  struct Limits {
    int64_t max_ahead_ms = 10000;
    uint64_t max_ahead_bytes = 16 * 1024 * 1024;
  };
  // What the stream plays: an adaptation set of a manifest, or (no
  // manifest) one file by URL, such as a side-loaded subtitle.
  struct Source {
    std::shared_ptr<const mpd::Mpd> mpd;
    size_t period_index = 0;
    size_t adaptation_index = 0;
    std::string file_url;
  };
  struct Failure {
    ErrorType code = ErrorType::kNetworkError;
    bool network = true;  // comes with the six-part text
    internal::NetworkErrorReport report;
  };
  struct Callbacks {
    // Caps of the output; `period_start`: the first caps after a period
    // boundary (the decoder may need them where a switch would not).
    std::function<void(const Track& track, bool period_start)> on_track;
    // `epoch` of the sample; the receiver checks IsCurrent(epoch) while it waits.
    std::function<void(DecoderInputBuffer::Ptr buffer, uint64_t epoch)> on_sample;
    std::function<void()> on_eos;
    std::function<void(const Failure& failure)> on_error;
    // The buffered level changed (a segment pushed, a sample handed out).
    std::function<void()> on_level;
    // Live: the manifest looks stale (a segment failed or is overdue);
    // refresh it now rather than at the next period. Download thread.
    std::function<void()> on_stale;
    // Live: the position left the time-shift window and the stream goes on
    // from `target_ms` (presentation time). Download thread.
    std::function<void(int64_t target_ms)> on_rejoin;
  };
  // Picks the representation of `set` to fetch next (the chooser is the
  // ABR's; the stream only switches). `current`: fetched last, -1: none;
  // `ahead_ms`/`target_ms`: the stream's level and time limit. Called on
  // the download thread at every segment boundary.
  using Chooser = std::function<int(TrackType type, const mpd::AdaptationSet& set, int current,
                                    int64_t ahead_ms, int64_t target_ms)>;
  // Shared with the source's other streams; outlive the stream.
  struct Shared {
    abr::ThroughputEstimator* estimator = nullptr;
    const live::ServerClock* clock = nullptr;
    Chooser choose;  // null: the first representation
    BaseUrlFailover* failover = nullptr;  // null: the first BaseURL only
  };

  SegmentStream(TrackType type, Source source, Shared shared, Limits limits, Callbacks callbacks);
  ~SegmentStream();  // Stop()
  SegmentStream(const SegmentStream&) = delete;
  SegmentStream& operator=(const SegmentStream&) = delete;

  // Starts the demuxer and the loop at the segment containing `start_ms`
  // (presentation time). False when the demuxer cannot be built.
  bool Start(int64_t start_ms);
  void Seek(int64_t target_ms);
  // A refreshed live manifest; the stream finds its adaptation set again.
  void UpdateManifest(std::shared_ptr<const mpd::Mpd> mpd);
  void SetLimits(Limits limits);
  void Stop();

  TrackType type() const { return type_; }
  bool IsCurrent(uint64_t epoch) const;
  uint64_t epoch() const { return epoch_.load(); }
  // Media pushed but not handed out yet, in ms; for the level reports.
  int64_t AheadMs() const;
  // End (presentation ms) of the media pushed so far in this epoch; -1: none.
  int64_t PushedEndMs() const { return pushed_end_ms_.load(); }
  // The start (presentation ms) of what this stream holds: the last sample
  // handed out, or the epoch's start before the first.
  int64_t HeldFromMs() const { return std::max(last_output_ms_.load(), epoch_start_ms_.load()); }
  int64_t LastOutputMs() const { return last_output_ms_.load(); }
  bool ended() const { return ended_.load(); }  // EndOfStream pushed
  bool failed() const { return failed_.load(); }
  // Live: everything available is fetched or being fetched; the stream holds
  // all it can, whatever AheadMs() says.
  bool AtLiveEdge() const { return at_live_edge_.load(); }
  // Waiting for what it holds to be handed out before it goes on (a period
  // boundary): its level can only fall meanwhile, and that is no underrun.
  bool Draining() const { return draining_.load(); }
  // Index of the representation fetched last in its adaptation set; -1: none.
  int representation() const { return representation_.load(); }

 private:
  // Where the loop is; only the download thread touches it. The scheduler
  // sees the part it decides on.
  struct Cursor : ScheduleCursor {
    uint64_t epoch = 0;
    bool period_start = false;  // the next switch is the first of a new period
    int64_t offset_ms = 0;  // the demuxer's offset for this epoch
    bool idle = false;
    // Per representation of `period`: init bytes.
    std::map<int, std::string> init_cache;
    // Live: a refresh asked for in the current stall; the last failed fetch.
    bool refresh_asked = false;
    bool has_failure = false;
    Failure failure;
  };
  enum class Step { kContinue, kIdle };

  void Run();
  // One decision over `mpd` (the loop's snapshot) and its execution.
  Step Advance(Cursor& cursor, const mpd::Mpd& mpd);
  Step FetchWholeFile(Cursor& cursor);
  int Choose(const Cursor& cursor, const mpd::Mpd& mpd);
  Step Carry(Cursor& cursor, const mpd::Mpd& mpd, const ScheduleAction& action);
  bool SwitchTo(Cursor& cursor, const mpd::Mpd& mpd, int rep);
  bool PushInit(Cursor& cursor, const mpd::SegmentRef& init,
                const std::vector<mpd::BaseUrl>* bases);
  // The alternatives of representation `rep` of the cursor's set; null: none.
  const std::vector<mpd::BaseUrl>* BasesOf(const mpd::Mpd& mpd, const Cursor& cursor, int rep) const;
  // `attempt` on `url`, failing over to the other bases (see BaseUrlFailover).
  net::FetchResult FetchFromBases(const std::vector<mpd::BaseUrl>* bases, const std::string& url,
                                  const BaseUrlFailover::Attempt& attempt, std::string* used_url);
  // Before an init segment: the manifest's pssh boxes of its representation.
  void NoteManifestInitData(const Cursor& cursor, const mpd::Mpd& mpd);
  bool LoadIndex(Cursor& cursor, const mpd::Mpd& mpd, const ScheduleAction& action);
  void EndStream(Cursor& cursor);
  struct FetchOptions {
    bool media = false;     // counts for the throughput estimate and the level
    bool early_ok = false;  // a 404 means "not published yet"
    int64_t stall_timeout_ms = 0;  // 0: the fetcher's defaults
    int64_t total_timeout_ms = 0;
    const std::vector<mpd::BaseUrl>* bases = nullptr;  // the representation's alternatives
  };
  enum class Fetched {
    kOk,
    kStopped,       // interrupted (seek, stop) or refused by the demuxer (reported)
    kTooEarly,      // 404 while `early_ok`
    kFailed,        // `*failure` filled, not reported; nothing was pushed
    kFailedPartly,  // as kFailed, after part of it was pushed
  };
  // Fetches `segment` into the demuxer.
  Fetched FetchSegment(Cursor& cursor, const mpd::SegmentRef& segment,
                       const FetchOptions& options, Failure* failure);
  Step CarryFetch(Cursor& cursor, const mpd::Mpd& mpd, const ScheduleAction& action);
  // A new epoch at `at_ms` made by the loop itself (a segment broken off
  // mid-way leaves the demuxer mid-box); the live stall state carries over.
  void Restart(Cursor& cursor, int64_t at_ms);
  void SeekInternal(int64_t target_ms, bool restart);
  int64_t ServerNowMs() const;
  void Fail(Failure failure);
  void RefusedByDemuxer(const std::string& url);
  Failure NetworkFailure(const net::FetchResult& result, const std::string& url,
                         const std::string& what) const;
  bool Interrupted(uint64_t epoch);
  // Waits until `ms` pass, a command arrives or room is made (interruptible).
  void WaitFor(int64_t ms);
  const mpd::AdaptationSet* SetOf(const mpd::Mpd& mpd, size_t period_index) const;
  void OnDemuxTrack(const Track& track);
  void OnDemuxSample(DecoderInputBuffer::Ptr buffer, uint64_t epoch);
  void OnDemuxEos();
  void OnDemuxError(const std::string& error);
  void DropOutputUpTo(int64_t ms);
  uint64_t AheadBytes() const;
  // Under mutex_: no room for the next segment within the limits.
  bool FullLocked() const;
  void NotifyLoop();

  const TrackType type_;
  // Of the source; fixed for the stream's life.
  const SetKey key_;
  const std::string file_url_;
  // What a manifest fetched over the network names may not be a local file;
  // a local manifest, or a file the application named, may name one.
  const bool named_locally_;
  const Shared shared_;
  const Callbacks callbacks_;
  net::Fetcher fetcher_;  // the download thread's; Cancel() from others
  std::unique_ptr<Demuxer> demuxer_;

  // Set by Seek() before it flushes; samples of any other epoch are dropped.
  std::atomic<uint64_t> epoch_{0};
  std::atomic<int64_t> pushed_end_ms_{-1};
  std::atomic<int64_t> last_output_ms_{-1};
  std::atomic<int64_t> epoch_start_ms_{0};
  std::atomic<int64_t> last_segment_ms_{0};  // duration of the last media segment pushed
  std::atomic<bool> ended_{false};
  std::atomic<bool> failed_{false};
  std::atomic<bool> at_live_edge_{false};
  std::atomic<bool> draining_{false};
  std::atomic<int> representation_{-1};
  std::atomic<bool> stopping_{false};
  // Set by the download thread once the previous period's data is handed
  // out; taken by the output thread's next caps or sample.
  std::atomic<bool> period_start_{false};

  // Protects every field below up to "End of ..."; cv_ waits on it. Lock
  // order: mutex_ -> the demuxer's locks (Flush under it keeps epochs and
  // flushes in one order); never held while a callback runs or a fetch blocks.
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  Source source_;
  Limits limits_;
  bool seek_pending_ = false;
  int64_t seek_target_ms_ = 0;
  // The pending seek is the loop's Restart(); what it carries over.
  bool restart_ = false;
  struct RestartState {
    int64_t waiting_since_ms = -1;
    int64_t failing_since_ms = -1;
    bool refresh_asked = false;
    bool has_failure = false;
    Failure failure;
  } restart_state_;
  bool manifest_changed_ = false;
  uint64_t wake_count_ = 0;  // bumped on every NotifyLoop(): room made
  // Bytes pushed per segment still ahead of the output: (end ms, bytes).
  std::deque<std::pair<int64_t, uint64_t>> pushed_segments_;
  std::string last_url_;  // named by a demux error
  std::future<void> loop_;
  // End of variables protected by mutex_.
};

}  // namespace stream
}  // namespace orvex

#endif  // TRACKSOURCE_SRC_STREAM_SEGMENT_STREAM_H_
