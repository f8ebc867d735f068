/*
 * Answers the track source interface from a test's script. Each operation goes through Enter(),
 * which logs the call, runs the hook and waits at the gate; operations with an answer then take it
 * from script_. The object handed to the player is a thin forwarder that shares ownership of the
 * fake, and its destructor ends in MarkDestroyed(). mutex_ guards the script, hooks, listeners and
 * owner count, and is held for short reads and writes, so hooks, listeners and blocked calls can
 * use the fake from other threads. MakeOwned() must create the forwarder, because that is where
 * the owner is counted.
 */
#include "fakes/fake_track_source.h"

#include <utility>

#include "fakes/fake_format.h"

namespace orvex {
namespace testing {

using fake_format::Int;
using fake_format::Join;
using fake_format::Map;
using fake_format::Num;

// What the player owns: forwards to the shared fake and tells it when the
// player lets go.
class OwnedFakeTrackSource : public TrackSource {
 public:
  // Does not count itself as an owner; MakeOwned() has already done that by the time this runs.
  explicit OwnedFakeTrackSource(std::shared_ptr<FakeTrackSource> fake) : f_(std::move(fake)) {}
  // f_ is released after this body, so the fake stays alive through the whole of MarkDestroyed(),
  // even when the test has dropped its own pointer.
  ~OwnedFakeTrackSource() override { f_->MarkDestroyed(); }

  bool AddSource(const SourceType& type, const std::string& uri, const PropertyMap& properties,
                 uint64_t start_time_ms) override {
    return f_->AddSource(type, uri, properties, start_time_ms);
  }
  bool AddSource(const std::string& uri, SourceType type, ContentFormat format,
                 const PropertyMap& properties) override {
    return f_->AddSource(uri, type, format, properties);
  }
  void DeleteSource() override { f_->DeleteSource(); }
  void StopSource() override { f_->StopSource(); }
  void SetIniProperty(const std::map<std::string, bool>& p) override { f_->SetIniProperty(p); }
  bool Prepare() override { return f_->Prepare(); }
  bool Start() override { return f_->Start(); }
  void Stop() override { f_->Stop(); }
  bool Pause() override { return f_->Pause(); }
  bool Resume() override { return f_->Resume(); }
  bool Seek(uint64_t time_ms, double rate) override { return f_->Seek(time_ms, rate); }
  void SetStopPosition(uint64_t time_ms) override { f_->SetStopPosition(time_ms); }
  bool SelectTrack(TrackType type, int index, uint64_t time_ms) override {
    return f_->SelectTrack(type, index, time_ms);
  }
  void Flush(TrackType type) override { f_->Flush(type); }
  std::vector<Track> GetTrackInfo() override { return f_->GetTrackInfo(); }
  std::vector<_CaptionTracks> GetCaptionTrackInfo() override {
    return f_->GetCaptionTrackInfo();
  }
  void SetBufferConfig(const std::map<std::string, int>& c) override { f_->SetBufferConfig(c); }
  void SetPreferredLanguage(
      const std::map<TrackType, std::vector<std::string>>& languages) override {
    f_->SetPreferredLanguage(languages);
  }
  void SetDrm(const drm::Property& property) override { f_->SetDrm(property); }
  bool GetDuration(int64_t* duration_ms) override { return f_->GetDuration(duration_ms); }
  void RegisterBufferListener(DecoderInputBufferListener* l) override {
    f_->RegisterBufferListener(l);
  }
  void RegisterListener(EventListener* l) override { f_->RegisterListener(l); }
  std::string GetStreamingProperty(const std::string& key) override {
    return f_->GetStreamingProperty(key);
  }
  void SetStreamingProperty(const std::string& key, const std::string& value) override {
    f_->SetStreamingProperty(key, value);
  }
  bool GetDashStreamInfo(std::string& info) override { return f_->GetDashStreamInfo(info); }
  void SetNetworkSpeed(const std::string& value) override { f_->SetNetworkSpeed(value); }
  ErrorType SetPlaybackRate(double rate) override { return f_->SetPlaybackRate(rate); }
  SourceType GetSourceType() override { return f_->GetSourceType(); }
  void SetResumeBufferingConfig() override { f_->SetResumeBufferingConfig(); }
  void SetSeekStartBufferingConfig() override { f_->SetSeekStartBufferingConfig(); }
  bool IsSeamlessSelectable(TrackType type, int active_index) override {
    return f_->IsSeamlessSelectable(type, active_index);
  }
  bool GetLiveStatus() override { return f_->GetLiveStatus(); }
  bool IsLowLatency() override { return f_->IsLowLatency(); }
  bool IsValidSeekPosition(uint64_t time_ms) override {
    return f_->IsValidSeekPosition(time_ms);
  }
  void UpdatePlayingTime(uint64_t time_ms) override { f_->UpdatePlayingTime(time_ms); }
  unsigned int GetRendererHintA() override { return f_->GetRendererHintA(); }
  unsigned int GetRendererHintB() override { return f_->GetRendererHintB(); }
  bool SetMaxBandwidth(int bandwidth) override { return f_->SetMaxBandwidth(bandwidth); }
  bool GetMaxBandwidth(int& bandwidth) override { return f_->GetMaxBandwidth(bandwidth); }
  void SetCurrentLatency(int64_t latency_ms) override { f_->SetCurrentLatency(latency_ms); }
  void SetCatchUpRate(double rate) override { f_->SetCatchUpRate(rate); }
  int GetTrickPlayMode() override { return f_->GetTrickPlayMode(); }
  bool NeedPlayingTimeConversion() override { return f_->NeedPlayingTimeConversion(); }
  bool ConvertPlayingTime(uint64_t time_ms, uint64_t* converted_ms) override {
    return f_->ConvertPlayingTime(time_ms, converted_ms);
  }
  void GetServerTime(uint64_t* server_time, uint64_t* start_time) override {
    f_->GetServerTime(server_time, start_time);
  }
  void GetMqHealth(uint64_t* buffered_ns) override { f_->GetMqHealth(buffered_ns); }
  void UpdateAttributes(PropertyMap properties) override {
    // The map arrived by value, so it is moved on rather than copied a second time.
    f_->UpdateAttributes(std::move(properties));
  }
  int GetAvailableBitstreamCount() override { return f_->GetAvailableBitstreamCount(); }
  void SetAppId(const std::string& app_id) override { f_->SetAppId(app_id); }
  bool IsResolutionCapable() override { return f_->IsResolutionCapable(); }

 private:
  std::shared_ptr<FakeTrackSource> f_;
};

FakeTrackSource::FakeTrackSource() = default;
// Joins here, while the log, gate and mutex still exist, because a raised thread may still be
// using them; members are destroyed after this body.
FakeTrackSource::~FakeTrackSource() { raised_.JoinAll(); }

TrackSource::Ptr FakeTrackSource::MakeOwned(std::shared_ptr<FakeTrackSource> fake) {
  {
    // The owner is counted before the forwarder exists, so its destructor finds its own share in
    // owners_. With two calls the count is 2: the first forwarder to go leaves 1 and the fake
    // alive, the second leaves 0 and marks it destroyed.
    std::lock_guard<std::mutex> lock(fake->mutex_);
    ++fake->owners_;
    fake->destroyed_ = false;
  }
  return std::make_unique<OwnedFakeTrackSource>(std::move(fake));
}

void FakeTrackSource::Configure(const std::function<void(Script&)>& edit) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The edit runs with mutex_ held, so calls see either none or all of its changes. It must not
  // call back into methods of the fake that lock, such as GetScript() or listener(): the mutex is
  // not recursive.
  edit(script_);
}

FakeTrackSource::Script FakeTrackSource::GetScript() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns a copy, so later Configure() calls or setters do not show up in it.
  return script_;
}

void FakeTrackSource::OnCall(const std::string& name, std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Replaces an earlier hook of the same name. An empty function switches the hook off, since
  // Enter() tests it before calling.
  hooks_[name] = std::move(hook);
}

TrackSource::EventListener* FakeTrackSource::listener() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The lock covers reading the pointer, not its use: the listener must stay alive for as long as
  // the caller works with it.
  return listener_;
}

DecoderInputBufferListener* FakeTrackSource::buffer_listener() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return buffer_listener_;
}

bool FakeTrackSource::Raise(std::function<void(EventListener&)> event) {
  // The listener is read once, on the calling thread. The new thread uses that pointer even if
  // another listener is registered meanwhile, which is why MarkDestroyed() joins before it clears
  // listener_.
  EventListener* target = listener();
  if (!target) return false;
  raised_.Run([target, event = std::move(event)] { event(*target); });
  return true;
}

// Unlike Raise(), this needs no registered listener.
void FakeTrackSource::RaiseOnThread(std::function<void()> fn) { raised_.Run(std::move(fn)); }

void FakeTrackSource::JoinRaised() { raised_.JoinAll(); }

bool FakeTrackSource::Deliver(DecoderInputBuffer::Ptr buffer) {
  DecoderInputBufferListener* target = buffer_listener();
  if (!target) return false;
  // Called with mutex_ free, so OnRecv may call back into the fake. Without a listener the buffer
  // is not passed on, and this method's reference to it ends on return.
  target->OnRecv(std::move(buffer));
  return true;
}

bool FakeTrackSource::destroyed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return destroyed_;
}

bool FakeTrackSource::WaitForDestroyed(CallLog::Timeout timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate handles spurious wakeups and a fake that is already destroyed, which returns at
  // once. On timeout the result is the value of destroyed_ at that moment.
  return destroyed_cv_.wait_for(lock, timeout, [&] { return destroyed_; });
}

void FakeTrackSource::MirrorTo(std::shared_ptr<CallLog> log) {
  std::lock_guard<std::mutex> lock(mutex_);
  mirror_ = std::move(log);
}

void FakeTrackSource::MarkDestroyed() {
  // Goes through Enter() like an operation, so a hook or a gate block on "Destroy" holds up the
  // owner's destructor. The result is ignored: teardown continues even if the wait was cut short.
  // Since the record comes first, a test woken by WaitForDestroyed() already finds "Destroy" in
  // the log.
  Enter("Destroy");
  // A real source stops its threads before it goes: nothing reaches the
  // player's listeners after this.
  raised_.JoinAll();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Shared by several owned objects, the fake is gone with the last one.
    if (owners_ > 0 && --owners_ == 0) {
      destroyed_ = true;
      listener_ = nullptr;
      buffer_listener_ = nullptr;
    }
  }
  // Also sent when other owners remain; waiters then recheck destroyed_ and go on waiting.
  destroyed_cv_.notify_all();
}

bool FakeTrackSource::Enter(const std::string& name, const std::string& args) {
  // Hook and mirror are copied under the lock and used after it is released. The hook can
  // therefore call the fake, or replace itself through OnCall(), without deadlock.
  std::function<void()> hook;
  std::shared_ptr<CallLog> mirror;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = hooks_.find(name);
    if (it != hooks_.end()) hook = it->second;
    mirror = mirror_;
  }
  // Recording comes before the hook and the gate, so a test can wait for the log entry and know
  // the call has been entered, even while it is still blocked.
  log_.Record(name, args);
  if (mirror) mirror->Record("source." + name, args);
  if (hook) hook();
  const CallGate::Outcome outcome = gate_.Pass(name);
  // Both going straight through and being released by the test count as success; any other outcome
  // makes the operation fail.
  return outcome == CallGate::Outcome::kPassed || outcome == CallGate::Outcome::kReleased;
}

bool FakeTrackSource::AddSource(const SourceType& type, const std::string& uri,
                                const PropertyMap& properties, uint64_t start_time_ms) {
  // A cut-short wait fails the call whatever the script says; the script is read after the gate,
  // so a change made while the call was blocked still counts.
  if (!Enter("AddSource", Join({uri, Int(type), Map(properties), Int(start_time_ms)})))
    return false;
  return Read(&Script::add_source_result);
}

bool FakeTrackSource::AddSource(const std::string& uri, SourceType type, ContentFormat format,
                                const PropertyMap& properties) {
  // The separate name also keys hooks and the gate: blocking "AddSource" does not hold this
  // overload. Both overloads share add_source_result.
  if (!Enter("AddSource2", Join({uri, Int(type), Int(format), Map(properties)}))) return false;
  return Read(&Script::add_source_result);
}

// The stopping operations cut short whatever the test holds at the gate.
void FakeTrackSource::DeleteSource() {
  // The call is recorded before the interrupt, so the log shows "DeleteSource" ahead of whatever
  // the interrupted thread does next. If this call is itself blocked at the gate, the interrupt
  // waits until it gets through. StopSource() and Stop() keep the same order.
  Enter("DeleteSource");
  gate_.Interrupt();
}
void FakeTrackSource::StopSource() {
  Enter("StopSource");
  gate_.Interrupt();
}
void FakeTrackSource::Stop() {
  Enter("Stop");
  gate_.Interrupt();
}

void FakeTrackSource::SetIniProperty(const std::map<std::string, bool>& properties) {
  Enter("SetIniProperty", Map(properties));
}
// The && keeps the scripted result from turning an interrupted call into a success; Start, Pause,
// Resume, Seek and SelectTrack work the same way.
bool FakeTrackSource::Prepare() { return Enter("Prepare") && Read(&Script::prepare_result); }
bool FakeTrackSource::Start() { return Enter("Start") && Read(&Script::start_result); }
bool FakeTrackSource::Pause() { return Enter("Pause") && Read(&Script::pause_result); }
bool FakeTrackSource::Resume() { return Enter("Resume") && Read(&Script::resume_result); }
bool FakeTrackSource::Seek(uint64_t time_ms, double rate) {
  // Seek(5000, 0.5) is recorded as "5000,0.5".
  return Enter("Seek", Join({Int(time_ms), Num(rate)})) && Read(&Script::seek_result);
}
void FakeTrackSource::SetStopPosition(uint64_t time_ms) {
  Enter("SetStopPosition", Int(time_ms));
}
bool FakeTrackSource::SelectTrack(TrackType type, int index, uint64_t time_ms) {
  return Enter("SelectTrack", Join({Int(type), Int(index), Int(time_ms)})) &&
         Read(&Script::select_track_result);
}
void FakeTrackSource::Flush(TrackType type) { Enter("Flush", Int(type)); }
// The result has no way to signal failure, so the outcome of Enter() is ignored and the scripted
// tracks are returned even after an interrupted wait. Other plain getters below do the same.
std::vector<Track> FakeTrackSource::GetTrackInfo() {
  Enter("GetTrackInfo");
  return Read(&Script::tracks);
}
std::vector<_CaptionTracks> FakeTrackSource::GetCaptionTrackInfo() {
  Enter("GetCaptionTrackInfo");
  return Read(&Script::caption_tracks);
}
void FakeTrackSource::SetBufferConfig(const std::map<std::string, int>& config) {
  Enter("SetBufferConfig", Map(config));
}
void FakeTrackSource::SetPreferredLanguage(
    const std::map<TrackType, std::vector<std::string>>& languages) {
  Enter("SetPreferredLanguage", Map(languages));
}
void FakeTrackSource::SetDrm(const drm::Property& property) {
  // The log gets the property's type and none of its other fields.
  Enter("SetDrm", Int(property.type));
}
bool FakeTrackSource::GetDuration(int64_t* duration_ms) {
  if (!Enter("GetDuration")) return false;
  // One lock spans the result flag and the value, so Configure() cannot change one between the two
  // reads. On failure *duration_ms is left untouched; a null pointer just skips the write.
  std::lock_guard<std::mutex> lock(mutex_);
  if (!script_.duration_result) return false;
  if (duration_ms) *duration_ms = script_.duration_ms;
  return true;
}
void FakeTrackSource::RegisterBufferListener(DecoderInputBufferListener* listener) {
  {
    // Stored before Enter(), so a hook on this call, or a test woken by its log entry, already
    // sees the new listener. RegisterListener() follows the same order.
    std::lock_guard<std::mutex> lock(mutex_);
    buffer_listener_ = listener;
  }
  Enter("RegisterBufferListener");
}
void FakeTrackSource::RegisterListener(EventListener* listener) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    listener_ = listener;
  }
  Enter("RegisterListener");
}
std::string FakeTrackSource::GetStreamingProperty(const std::string& key) {
  Enter("GetStreamingProperty", key);
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = script_.streaming_properties.find(key);
  // An unknown key yields an empty string, the same as a key stored with an empty value. Using
  // find() keeps a query from adding entries to the script.
  return it == script_.streaming_properties.end() ? std::string() : it->second;
}
void FakeTrackSource::SetStreamingProperty(const std::string& key, const std::string& value) {
  {
    // Written before the call is recorded, so whoever sees the log entry can already read the
    // value back. The write stands even if the wait at the gate is interrupted.
    std::lock_guard<std::mutex> lock(mutex_);
    script_.streaming_properties[key] = value;
  }
  Enter("SetStreamingProperty", Join({key, value}));
}
bool FakeTrackSource::GetDashStreamInfo(std::string& info) {
  if (!Enter("GetDashStreamInfo")) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  // On failure info keeps the caller's previous content.
  if (!script_.dash_stream_info_result) return false;
  info = script_.dash_stream_info;
  return true;
}
void FakeTrackSource::SetNetworkSpeed(const std::string& value) {
  Enter("SetNetworkSpeed", value);
}
ErrorType FakeTrackSource::SetPlaybackRate(double rate) {
  // An error code stands in here for the false that bool operations return when interrupted.
  if (!Enter("SetPlaybackRate", Num(rate))) return ErrorType::kInvalidOperation;
  return Read(&Script::set_playback_rate_result);
}
SourceType FakeTrackSource::GetSourceType() {
  Enter("GetSourceType");
  return Read(&Script::source_type);
}
void FakeTrackSource::SetResumeBufferingConfig() { Enter("SetResumeBufferingConfig"); }
void FakeTrackSource::SetSeekStartBufferingConfig() { Enter("SetSeekStartBufferingConfig"); }
bool FakeTrackSource::IsSeamlessSelectable(TrackType type, int active_index) {
  return Enter("IsSeamlessSelectable", Join({Int(type), Int(active_index)})) &&
         Read(&Script::seamless_selectable);
}
bool FakeTrackSource::GetLiveStatus() {
  Enter("GetLiveStatus");
  return Read(&Script::live);
}
bool FakeTrackSource::IsLowLatency() {
  Enter("IsLowLatency");
  return Read(&Script::low_latency);
}
bool FakeTrackSource::IsValidSeekPosition(uint64_t time_ms) {
  Enter("IsValidSeekPosition", Int(time_ms));
  return Read(&Script::valid_seek_position);
}
void FakeTrackSource::UpdatePlayingTime(uint64_t time_ms) {
  Enter("UpdatePlayingTime", Int(time_ms));
}
unsigned int FakeTrackSource::GetRendererHintA() {
  Enter("GetRendererHintA");
  return Read(&Script::renderer_hint_a);
}
unsigned int FakeTrackSource::GetRendererHintB() {
  Enter("GetRendererHintB");
  return Read(&Script::renderer_hint_b);
}
bool FakeTrackSource::SetMaxBandwidth(int bandwidth) {
  // The value is stored only after the gate and the scripted result both allow it. With
  // max_bandwidth at 0, an accepted 3000 is what GetMaxBandwidth() then reports; a refused 5000
  // afterwards leaves 3000 in place.
  if (!Enter("SetMaxBandwidth", Int(bandwidth))) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!script_.set_max_bandwidth_result) return false;
  script_.max_bandwidth = bandwidth;
  return true;
}
bool FakeTrackSource::GetMaxBandwidth(int& bandwidth) {
  if (!Enter("GetMaxBandwidth")) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!script_.get_max_bandwidth_result) return false;
  bandwidth = script_.max_bandwidth;
  return true;
}
void FakeTrackSource::SetCurrentLatency(int64_t latency_ms) {
  Enter("SetCurrentLatency", Int(latency_ms));
}
void FakeTrackSource::SetCatchUpRate(double rate) { Enter("SetCatchUpRate", Num(rate)); }
int FakeTrackSource::GetTrickPlayMode() {
  Enter("GetTrickPlayMode");
  return Read(&Script::trick_play_mode);
}
bool FakeTrackSource::NeedPlayingTimeConversion() {
  Enter("NeedPlayingTimeConversion");
  return Read(&Script::need_playing_time_conversion);
}
bool FakeTrackSource::ConvertPlayingTime(uint64_t time_ms, uint64_t* converted_ms) {
  if (!Enter("ConvertPlayingTime", Int(time_ms))) return false;
  // The function is copied out and run without the lock, so it may use the fake. It receives
  // converted_ms as passed, null included, and must deal with that itself.
  auto convert = Read(&Script::convert_playing_time);
  if (convert) return convert(time_ms, converted_ms);
  if (converted_ms) *converted_ms = time_ms;
  return true;
}
void FakeTrackSource::GetServerTime(uint64_t* server_time, uint64_t* start_time) {
  Enter("GetServerTime");
  // Both times are read under one lock, so they belong to the same state of the script. Either
  // pointer may be null when the caller wants just one of them.
  std::lock_guard<std::mutex> lock(mutex_);
  if (server_time) *server_time = script_.server_time;
  if (start_time) *start_time = script_.start_time;
}
void FakeTrackSource::GetMqHealth(uint64_t* buffered_ns) {
  Enter("GetMqHealth");
  std::lock_guard<std::mutex> lock(mutex_);
  if (buffered_ns) *buffered_ns = script_.mq_health_ns;
}
void FakeTrackSource::UpdateAttributes(PropertyMap properties) {
  Enter("UpdateAttributes", Map(properties));
}
int FakeTrackSource::GetAvailableBitstreamCount() {
  Enter("GetAvailableBitstreamCount");
  return Read(&Script::bitstream_count);
}
void FakeTrackSource::SetAppId(const std::string& app_id) { Enter("SetAppId", app_id); }
bool FakeTrackSource::IsResolutionCapable() {
  Enter("IsResolutionCapable");
  return Read(&Script::resolution_capable);
}

}  // namespace testing
}  // namespace orvex
