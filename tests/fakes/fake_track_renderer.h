#ifndef TESTS_FAKES_FAKE_TRACK_RENDERER_H_
#define TESTS_FAKES_FAKE_TRACK_RENDERER_H_

// Scriptable stand-in for the track renderer: a TrackRendererBackend.
//
// As with FakeTrackSource, tests hold a std::shared_ptr to the fake;
// MakeBackend() / MakeAdapter() wrap it into what the player owns. Destroying
// that records "Destroy", joins raised threads, drops the listener and marks
// the fake destroyed (when the last owned object of it goes; a new one makes
// it alive again).
//
// Every operation except SubmitPacket2 is recorded in Log() by name with its
// arguments as text joined by ',' (see FakeTrackSource), e.g.
//   Seek "5000,1,0"  SetPlaybackRate "2,1"  SetAttribute "25,5000"
// The two-argument adapter Seek arrives as the three-argument one with mute 0.
// Submissions are counted instead (they are too many to log): see
// SubmittedCount() and friends.
//
// Results: every bool operation returns Script::results[name] when present,
// true otherwise (e.g. results["Prepare"] = false). Gate(), OnCall(), Raise()
// and RaiseOnThread() work as in FakeTrackSource; Stop interrupts blocked
// calls (they return false).

#include <boost/any.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "fakes/call_gate.h"
#include "fakes/call_log.h"
#include "fakes/raised_threads.h"
#include "orvexcore/trackrenderer_adapter.h"

namespace orvex {
namespace testing {

class FakeTrackRenderer : public TrackRendererBackend {
 public:
  struct Script {
    // Read once, when the adapter is built.
    bool rate_change_capable = true;
    // Result of each bool operation by name; absent means true.
    std::map<std::string, bool> results;
    uint64_t playing_time_ms = 0;
    int state = 0;  // GetState(); TrackRendererAdapter::kStateResourceConflicted = 2
    // GetAttribute answers by attribute id; absent leaves *value untouched.
    std::map<int, boost::any> attribute_answers;
    // SubmitPacket2: true accepts. Runs on the feeder's thread with no fake
    // lock held. Null accepts everything.
    std::function<bool(const DecoderInputBuffer& buffer)> submit_policy;
    // The status a refused SubmitPacket2 reports: full input by default.
    SubmitStatus refused_status = SubmitStatus::kFull;
    int virtual_rsc_id = 0;
    // Getters answer what the matching setter last stored here.
    int volume = 0;
    DisplayRotation rotation = DisplayRotation::kNone;
    DisplayMode display_mode = DisplayMode::kLetterBox;
    DisplayType display_type = DisplayType::kNone;
    Geometry display_area;
    std::string mpegh_metadata;
  };

  FakeTrackRenderer();
  ~FakeTrackRenderer() override;

  static std::unique_ptr<TrackRendererBackend> MakeBackend(
      std::shared_ptr<FakeTrackRenderer> fake);
  static TrackRendererAdapter::Ptr MakeAdapter(std::shared_ptr<FakeTrackRenderer> fake);

  void Configure(const std::function<void(Script&)>& edit);
  Script GetScript() const;
  CallLog& Log() { return log_; }
  const CallLog& Log() const { return log_; }
  CallGate& Gate() { return gate_; }
  void OnCall(const std::string& name, std::function<void()> hook);

  std::vector<FakeCall> Calls() const { return log_.Calls(); }
  size_t CountOf(const std::string& name) const { return log_.CountOf(name); }
  bool WaitForCall(const std::string& name,
                   CallLog::Timeout timeout = CallLog::kDefaultTimeout) const {
    return log_.WaitForCall(name, timeout);
  }

  EventListener* listener() const;
  bool Raise(std::function<void(EventListener&)> event);
  void RaiseOnThread(std::function<void()> fn);
  void JoinRaised();

  // SetAttribute calls in order: (id, value as text) and the values held.
  std::vector<std::pair<int, std::string>> Attributes() const;
  std::vector<std::pair<int, boost::any>> AttributeValues() const;

  // Accepted media buffers (end-of-stream markers excluded) per track type,
  // their times in ms in submission order, accepted end-of-stream markers,
  // and refused submissions of any kind.
  size_t SubmittedCount(TrackType type) const;
  std::vector<uint64_t> SubmittedPts(TrackType type) const;
  size_t SubmittedEos(TrackType type) const;
  size_t RefusedCount() const;
  bool WaitForSubmitted(TrackType type, size_t count,
                        CallLog::Timeout timeout = CallLog::kDefaultTimeout) const;
  bool WaitForEos(TrackType type, CallLog::Timeout timeout = CallLog::kDefaultTimeout) const;

  bool destroyed() const;
  bool WaitForDestroyed(CallLog::Timeout timeout = CallLog::kDefaultTimeout) const;
  // Also record every call into `log` as "renderer.<name>".
  void MirrorTo(std::shared_ptr<CallLog> log);

  // TrackRendererBackend
  bool RateChangeCapable() const override;
  void RegisterListener(EventListener* listener) override;
  bool SetTrack(const std::vector<Track>& tracks) override;
  void SetIniProperty(const std::map<std::string, bool>& properties) override;
  void SetAttribute(const Attribute& attr, const boost::any& value) override;
  void GetAttribute(const Attribute& attr, boost::any* value) override;
  bool Prepare() override;
  bool Start() override;
  bool Stop() override;
  bool Pause() override;
  bool Resume() override;
  bool Seek(uint64_t time_ms, double playback_rate, bool audio_mute) override;
  bool SetPlaybackRate(double playback_rate, bool audio_mute) override;
  bool GetPlayingTime(uint64_t* time_ms) override;
  bool Activate(TrackType type, const Track& track) override;
  bool Deactivate(TrackType type) override;
  bool Flush(TrackType type) override;
  bool SubmitPacket2(const DecoderInputBuffer::Ptr& data, SubmitStatus* status) override;
  int GetState() override;
  void SetVideoParDar(uint64_t time_ms, uint32_t par_num, uint32_t par_den, uint32_t dar_num,
                      uint32_t dar_den, int reset) override;
  bool SetDisplay(const DisplayType& type, uint32_t surface_id, int x, int y, int w,
                  int h) override;
  bool SetDisplay(const DisplayType& type, void* window) override;
  bool SetDisplayMode(const DisplayMode& mode) override;
  bool SetDisplayRoi(const Geometry& roi) override;
  bool SetDisplayRotate(const DisplayRotation& rotate) override;
  bool GetDisplayRotate(DisplayRotation* rotate) override;
  bool SetDisplayVisible(bool is_visible) override;
  bool GetDisplay(DisplayType* type, Geometry* area) override;
  bool GetDisplayMode(DisplayMode* mode) override;
  bool SetVideoRoi(const CropArea& area) override;
  bool SetVideoStillMode(const StillMode& type) override;
  bool SetAdvancedPictureQualityType(const AdvPictureQualityType& type) override;
  bool SetAudioMute(bool is_mute) override;
  bool SetVolume(int volume) override;
  bool GetVolume(int* volume) override;
  bool SetAntiAcousticShock() override;
  bool GetVirtualRscId(const RscType type, int* virtual_id) override;
  bool SetMpegHMetadata(std::string metadata) override;
  bool GetMpegHMetadata(std::string& metadata) override;
  bool SetDrm(const drm::Property& property) override;
  void DrmLicenseAcquiredDone(TrackType type) override;
  void SetAppId(const std::string& app_id) override;
  void SetAppInfo(const PlayerAppInfo& app_info) override;

 private:
  friend class OwnedFakeTrackRenderer;
  // Records, runs the hook, waits at the gate; then the scripted result
  // (false when the wait was cut short).
  bool Enter(const std::string& name, const std::string& args = "");
  // Enter() and, if it passed, stores a value into the script under the lock.
  bool EnterAndStore(const std::string& name, const std::string& args,
                     const std::function<void(Script&)>& store);
  void MarkDestroyed();

  CallLog log_;
  CallGate gate_;
  RaisedThreads raised_;

  // mutex_ protects everything below. Never held while a hook, a listener,
  // the submit policy or the gate runs.
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;  // submissions and destruction
  Script script_;
  std::map<std::string, std::function<void()>> hooks_;
  EventListener* listener_ = nullptr;
  std::vector<std::pair<int, boost::any>> attributes_;
  std::map<int, std::vector<uint64_t>> submitted_pts_;
  std::map<int, size_t> submitted_eos_;
  size_t refused_ = 0;
  int owners_ = 0;  // owned objects alive (MakeOwned / MakeBackend)
  bool destroyed_ = false;
  std::shared_ptr<CallLog> mirror_;
};

}  // namespace testing
}  // namespace orvex

#endif  // TESTS_FAKES_FAKE_TRACK_RENDERER_H_
