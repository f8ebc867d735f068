/*
 * Stands in for a renderer: it logs calls, answers them from an editable Script and lets a test
 * hold them or send events back. The player owns an OwnedFakeTrackRenderer that forwards to a
 * shared fake, so the fake can still be inspected after the player lets go. Apart from
 * RateChangeCapable and SubmitPacket2, forwarded calls run through Enter, which logs, runs the
 * hook, passes the gate and looks up the scripted result. mutex_ guards the script, the listener
 * and the packet records, and is released before hooks, the gate, the submit policy or raised
 * events run.
 */
#include "fakes/fake_track_renderer.h"

#include "fakes/fake_format.h"

namespace orvex {
namespace testing {

using fake_format::Int;
using fake_format::Join;
using fake_format::Map;
using fake_format::Num;

// What the adapter owns: forwards to the shared fake and tells it when the
// player lets go.
class OwnedFakeTrackRenderer : public TrackRendererBackend {
 public:
  explicit OwnedFakeTrackRenderer(std::shared_ptr<FakeTrackRenderer> fake)
      : f_(std::move(fake)) {}
  // The body runs before f_ is released, so the fake is still alive while it is being marked.
  ~OwnedFakeTrackRenderer() override { f_->MarkDestroyed(); }

  bool RateChangeCapable() const override { return f_->RateChangeCapable(); }
  void RegisterListener(EventListener* l) override { f_->RegisterListener(l); }
  bool SetTrack(const std::vector<Track>& tracks) override { return f_->SetTrack(tracks); }
  void SetIniProperty(const std::map<std::string, bool>& p) override { f_->SetIniProperty(p); }
  void SetAttribute(const Attribute& attr, const boost::any& value) override {
    f_->SetAttribute(attr, value);
  }
  void GetAttribute(const Attribute& attr, boost::any* value) override {
    f_->GetAttribute(attr, value);
  }
  bool Prepare() override { return f_->Prepare(); }
  bool Start() override { return f_->Start(); }
  bool Stop() override { return f_->Stop(); }
  bool Pause() override { return f_->Pause(); }
  bool Resume() override { return f_->Resume(); }
  bool Seek(uint64_t t, double rate, bool mute) override { return f_->Seek(t, rate, mute); }
  bool SetPlaybackRate(double rate, bool mute) override {
    return f_->SetPlaybackRate(rate, mute);
  }
  bool GetPlayingTime(uint64_t* time_ms) override { return f_->GetPlayingTime(time_ms); }
  bool Activate(TrackType type, const Track& track) override {
    return f_->Activate(type, track);
  }
  bool Deactivate(TrackType type) override { return f_->Deactivate(type); }
  bool Flush(TrackType type) override { return f_->Flush(type); }
  bool SubmitPacket2(const DecoderInputBuffer::Ptr& data, SubmitStatus* status) override {
    return f_->SubmitPacket2(data, status);
  }
  int GetState() override { return f_->GetState(); }
  void SetVideoParDar(uint64_t t, uint32_t pn, uint32_t pd, uint32_t dn, uint32_t dd,
                      int reset) override {
    f_->SetVideoParDar(t, pn, pd, dn, dd, reset);
  }
  bool SetDisplay(const DisplayType& type, uint32_t id, int x, int y, int w, int h) override {
    return f_->SetDisplay(type, id, x, y, w, h);
  }
  bool SetDisplay(const DisplayType& type, void* window) override {
    return f_->SetDisplay(type, window);
  }
  bool SetDisplayMode(const DisplayMode& mode) override { return f_->SetDisplayMode(mode); }
  bool SetDisplayRoi(const Geometry& roi) override { return f_->SetDisplayRoi(roi); }
  bool SetDisplayRotate(const DisplayRotation& r) override { return f_->SetDisplayRotate(r); }
  bool GetDisplayRotate(DisplayRotation* r) override { return f_->GetDisplayRotate(r); }
  bool SetDisplayVisible(bool v) override { return f_->SetDisplayVisible(v); }
  bool GetDisplay(DisplayType* type, Geometry* area) override {
    return f_->GetDisplay(type, area);
  }
  bool GetDisplayMode(DisplayMode* mode) override { return f_->GetDisplayMode(mode); }
  bool SetVideoRoi(const CropArea& area) override { return f_->SetVideoRoi(area); }
  bool SetVideoStillMode(const StillMode& type) override { return f_->SetVideoStillMode(type); }
  bool SetAdvancedPictureQualityType(const AdvPictureQualityType& type) override {
    return f_->SetAdvancedPictureQualityType(type);
  }
  bool SetAudioMute(bool mute) override { return f_->SetAudioMute(mute); }
  bool SetVolume(int volume) override { return f_->SetVolume(volume); }
  bool GetVolume(int* volume) override { return f_->GetVolume(volume); }
  bool SetAntiAcousticShock() override { return f_->SetAntiAcousticShock(); }
  bool GetVirtualRscId(const RscType type, int* id) override {
    return f_->GetVirtualRscId(type, id);
  }
  bool SetMpegHMetadata(std::string m) override { return f_->SetMpegHMetadata(std::move(m)); }
  bool GetMpegHMetadata(std::string& m) override { return f_->GetMpegHMetadata(m); }
  bool SetDrm(const drm::Property& property) override { return f_->SetDrm(property); }
  void DrmLicenseAcquiredDone(TrackType type) override { f_->DrmLicenseAcquiredDone(type); }
  void SetAppId(const std::string& app_id) override { f_->SetAppId(app_id); }
  void SetAppInfo(const PlayerAppInfo& info) override { f_->SetAppInfo(info); }

 private:
  std::shared_ptr<FakeTrackRenderer> f_;
};

FakeTrackRenderer::FakeTrackRenderer() = default;
// Raised work may still use this object, so it is joined before the members go.
FakeTrackRenderer::~FakeTrackRenderer() { raised_.JoinAll(); }

// Counts one more owner and clears destroyed_, so a fake whose last backend has gone can be handed
// out again. The fake must not be null. With two backends owners_ is 2, and deleting one leaves
// destroyed() false.
std::unique_ptr<TrackRendererBackend> FakeTrackRenderer::MakeBackend(
    std::shared_ptr<FakeTrackRenderer> fake) {
  {
    // The inner block releases the fake's mutex before the pointer to that fake is moved away.
    std::lock_guard<std::mutex> lock(fake->mutex_);
    ++fake->owners_;
    fake->destroyed_ = false;
  }
  return std::make_unique<OwnedFakeTrackRenderer>(std::move(fake));
}

TrackRendererAdapter::Ptr FakeTrackRenderer::MakeAdapter(std::shared_ptr<FakeTrackRenderer> fake) {
  return std::make_unique<TrackRendererAdapter>(MakeBackend(std::move(fake)));
}

// The edit runs with mutex_ held, which makes a group of changes appear at once to other threads.
// It must touch only the Script it is given: calling a method of this fake that locks, such as
// GetScript, would deadlock.
void FakeTrackRenderer::Configure(const std::function<void(Script&)>& edit) {
  std::lock_guard<std::mutex> lock(mutex_);
  edit(script_);
}

FakeTrackRenderer::Script FakeTrackRenderer::GetScript() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return script_;
}

// One hook is kept per name, so a second call replaces the first, and an empty function turns the
// hook off. Names are those passed to Enter, such as "Seek" or "Destroy".
void FakeTrackRenderer::OnCall(const std::string& name, std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  hooks_[name] = std::move(hook);
}

TrackRendererBackend::EventListener* FakeTrackRenderer::listener() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return listener_;
}

// Returns false and runs nothing when no listener is registered. The target is picked now, so a
// listener registered later does not get this event. The lock is already free when the event runs,
// so the listener may call back into the renderer.
bool FakeTrackRenderer::Raise(std::function<void(EventListener&)> event) {
  EventListener* target = listener();
  if (!target) return false;
  raised_.Run([target, event = std::move(event)] { event(*target); });
  return true;
}

void FakeTrackRenderer::RaiseOnThread(std::function<void()> fn) { raised_.Run(std::move(fn)); }
void FakeTrackRenderer::JoinRaised() { raised_.JoinAll(); }

// Gives one entry per SetAttribute call in call order, so setting the same attribute twice shows
// both values.
std::vector<std::pair<int, std::string>> FakeTrackRenderer::Attributes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::pair<int, std::string>> out;
  for (const auto& a : attributes_) out.emplace_back(a.first, fake_format::Any(a.second));
  return out;
}

std::vector<std::pair<int, boost::any>> FakeTrackRenderer::AttributeValues() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return attributes_;
}

// Looks up with find because operator[] would insert an entry and cannot be used on a const map.
// End-of-stream packets are counted apart and are not included here.
size_t FakeTrackRenderer::SubmittedCount(TrackType type) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = submitted_pts_.find(type);
  return it == submitted_pts_.end() ? 0 : it->second.size();
}

std::vector<uint64_t> FakeTrackRenderer::SubmittedPts(TrackType type) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = submitted_pts_.find(type);
  return it == submitted_pts_.end() ? std::vector<uint64_t>() : it->second;
}

size_t FakeTrackRenderer::SubmittedEos(TrackType type) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = submitted_eos_.find(type);
  return it == submitted_eos_.end() ? 0 : it->second;
}

// Counts packets turned down by the submit policy. A null packet is rejected earlier and does not
// add to it.
size_t FakeTrackRenderer::RefusedCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return refused_;
}

bool FakeTrackRenderer::WaitForSubmitted(TrackType type, size_t count,
                                         CallLog::Timeout timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // A type has no entry until its first packet is accepted, so even a count of 0 waits for that
  // packet.
  return changed_.wait_for(lock, timeout, [&] {
    auto it = submitted_pts_.find(type);
    return it != submitted_pts_.end() && it->second.size() >= count;
  });
}

bool FakeTrackRenderer::WaitForEos(TrackType type, CallLog::Timeout timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    auto it = submitted_eos_.find(type);
    return it != submitted_eos_.end() && it->second > 0;
  });
}

bool FakeTrackRenderer::destroyed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return destroyed_;
}

bool FakeTrackRenderer::WaitForDestroyed(CallLog::Timeout timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return destroyed_; });
}

void FakeTrackRenderer::MirrorTo(std::shared_ptr<CallLog> log) {
  std::lock_guard<std::mutex> lock(mutex_);
  mirror_ = std::move(log);
}

// Runs once for each backend that is deleted, so a fake with two owners logs "Destroy" twice. Only
// the last one sets destroyed_ and drops the listener.
void FakeTrackRenderer::MarkDestroyed() {
  // Logging comes first, so a hook or a gate on "Destroy" acts while the listener is still
  // registered.
  Enter("Destroy");
  // No event reaches the player's listener once its renderer is gone.
  raised_.JoinAll();
  {
    // The lock is taken only after the join, because a raised event may itself need mutex_ to
    // finish.
    std::lock_guard<std::mutex> lock(mutex_);
    // Shared by several owned objects, the fake is gone with the last one.
    if (owners_ > 0 && --owners_ == 0) {
      // Going from 2 owners to 1 skips this block, so the remaining backend keeps receiving
      // events.
      destroyed_ = true;
      listener_ = nullptr;
    }
  }
  changed_.notify_all();
}

// Common path of the logged calls. The result is false when the gate ends the call in any way
// other than passed or released; otherwise it is the scripted result for the name. Callers must
// not hold mutex_, which is locked here twice.
bool FakeTrackRenderer::Enter(const std::string& name, const std::string& args) {
  std::function<void()> hook;
  std::shared_ptr<CallLog> mirror;
  {
    // The hook and the mirror are copied out so that they run unlocked. A hook can then call
    // Configure or Raise on this fake, or replace itself, without deadlocking.
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = hooks_.find(name);
    if (it != hooks_.end()) hook = it->second;
    mirror = mirror_;
  }
  // The call is logged before the hook and the gate, so a test can wait for "Prepare" to appear in
  // the log while that call is still held. The fake's own log has the bare name and the mirror has
  // "renderer.Prepare".
  log_.Record(name, args);
  if (mirror) mirror->Record("renderer." + name, args);
  if (hook) hook();
  const CallGate::Outcome outcome = gate_.Pass(name);
  if (outcome != CallGate::Outcome::kPassed && outcome != CallGate::Outcome::kReleased) {
    return false;
  }
  // Results are read after the gate, so a test can hold a call, change its result through
  // Configure and then let it go.
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = script_.results.find(name);
  // A name without an entry succeeds. Setting results["Seek"] to false makes Seek fail and leaves
  // other calls alone.
  return it == script_.results.end() || it->second;
}

// Changes the script only when the call succeeds, so after a refused setter the matching getter
// still reports the old value. The store function runs with mutex_ held and must not call locking
// methods of this fake.
bool FakeTrackRenderer::EnterAndStore(const std::string& name, const std::string& args,
                                      const std::function<void(Script&)>& store) {
  if (!Enter(name, args)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  store(script_);
  return true;
}

// Answers straight from the script and leaves no log entry, so hooks, gates and scripted results
// for this name have no effect.
bool FakeTrackRenderer::RateChangeCapable() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return script_.rate_change_capable;
}

// The listener is stored before the call is logged, so a test that sees "RegisterListener" in the
// log can raise an event at once. A scripted failure does not undo the registration, and null
// clears the listener.
void FakeTrackRenderer::RegisterListener(EventListener* listener) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    listener_ = listener;
  }
  Enter("RegisterListener");
}

// Writes each track as type:mimetype. Types 0 and 1 with "a/b" and "c/d" give "0:a/b,1:c/d", and
// an empty list gives empty text.
bool FakeTrackRenderer::SetTrack(const std::vector<Track>& tracks) {
  std::string args;
  for (const auto& t : tracks) {
    if (!args.empty()) args += ",";
    args += std::to_string(t.type) + ":" + t.mimetype;
  }
  return Enter("SetTrack", args);
}

void FakeTrackRenderer::SetIniProperty(const std::map<std::string, bool>& properties) {
  Enter("SetIniProperty", Map(properties));
}

// The value is kept before the call is logged, so a test woken by the log entry already finds it
// in Attributes. It is kept whatever result is scripted, as this call has none to return.
void FakeTrackRenderer::SetAttribute(const Attribute& attr, const boost::any& value) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    attributes_.emplace_back(static_cast<int>(attr), value);
  }
  Enter("SetAttribute", Join({Int(attr), fake_format::Any(value)}));
}

// The caller's value stays untouched when the call fails, the pointer is null or no answer is
// scripted for the attribute. Enter is evaluated first, so a call with a null pointer is still
// logged.
void FakeTrackRenderer::GetAttribute(const Attribute& attr, boost::any* value) {
  if (!Enter("GetAttribute", Int(attr)) || !value) return;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = script_.attribute_answers.find(static_cast<int>(attr));
  if (it != script_.attribute_answers.end()) *value = it->second;
}

bool FakeTrackRenderer::Prepare() { return Enter("Prepare"); }
bool FakeTrackRenderer::Start() { return Enter("Start"); }
bool FakeTrackRenderer::Stop() {
  // The result is settled before the interrupt, so interrupting the gate does not change what Stop
  // returns. While a test holds Stop itself at the gate, other held calls stay held too.
  const bool result = Enter("Stop");
  // A stop ends whatever the test holds inside another call.
  gate_.Interrupt();
  return result;
}
bool FakeTrackRenderer::Pause() { return Enter("Pause"); }
bool FakeTrackRenderer::Resume() { return Enter("Resume"); }
bool FakeTrackRenderer::Seek(uint64_t time_ms, double playback_rate, bool audio_mute) {
  // Seek(1500, 1.0, false) is logged as "1500,1,0": the rate goes through %g and the flag becomes
  // a digit.
  return Enter("Seek", Join({Int(time_ms), Num(playback_rate), Int(audio_mute)}));
}
bool FakeTrackRenderer::SetPlaybackRate(double playback_rate, bool audio_mute) {
  return Enter("SetPlaybackRate", Join({Num(playback_rate), Int(audio_mute)}));
}
// The time is whatever the script holds. It does not advance after Start, so a test moves it
// through Configure.
bool FakeTrackRenderer::GetPlayingTime(uint64_t* time_ms) {
  if (!Enter("GetPlayingTime")) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (time_ms) *time_ms = script_.playing_time_ms;
  return true;
}
bool FakeTrackRenderer::Activate(TrackType type, const Track& track) {
  return Enter("Activate", Join({Int(type), Int(track.index), track.mimetype}));
}
bool FakeTrackRenderer::Deactivate(TrackType type) { return Enter("Deactivate", Int(type)); }
bool FakeTrackRenderer::Flush(TrackType type) { return Enter("Flush", Int(type)); }

// Bypasses Enter, so packets do not appear in the call log and cannot be held by the gate or
// failed through results. The submit policy decides instead, and accepted packets are recorded by
// track type.
bool FakeTrackRenderer::SubmitPacket2(const DecoderInputBuffer::Ptr& data, SubmitStatus* status) {
  // A null packet is dropped before the policy runs, because the policy takes a reference and
  // needs a real packet.
  if (!data) {
    if (status) *status = SubmitStatus::kDrop;
    return false;
  }
  std::function<bool(const DecoderInputBuffer&)> policy;
  SubmitStatus refused_status;
  {
    // The policy is copied so that it runs unlocked and may ask the fake for its state, for
    // example to refuse packets once SubmittedCount reaches 3.
    std::lock_guard<std::mutex> lock(mutex_);
    policy = script_.submit_policy;
    refused_status = script_.refused_status;
  }
  const bool accept = policy ? policy(*data) : true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Exactly one record changes per packet. A packet refused once and accepted on a retry adds 1
    // to refused_ and one timestamp, while an end-of-stream packet adds no timestamp.
    if (!accept) {
      ++refused_;
    } else if (data->IsEos()) {
      ++submitted_eos_[data->GetType()];
    } else {
      submitted_pts_[data->GetType()].push_back(data->GetPtsMs());
    }
  }
  // Wakes both the packet and the end-of-stream waiters; each rechecks its own condition. Waiters
  // must be notified here because submissions do not touch the call log.
  changed_.notify_all();
  if (status) *status = accept ? SubmitStatus::kSuccess : refused_status;
  return accept;
}

// The result of Enter is ignored, so scripting a failure for "GetState" changes nothing. The state
// comes from the script alone and does not follow Start or Pause.
int FakeTrackRenderer::GetState() {
  Enter("GetState");
  std::lock_guard<std::mutex> lock(mutex_);
  return script_.state;
}

void FakeTrackRenderer::SetVideoParDar(uint64_t time_ms, uint32_t par_num, uint32_t par_den,
                                       uint32_t dar_num, uint32_t dar_den, int reset) {
  Enter("SetVideoParDar", Join({Int(time_ms), Int(par_num), Int(par_den), Int(dar_num),
                                Int(dar_den), Int(reset)}));
}

bool FakeTrackRenderer::SetDisplay(const DisplayType& type, uint32_t surface_id, int x, int y,
                                   int w, int h) {
  // Type and area are stored in one locked step, so GetDisplay cannot return a new type with an
  // old area.
  return EnterAndStore("SetDisplay",
                       Join({Int(type), Int(surface_id), Int(x), Int(y), Int(w), Int(h)}),
                       [&](Script& s) {
                         s.display_type = type;
                         s.display_area = Geometry{x, y, w, h};
                       });
}
// Shares the name "SetDisplay" with the surface overload, so hooks, gates and results cover both;
// two logged fields instead of six tell them apart. The stored area stays as it was.
bool FakeTrackRenderer::SetDisplay(const DisplayType& type, void* window) {
  // The log says only whether a window was given, because a pointer value would differ from run to
  // run.
  return EnterAndStore("SetDisplay", Join({Int(type), window ? "window" : "null"}),
                       [&](Script& s) { s.display_type = type; });
}
bool FakeTrackRenderer::SetDisplayMode(const DisplayMode& mode) {
  return EnterAndStore("SetDisplayMode", Int(mode), [&](Script& s) { s.display_mode = mode; });
}
// The region is only logged; it does not alter the area that GetDisplay reports.
bool FakeTrackRenderer::SetDisplayRoi(const Geometry& roi) {
  return Enter("SetDisplayRoi", Join({Int(roi.x), Int(roi.y), Int(roi.w), Int(roi.h)}));
}
bool FakeTrackRenderer::SetDisplayRotate(const DisplayRotation& rotate) {
  return EnterAndStore("SetDisplayRotate", Int(rotate),
                       [&](Script& s) { s.rotation = rotate; });
}
bool FakeTrackRenderer::GetDisplayRotate(DisplayRotation* rotate) {
  if (!Enter("GetDisplayRotate")) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (rotate) *rotate = script_.rotation;
  return true;
}
bool FakeTrackRenderer::SetDisplayVisible(bool is_visible) {
  return Enter("SetDisplayVisible", Int(is_visible));
}
// Either pointer may be null when the caller wants just one of the values. On failure neither is
// written.
bool FakeTrackRenderer::GetDisplay(DisplayType* type, Geometry* area) {
  if (!Enter("GetDisplay")) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (type) *type = script_.display_type;
  if (area) *area = script_.display_area;
  return true;
}
bool FakeTrackRenderer::GetDisplayMode(DisplayMode* mode) {
  if (!Enter("GetDisplayMode")) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (mode) *mode = script_.display_mode;
  return true;
}
bool FakeTrackRenderer::SetVideoRoi(const CropArea& area) {
  return Enter("SetVideoRoi",
               Join({Num(area.scale_x), Num(area.scale_y), Num(area.scale_w), Num(area.scale_h)}));
}
bool FakeTrackRenderer::SetVideoStillMode(const StillMode& type) {
  return Enter("SetVideoStillMode", Int(type));
}
bool FakeTrackRenderer::SetAdvancedPictureQualityType(const AdvPictureQualityType& type) {
  return Enter("SetAdvancedPictureQualityType", Int(type));
}
bool FakeTrackRenderer::SetAudioMute(bool is_mute) { return Enter("SetAudioMute", Int(is_mute)); }
// After SetVolume(30) succeeds, GetVolume reports 30. If the script refuses it, GetVolume keeps
// reporting the earlier volume.
bool FakeTrackRenderer::SetVolume(int volume) {
  return EnterAndStore("SetVolume", Int(volume), [&](Script& s) { s.volume = volume; });
}
bool FakeTrackRenderer::GetVolume(int* volume) {
  if (!Enter("GetVolume")) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (volume) *volume = script_.volume;
  return true;
}
bool FakeTrackRenderer::SetAntiAcousticShock() { return Enter("SetAntiAcousticShock"); }
bool FakeTrackRenderer::GetVirtualRscId(const RscType type, int* virtual_id) {
  if (!Enter("GetVirtualRscId", Int(type))) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (virtual_id) *virtual_id = script_.virtual_rsc_id;
  return true;
}
bool FakeTrackRenderer::SetMpegHMetadata(std::string metadata) {
  // The text is logged as it is, without escaping. Capturing the parameter by reference works
  // because the lambda runs before this method returns.
  return EnterAndStore("SetMpegHMetadata", metadata,
                       [&](Script& s) { s.mpegh_metadata = metadata; });
}
// The caller's string is overwritten only on success, with the text last stored or scripted.
bool FakeTrackRenderer::GetMpegHMetadata(std::string& metadata) {
  if (!Enter("GetMpegHMetadata")) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  metadata = script_.mpegh_metadata;
  return true;
}
// Only the type reaches the log, so tests cannot check the other fields of the property there.
bool FakeTrackRenderer::SetDrm(const drm::Property& property) {
  return Enter("SetDrm", Int(property.type));
}
void FakeTrackRenderer::DrmLicenseAcquiredDone(TrackType type) {
  Enter("DrmLicenseAcquiredDone", Int(type));
}
void FakeTrackRenderer::SetAppId(const std::string& app_id) { Enter("SetAppId", app_id); }
void FakeTrackRenderer::SetAppInfo(const PlayerAppInfo& app_info) {
  Enter("SetAppInfo", Join({app_info.id, app_info.version, app_info.type}));
}

}  // namespace testing
}  // namespace orvex
