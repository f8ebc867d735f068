#ifndef TRACKSOURCE_SRC_DASH_PIPELINE_H_
#define TRACKSOURCE_SRC_DASH_PIPELINE_H_

// The GStreamer side of the DASH track source:
//
//   souphttpsrc -> dashdemux2 -+-> parsebin -> appsink   (one per selected stream)
//                              +-> parsebin -> appsink
//   <sidecar src> -> parsebin -> appsink                  (side-loaded subtitles)
//
// in a pipeline flagged streams-aware (dashdemux2 refuses other parents).
// Threads:
// - the caller's thread builds the pipeline and changes its state;
// - one bus thread (std::async) turns bus messages into listener reports
//   (errors, buffering, EOS, seek done) and wakes Prepare();
// - GStreamer streaming threads run the appsink callbacks, which hand every
//   sample to the buffer listener (back-pressure reaches the network).
// Stop() may be called from any thread at any time: it unblocks Prepare()
// and every held streaming thread, then sets the pipeline to NULL outside
// every lock and joins the bus thread. A report must not call Stop() (it
// would join its own thread), and a buffer listener blocked in OnRecv must
// be released by its owner for the NULL transition to complete.

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "delivery_gate.h"
#include "manifest_info.h"
#include "orvex/track.h"
#include "orvexcore/decoderinputbuffer.h"
#include "tracksource/tracksource.h"

namespace orvex {
namespace internal {

class DashPipeline {
 public:
  struct Config {
    std::string manifest_url;                // http(s) URL of the MPD
    std::vector<std::string> sidecar_uris;   // side-loaded subtitle files (URIs)
    uint64_t start_ms = 0;
    int max_width = 0;                       // resolution cap, 0: none
    int max_height = 0;
    int max_bandwidth = 0;                   // bits/s, 0: none
    uint64_t buffer_time_ns = 0;             // 0: demuxer default
    std::map<TrackType, std::vector<std::string>> preferred_languages;
    int prepare_timeout_ms = 20000;
  };

  // The listeners outlive the pipeline; reads are lock-free.
  struct Listeners {
    std::atomic<TrackSource::EventListener*> events{nullptr};
    std::atomic<DecoderInputBufferListener*> buffers{nullptr};
  };

  explicit DashPipeline(Listeners* listeners);
  ~DashPipeline();
  DashPipeline(const DashPipeline&) = delete;
  DashPipeline& operator=(const DashPipeline&) = delete;

  // Builds the pipeline and waits (bounded, interruptible by Stop()) until
  // every selected stream has caps. False on error, timeout or stop.
  bool Prepare(const Config& config);
  bool Start();
  void Stop();

  bool Pause();
  bool Resume();
  bool Seek(uint64_t time_ms);
  void SetStopPosition(uint64_t time_ms);
  bool SelectTrack(TrackType type, int index, uint64_t time_ms);
  bool AddSidecar(const std::string& uri);

  std::vector<Track> GetTracks() const;
  bool GetDuration(int64_t* duration_ms) const;
  bool GetSeekRange(int64_t* begin_ms, int64_t* end_ms) const;
  ManifestInfo GetManifest() const;
  int64_t GetFirstPtsMs() const;
  uint64_t GetBufferedNs() const;
  bool SetMaxBandwidth(int bits_per_second);
  void SetBufferTime(uint64_t time_ns);
  bool IsPrepared() const;

 private:
  struct Branch;
  friend struct BranchCallbacks;

  // dash_pipeline.cpp: construction, state, bus.
  bool Build(const Config& config);
  void BusLoop();
  void HandleMessage(GstMessage* message);
  void HandleError(GstMessage* message);
  bool FromDemuxer(GstMessage* message) const;
  // `fatal` errors end Prepare() and mark the pipeline failed.
  void ReportError(ErrorType code, const std::string* network_text, bool fatal = true);
  bool WaitFor(std::unique_lock<std::mutex>& lock, int timeout_ms, bool (DashPipeline::*ready)() const);
  bool StreamsKnownLocked() const;
  bool SeekDoneLocked() const;
  // Turns the demuxer's buffering figures (`demux_percent`, -1 on a bus
  // tick) into episodes the player can act on: 0..99 while the source holds
  // too little, always closed by 100.
  void UpdateBuffering(int demux_percent);
  void TearDown();

  // dash_pipeline_streams.cpp: pads, branches, samples.
  static void OnDemuxPadAdded(GstElement* demux, GstPad* pad, gpointer self);
  static void OnParsebinPadAdded(GstElement* parsebin, GstPad* pad, gpointer self);
  static void OnDeepElementAdded(GstBin* bin, GstBin* sub_bin, GstElement* element, gpointer self);
  static GstBusSyncReply OnBusSync(GstBus* bus, GstMessage* message, gpointer self);
  static GstPadProbeReturn OnManifestData(GstPad* pad, GstPadProbeInfo* info, gpointer self);
  static GstPadProbeReturn OnSourceEvent(GstPad* pad, GstPadProbeInfo* info, gpointer self);
  static GstPadProbeReturn OnSinkEvent(GstPad* pad, GstPadProbeInfo* info, gpointer branch);
  static GstFlowReturn OnNewSample(GstAppSink* appsink, gpointer branch);
  void AddParsebin(GstPad* src_pad, TrackType type, bool sidecar);
  Branch* AddBranch(GstElement* parsebin, GstPad* pad, TrackType type, bool sidecar);
  GstFlowReturn Deliver(Branch* branch, GstSample* sample);
  void AnnounceTrackChange(Branch* branch);

  // dash_pipeline_tracks.cpp: track list and selection.
  struct DescribedTrack {
    Track track;
    std::string stream_id;  // empty for side-loaded subtitles
    const Branch* branch = nullptr;
  };
  std::vector<DescribedTrack> DescribeLocked() const;
  void ApplyPreferredSelection(GstStreamCollection* collection);
  bool SendSelection(const std::vector<std::string>& ids);
  bool SeekInternal(uint64_t time_ms);

  Listeners* const listeners_;
  DeliveryGate gate_;

  // Protects every field below up to "End of variables protected by mutex_";
  // cv_ waits on it. Lock order: mutex_ before GStreamer object locks; never
  // held while calling a listener or changing the pipeline state.
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  Config config_;
  GstElement* pipeline_ = nullptr;
  GstElement* demux_ = nullptr;
  std::vector<std::unique_ptr<Branch>> branches_;
  GstStreamCollection* collection_ = nullptr;
  std::vector<std::string> selected_ids_;   // confirmed by the demuxer
  std::vector<std::string> requested_ids_;  // last selection we asked for
  bool selection_applied_ = false;          // preferred languages applied once
  std::string manifest_text_;
  ManifestInfo manifest_;
  bool manifest_done_ = false;
  std::string request_headers_;   // of the manifest request
  std::string response_headers_;
  int http_status_ = 0;
  bool failed_ = false;
  bool error_reported_ = false;
  bool started_ = false;
  bool prepared_ = false;
  bool eos_reported_ = false;
  uint32_t seek_seqnum_ = 0;  // seqnum of the seek awaiting its ASYNC_DONE
  bool seek_pending_ = false;
  int last_buffering_ = -1;     // last percentage reported
  bool buffering_ = false;       // an episode is open
  int64_t last_pts_ms_ = -1;     // latest sample handed out
  int64_t first_pts_ms_ = -1;
  int sidecar_count_ = 0;
  std::future<void> bus_future_;
  // End of variables protected by mutex_.

  std::atomic<bool> stopping_{false};

  // Serialises pipeline state changes (PAUSED, PLAYING, NULL) so that a
  // Stop() racing Prepare() never revives or frees a pipeline in use.
  // Taken before mutex_, never held while waiting for streams.
  std::mutex state_mutex_;
  bool torn_down_ = false;  // guarded by state_mutex_
};

}  // namespace internal
}  // namespace orvex



namespace orvex {
namespace internal {

// One elementary stream on its way to an appsink. Owned by the pipeline
// object; stays valid until TearDown() after the pipeline is NULL.
struct DashPipeline::Branch {
  DashPipeline* owner = nullptr;
  TrackType type = kTrackTypeMax;
  bool sidecar = false;
  std::string sidecar_uri;
  GstElement* appsink = nullptr;  // owned by the pipeline bin
  // Bumped by FLUSH_START: samples waiting in the gate for an older epoch
  // are dropped.
  std::atomic<uint64_t> flush_epoch{0};
  // Guarded by owner->mutex_:
  std::string stream_id;       // of the current stream-start
  std::string announced_id;    // stream whose track the player last heard of
  GstCaps* caps = nullptr;     // current caps (owned reference)
  std::string language;        // from the stream's tags
  bool eos = false;

  ~Branch() {
    if (caps) gst_caps_unref(caps);
  }
};

}  // namespace internal
}  // namespace orvex
#endif  // TRACKSOURCE_SRC_DASH_PIPELINE_H_
