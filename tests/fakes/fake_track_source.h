#ifndef TESTS_FAKES_FAKE_TRACK_SOURCE_H_
#define TESTS_FAKES_FAKE_TRACK_SOURCE_H_

// Scriptable stand-in for the track source.
//
// Tests hold the fake through a std::shared_ptr that outlives the object the
// player owns: FakeTrackSource::MakeOwned() wraps it in a TrackSource::Ptr
// whose destruction records "Destroy", joins the threads raised through the
// fake, drops the registered listeners and marks the fake destroyed. The fake
// can also be used directly as a TrackSource. One fake may back several
// owned objects (e.g. one per open): it counts as destroyed, and drops its
// listeners, when the last of them goes, and is alive again with a new one.
//
// Every TrackSource operation is recorded in Log() under its own name, with
// its arguments as text in declaration order joined by ',' (enums and bools
// as integers, doubles with %g, maps as "{k=v;k=v}"), e.g.
//   Seek "5000,1"   SelectTrack "0,2,1000"   AddSource "http://x,4,{},0"
// The second AddSource overload records as "AddSource2". Results come from
// the Script; change it at any time with Configure().
//
// Blocking: Gate().Block("Prepare") makes the next Prepare wait inside the
// call (it is recorded first, so Log().WaitForCall("Prepare") sees it) until
// Gate().Release("Prepare") — then it returns its scripted result — or until
// Stop, StopSource or DeleteSource is called — then it returns false, as a
// cancelled operation does. Any operation name can be blocked.
//
// Hooks: OnCall("Seek", fn) runs fn on the calling thread after the call is
// recorded and before it blocks or returns, with no fake lock held. Use it
// to answer an operation with an event, e.g. raise OnSeekDone after Seek.
//
// Events: Raise(fn) runs fn(listener) on a new thread (joined by JoinRaised(),
// by the owned object's destruction and by the fake's), as a component's
// streaming thread would; without a registered listener it returns false and
// runs nothing. RaiseOnThread(fn) does the same for any callable.
// Deliver() hands a buffer to the registered DecoderInputBufferListener on
// the calling thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/call_gate.h"
#include "fakes/call_log.h"
#include "fakes/raised_threads.h"
#include "tracksource/tracksource.h"

namespace orvex {
namespace testing {

class FakeTrackSource : public TrackSource {
 public:
  struct Script {
    bool add_source_result = true;
    bool prepare_result = true;
    bool start_result = true;
    bool pause_result = true;
    bool resume_result = true;
    bool seek_result = true;
    bool select_track_result = true;
    std::vector<Track> tracks;
    std::vector<_CaptionTracks> caption_tracks;
    bool duration_result = true;
    int64_t duration_ms = 0;
    // GetStreamingProperty answers; SetStreamingProperty writes here too.
    std::map<std::string, std::string> streaming_properties;
    bool dash_stream_info_result = true;
    std::string dash_stream_info;
    ErrorType set_playback_rate_result = ErrorType::kNone;
    SourceType source_type = SourceType::kDash;
    bool seamless_selectable = false;
    bool live = false;
    bool low_latency = false;
    bool valid_seek_position = true;
    unsigned int renderer_hint_a = 0;
    unsigned int renderer_hint_b = 0;
    bool set_max_bandwidth_result = true;
    bool get_max_bandwidth_result = true;
    int max_bandwidth = 0;  // SetMaxBandwidth writes here too
    int trick_play_mode = 0;
    bool need_playing_time_conversion = false;
    // ConvertPlayingTime; null: copy the time unchanged and return true.
    std::function<bool(uint64_t time_ms, uint64_t* converted_ms)> convert_playing_time;
    uint64_t server_time = 0;
    uint64_t start_time = 0;
    uint64_t mq_health_ns = 0;
    int bitstream_count = 1;
    bool resolution_capable = true;
  };

  FakeTrackSource();
  ~FakeTrackSource() override;

  // The object to hand to the player; `fake` stays usable after it is gone.
  static TrackSource::Ptr MakeOwned(std::shared_ptr<FakeTrackSource> fake);

  void Configure(const std::function<void(Script&)>& edit);
  Script GetScript() const;
  CallLog& Log() { return log_; }
  const CallLog& Log() const { return log_; }
  CallGate& Gate() { return gate_; }
  void OnCall(const std::string& name, std::function<void()> hook);

  // Shortcuts for Log().
  std::vector<FakeCall> Calls() const { return log_.Calls(); }
  size_t CountOf(const std::string& name) const { return log_.CountOf(name); }
  bool WaitForCall(const std::string& name,
                   CallLog::Timeout timeout = CallLog::kDefaultTimeout) const {
    return log_.WaitForCall(name, timeout);
  }

  EventListener* listener() const;
  DecoderInputBufferListener* buffer_listener() const;
  bool Raise(std::function<void(EventListener&)> event);
  void RaiseOnThread(std::function<void()> fn);
  void JoinRaised();
  bool Deliver(DecoderInputBuffer::Ptr buffer);

  bool destroyed() const;
  bool WaitForDestroyed(CallLog::Timeout timeout = CallLog::kDefaultTimeout) const;

  // Also record every call into `log` as "source.<name>", to check order
  // across components. Set before the fake is used.
  void MirrorTo(std::shared_ptr<CallLog> log);

  // TrackSource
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
  void SetPreferredLanguage(
      const std::map<TrackType, std::vector<std::string>>& languages) override;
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
  friend class OwnedFakeTrackSource;
  // Records the call, runs its hook, then waits at the gate. False when the
  // wait was interrupted or timed out.
  bool Enter(const std::string& name, const std::string& args = "");
  template <typename T>
  T Read(T Script::*field) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return script_.*field;
  }
  void MarkDestroyed();

  CallLog log_;
  CallGate gate_;
  RaisedThreads raised_;

  // mutex_ protects script_, hooks_, listener_, buffer_listener_, owners_,
  // destroyed_ and mirror_. Never held while a hook, a listener or the gate
  // runs.
  mutable std::mutex mutex_;
  mutable std::condition_variable destroyed_cv_;
  Script script_;
  std::map<std::string, std::function<void()>> hooks_;
  EventListener* listener_ = nullptr;
  DecoderInputBufferListener* buffer_listener_ = nullptr;
  int owners_ = 0;  // owned objects alive (MakeOwned / MakeBackend)
  bool destroyed_ = false;
  std::shared_ptr<CallLog> mirror_;
};

}  // namespace testing
}  // namespace orvex

#endif  // TESTS_FAKES_FAKE_TRACK_SOURCE_H_
