#ifndef TRACKSOURCE_SRC_DASH_TRACK_SOURCE_H_
#define TRACKSOURCE_SRC_DASH_TRACK_SOURCE_H_

// The default TrackSource: the engine's own DASH client.
//
//   Prepare: manifest (net/) -> model (mpd/) -> clock (live/) -> one
//            SegmentStream per selected track (stream/) -> caps known
//   Start:   samples leave through the OutputGate to the buffer listener
//
// Threads and what they may report:
// - callers' threads: every public operation; any thread, any time.
//   Prepare() blocks (bounded, 20 s) and is ended early by Stop(),
//   StopSource(), DeleteSource() or destruction.
// - one event thread (EventThread, std::async, joined): every report to the
//   event listener except the two below, in the order they happened.
// - per stream: a download thread and the demuxer's output thread. OnRecv
//   and OnChange{Audio,Video}Track come on the output thread of the stream
//   concerned, the announcement before the new track's first sample.
// - for a dynamic manifest with minimumUpdatePeriod: a refresh thread.
// No lock is held while a listener runs. A report must not stop or delete
// the source (it would join its own thread); a buffer listener blocked in
// OnRecv must be released by its owner for Stop() to complete.
// Lock order: mutex_ -> the event queue's lock (a leaf: reports run outside
// it) and mutex_ -> a stream's locks (the getters of SegmentStream take
// none); a stream never calls back into the source with its lock held.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "abr/abr.h"
#include "event_thread.h"
#include "live/server_clock.h"
#include "mpd/event_schedule.h"
#include "mpd/mpd_model.h"
#include "net/http_fetcher.h"
#include "stream/output_gate.h"
#include "stream/segment_stream.h"
#include "track_catalog.h"
#include "tracksource/tracksource.h"

namespace orvex {
namespace internal {

class DashTrackSource : public TrackSource {
 public:
  DashTrackSource();
  ~DashTrackSource() override;

  bool AddSource(const SourceType& type, const std::string& uri, const PropertyMap& properties,
                 uint64_t start_time_ms) override;
  bool AddSource(const std::string& uri, SourceType type, ContentFormat format,
                 const PropertyMap& properties) override;
  void DeleteSource() override;
  void StopSource() override;
  void SetIniProperty(const std::map<std::string, bool>& properties) override;
  bool Prepare() override;
  bool Start() override;
  void Stop() override;
  bool Pause() override;
  bool Resume() override;
  bool Seek(uint64_t time_ms, double rate) override;
  void SetStopPosition(uint64_t time_ms) override;
  bool SelectTrack(TrackType type, int index, uint64_t time_ms) override;
  void Flush(TrackType type) override;
  std::vector<Track> GetTrackInfo() override;
  std::vector<_CaptionTracks> GetCaptionTrackInfo() override;
  void SetBufferConfig(const std::map<std::string, int>& config) override;
  void SetPreferredLanguage(const std::map<TrackType, std::vector<std::string>>& languages) override;
  void SetDrm(const drm::Property& property) override;
  bool GetDuration(int64_t* duration_ms) override;
  void RegisterBufferListener(DecoderInputBufferListener* listener) override;
  void RegisterListener(EventListener* listener) override;
  std::string GetStreamingProperty(const std::string& key) override;
  void SetStreamingProperty(const std::string& key, const std::string& value) override;
  bool GetDashStreamInfo(std::string& info) override;
  void SetNetworkSpeed(const std::string& value) override;
  ErrorType SetPlaybackRate(double rate) override;
  SourceType GetSourceType() override;
  void SetResumeBufferingConfig() override;
  void SetSeekStartBufferingConfig() override;
  bool IsSeamlessSelectable(TrackType type, int active_index) override;
  bool GetLiveStatus() override;
  bool IsLowLatency() override;
  bool IsValidSeekPosition(uint64_t time_ms) override;
  void UpdatePlayingTime(uint64_t time_ms) override;
  unsigned int GetRendererHintA() override;
  unsigned int GetRendererHintB() override;
  bool SetMaxBandwidth(int bandwidth) override;
  bool GetMaxBandwidth(int& bandwidth) override;
  void SetCurrentLatency(int64_t latency_ms) override;
  void SetCatchUpRate(double rate) override;
  int GetTrickPlayMode() override;
  bool NeedPlayingTimeConversion() override;
  bool ConvertPlayingTime(uint64_t time_ms, uint64_t* converted_ms) override;
  void GetServerTime(uint64_t* server_time, uint64_t* start_time) override;
  void GetMqHealth(uint64_t* buffered_ns) override;
  void UpdateAttributes(PropertyMap properties) override;
  int GetAvailableBitstreamCount() override;
  void SetAppId(const std::string& app_id) override;
  bool IsResolutionCapable() override;

 private:
  // One selected stream. Owned by slots_ (or retired_); the stream's
  // callbacks hold a raw pointer, valid because the slot outlives its stream.
  struct Slot {
    TrackType type = kTrackTypeMax;
    int entry = -1;         // catalog index; -1 for a side-loaded file
    int sidecar = -1;       // index in sidecar_uris_ for a side-loaded file
    std::unique_ptr<stream::SegmentStream> stream;
    // Held by the output thread from its last epoch check through OnRecv;
    // Seek() takes it once after the new epoch exists, so no sample of the
    // old epoch reaches the listener after Seek() returns. Taken after
    // mutex_ (Seek), never with mutex_ taken inside it.
    std::mutex delivery;
    // Guarded by the source's mutex_:
    bool has_track = false;  // caps known
    Track caps_track;
    bool announce = false;   // tell the player of the first track (a switch)
    bool eos = false;
    bool failed = false;
    bool settled = true;     // the latest seek reached this stream's data
  };

  // What one Prepare works on: taken from the added source at its start.
  struct PrepareRequest {
    uint64_t generation = 0;  // a Shutdown meanwhile makes it stale
    std::chrono::steady_clock::time_point deadline;
    std::string uri;
    std::string url;  // resolved
    uint64_t requested_start_ms = 0;
    std::vector<std::string> sidecars;
    std::map<TrackType, std::vector<std::string>> preferred;
    std::shared_ptr<net::Fetcher> fetcher;  // manifest_fetcher_, cancelled by Shutdown
    int64_t start_ms = 0;  // where the streams start (the live edge on live)
    size_t period = 0;
  };

  // dash_track_source.cpp: lifecycle.
  void Shutdown(bool forget);
  void ApplyProperties(const PropertyMap& properties);
  static std::string ResolveLocation(const std::string& uri);

  // dash_track_source_prepare.cpp: the steps of Prepare, each false (with
  // its report posted) when Prepare must fail.
  bool BeginPrepare(PrepareRequest* request);
  bool LoadManifest(PrepareRequest& request, std::shared_ptr<const mpd::Mpd>* mpd);
  // A live stream that begins later: waited for when it begins within the
  // prepare timeout, else reported as not yet available.
  bool AwaitLiveStart(const PrepareRequest& request, const mpd::Mpd& mpd);
  bool OpenStreams(const PrepareRequest& request, const std::shared_ptr<const mpd::Mpd>& mpd,
                   size_t* count);
  bool AwaitCaps(const PrepareRequest& request, const mpd::Mpd& mpd);
  bool FailPrepare(uint64_t generation);
  std::unique_ptr<Slot> MakeSlot(TrackType type, int entry, int sidecar, const std::string& url,
                                 const std::shared_ptr<const mpd::Mpd>& mpd, size_t period);
  stream::SegmentStream::Limits LimitsLocked() const;

  // dash_track_source_events.cpp: what the streams report.
  void OnTrack(Slot* slot, const Track& track, bool period_start);
  void OnSample(Slot* slot, DecoderInputBuffer::Ptr buffer, uint64_t epoch);
  void OnStreamEos(Slot* slot);
  void OnStreamError(Slot* slot, const stream::SegmentStream::Failure& failure);
  void OnLevel();
  void OnStreamRejoin(int64_t target_ms);
  void CheckSettledLocked();
  void CheckEosLocked();
  void PostError(ErrorType code, const std::string* network_text);
  void Post(std::function<void(EventListener*)> report);

  // dash_track_source_tracks.cpp: track list and selection.
  std::vector<Track> DescribeLocked() const;
  Track DescribeSlotLocked(const Slot& slot) const;
  bool ReplaceSlot(TrackType type, std::unique_ptr<Slot> slot, int64_t start_ms);

  // dash_track_source_live.cpp: live timing and the manifest refresh.
  int64_t StartPositionMs(const mpd::Mpd& mpd, int64_t requested_ms) const;
  bool LiveWindowLocked(int64_t* start_ms, int64_t* end_ms, int64_t* edge_ms) const;
  void StartRefreshLocked(uint64_t generation);
  void RefreshLoop(uint64_t generation, std::shared_ptr<net::Fetcher> fetcher);
  // A stream finds the manifest stale: the refresh comes now (no sooner
  // than the minimum gap between refreshes).
  void RefreshNow();
  void PostLowLatencyConfig(const mpd::Mpd& mpd);
  bool IsLowLatencyMpd(const mpd::Mpd& mpd) const;

  std::atomic<EventListener*> events_listener_{nullptr};
  std::atomic<DecoderInputBufferListener*> buffer_listener_{nullptr};
  // ABR caps, read by the download threads at every segment boundary.
  std::atomic<int> max_bandwidth_{0};
  std::atomic<int> max_width_{0};
  std::atomic<int> max_height_{0};
  abr::ThroughputEstimator estimator_;
  // Shared by the streams: a server one of them excluded is excluded for all.
  stream::BaseUrlFailover failover_;
  live::ServerClock clock_;
  EventThread events_;

  // Protects every field below up to "End of ..."; cv_ waits on it (Prepare
  // for the streams' caps, the refresh thread for its next tick). Never held
  // while a listener runs, a stream is started, sought or stopped, or a
  // fetch blocks.
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::string uri_;
  SourceType type_ = SourceType::kNone;
  ContentFormat format_ = ContentFormat::kNone;
  PropertyMap properties_;
  uint64_t start_ms_ = 0;
  int64_t buffer_time_ms_ = 10000;
  int64_t buffer_bytes_ = 32 * 1024 * 1024;
  std::vector<std::string> sidecar_uris_;
  std::map<TrackType, std::vector<std::string>> preferred_languages_;
  std::map<std::string, bool> ini_properties_;
  std::string app_id_;
  uint64_t playing_time_ms_ = 0;
  int64_t position_floor_ms_ = 0;  // the latest start or seek target
  mpd::EventSchedule events_due_;   // manifest events, delivered as playing time passes them
  int64_t current_latency_ms_ = -1;
  double catch_up_rate_ = 1.0;
  uint64_t generation_ = 0;  // bumped by Shutdown(): a Prepare racing it gives up
  bool preparing_ = false;
  bool prepared_ = false;
  bool started_ = false;
  std::shared_ptr<net::Fetcher> manifest_fetcher_;  // Prepare's; cancelled by Shutdown
  std::shared_ptr<net::Fetcher> refresh_fetcher_;
  std::shared_ptr<const mpd::Mpd> mpd_;
  std::string manifest_url_;   // after redirects
  std::vector<CatalogEntry> catalog_;
  size_t catalog_period_ = 0;  // the period of mpd_ the catalog describes
  std::vector<std::unique_ptr<Slot>> slots_;
  std::vector<std::future<void>> retired_;  // streams replaced by a switch, stopping
  std::vector<std::unique_ptr<Slot>> retired_slots_;
  std::shared_ptr<stream::OutputGate> gate_;
  int64_t live_start_ms_ = -1;
  bool eos_reported_ = false;
  bool error_reported_ = false;
  bool seek_pending_ = false;  // OnSeekDone owed once every stream settles
  bool buffering_ = false;     // an episode is open
  int last_buffering_ = -1;
  bool delayed_live_reported_ = false;
  uint64_t delayed_live_playing_ms_ = 0;  // the playing time at that report
  bool refresh_now_ = false;  // a stream asked for a refresh
  std::future<void> refresh_;
  // End of variables protected by mutex_.
};

}  // namespace internal
}  // namespace orvex

#endif  // TRACKSOURCE_SRC_DASH_TRACK_SOURCE_H_
