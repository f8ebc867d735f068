/*
 * Gives callers one renderer object that passes each operation on to a backend chosen at creation.
 * Create() takes the backend from the factory a test has installed, if there is one, and otherwise
 * from the default creator; the adapter then owns it through backend_. The factory is shared by
 * all threads and guarded by a mutex. The forwarding methods take no lock and check no arguments,
 * so the backend's own rules on threads, call order and values apply directly to the caller.
 */
#include "orvexcore/trackrenderer_adapter.h"

#include <mutex>
#include <utility>

#include "default_renderer_backend.h"
#include "orvexcore/trackrenderer_testing.h"

namespace orvex {

namespace {

// Protects g_factory: tests install it while players on other threads may be
// creating renderers.
std::mutex& FactoryMutex() {
  // A function-local static is constructed once, on first use, even when several threads arrive
  // together.
  static std::mutex mutex;
  return mutex;
}
testing::TrackRendererFactory g_factory;  // protected by FactoryMutex()

// Runs a copy of the factory, so a scope that ends on another thread meanwhile cannot destroy the
// callable in mid-call. The copy may therefore still be running after that scope is gone, and
// whatever it captures has to outlive any Create() in progress.
std::unique_ptr<TrackRendererBackend> MakeBackend() {
  testing::TrackRendererFactory factory;
  {
    std::lock_guard<std::mutex> lock(FactoryMutex());
    factory = g_factory;
  }
  // Built outside the lock: a factory may itself be slow or create threads.
  std::unique_ptr<TrackRendererBackend> backend;
  if (factory) backend = factory();
  // Reached both when no factory is installed and when the installed one returns null.
  if (!backend) backend = CreateDefaultTrackRendererBackend();
  return backend;
}

}  // namespace

namespace testing {

// Replaces whatever factory was installed before. The destructor clears the slot instead of
// putting the earlier one back, so scopes must not be nested: once an inner scope ends, the outer
// one has no effect either.
ScopedTrackRendererFactory::ScopedTrackRendererFactory(TrackRendererFactory factory) {
  std::lock_guard<std::mutex> lock(FactoryMutex());
  g_factory = std::move(factory);
}

// Adapters that already exist keep the backend they were given; only later Create() calls are
// affected.
ScopedTrackRendererFactory::~ScopedTrackRendererFactory() {
  std::lock_guard<std::mutex> lock(FactoryMutex());
  g_factory = nullptr;
}

}  // namespace testing

TrackRendererAdapter::Ptr TrackRendererAdapter::Create() {
  return Ptr(new TrackRendererAdapter(MakeBackend()));
}

// Members are initialised in the order the class declares them, so rate_change_capable must stay
// declared ahead of backend_: the move leaves `backend` null, and reading it afterwards would make
// the flag false for every backend. The capability is asked once, here, and a null argument gives
// false together with the default backend.
TrackRendererAdapter::TrackRendererAdapter(std::unique_ptr<TrackRendererBackend> backend)
    : rate_change_capable(backend ? backend->RateChangeCapable() : false),
      backend_(backend ? std::move(backend) : CreateDefaultTrackRendererBackend()) {}

// Defaulted in this file, where the backend type is complete, as the unique_ptr needs in order to
// delete it.
TrackRendererAdapter::~TrackRendererAdapter() = default;

// The raw pointer goes straight to the backend; the adapter neither keeps nor frees it.
void TrackRendererAdapter::RegisterListener(EventListener* listener) {
  backend_->RegisterListener(listener);
}
bool TrackRendererAdapter::SetTrack(const std::vector<Track>& tracks) {
  return backend_->SetTrack(tracks);
}
void TrackRendererAdapter::SetIniProperty(const std::map<std::string, bool>& properties) {
  backend_->SetIniProperty(properties);
}
void TrackRendererAdapter::SetAttribute(const Attribute& attr, const boost::any& value) {
  backend_->SetAttribute(attr, value);
}
void TrackRendererAdapter::GetAttribute(const Attribute& attr, boost::any* value) {
  backend_->GetAttribute(attr, value);
}

// The adapter tracks no playback state of its own, so a Start() without a Prepare() is forwarded
// like any other call and the backend decides the result.
bool TrackRendererAdapter::Prepare() { return backend_->Prepare(); }
bool TrackRendererAdapter::Start() { return backend_->Start(); }
bool TrackRendererAdapter::Stop() { return backend_->Stop(); }
bool TrackRendererAdapter::Pause() { return backend_->Pause(); }
bool TrackRendererAdapter::Resume() { return backend_->Resume(); }
// Same as the longer form with audio_mute false: Seek(5000, 1.0) reaches the backend as Seek(5000,
// 1.0, false).
bool TrackRendererAdapter::Seek(uint64_t time_ms, double playback_rate) {
  return backend_->Seek(time_ms, playback_rate, false);
}
bool TrackRendererAdapter::Seek(uint64_t time_ms, double playback_rate, bool audio_mute) {
  return backend_->Seek(time_ms, playback_rate, audio_mute);
}
// rate_change_capable is not tested here, so the call goes on even where the flag is false.
bool TrackRendererAdapter::SetPlaybackRate(double playback_rate, bool audio_mute) {
  return backend_->SetPlaybackRate(playback_rate, audio_mute);
}
bool TrackRendererAdapter::GetPlayingTime(uint64_t* time_ms) {
  return backend_->GetPlayingTime(time_ms);
}
bool TrackRendererAdapter::Activate(TrackType type, const Track& track) {
  return backend_->Activate(type, track);
}
bool TrackRendererAdapter::Deactivate(TrackType type) { return backend_->Deactivate(type); }
bool TrackRendererAdapter::Flush(TrackType type) { return backend_->Flush(type); }
bool TrackRendererAdapter::SubmitPacket2(const DecoderInputBuffer::Ptr& data,
                                         SubmitStatus* status) {
  return backend_->SubmitPacket2(data, status);
}
int TrackRendererAdapter::GetState() { return backend_->GetState(); }
void TrackRendererAdapter::SetVideoParDar(uint64_t time_ms, uint32_t par_num, uint32_t par_den,
                                          uint32_t dar_num, uint32_t dar_den, int reset) {
  backend_->SetVideoParDar(time_ms, par_num, par_den, dar_num, dar_den, reset);
}

bool TrackRendererAdapter::SetDisplay(const DisplayType& type, uint32_t surface_id, int x,
                                      int y, int w, int h) {
  return backend_->SetDisplay(type, surface_id, x, y, w, h);
}
bool TrackRendererAdapter::SetDisplay(const DisplayType& type, void* window) {
  return backend_->SetDisplay(type, window);
}
bool TrackRendererAdapter::SetDisplayMode(const DisplayMode& mode) {
  return backend_->SetDisplayMode(mode);
}
bool TrackRendererAdapter::SetDisplayRoi(const Geometry& roi) {
  return backend_->SetDisplayRoi(roi);
}
bool TrackRendererAdapter::SetDisplayRotate(const DisplayRotation& rotate) {
  return backend_->SetDisplayRotate(rotate);
}
bool TrackRendererAdapter::GetDisplayRotate(DisplayRotation* rotate) {
  return backend_->GetDisplayRotate(rotate);
}
bool TrackRendererAdapter::SetDisplayVisible(bool is_visible) {
  return backend_->SetDisplayVisible(is_visible);
}
bool TrackRendererAdapter::GetDisplay(DisplayType* type, Geometry* area) {
  return backend_->GetDisplay(type, area);
}
bool TrackRendererAdapter::GetDisplayMode(DisplayMode* mode) {
  return backend_->GetDisplayMode(mode);
}
bool TrackRendererAdapter::SetVideoRoi(const CropArea& area) {
  return backend_->SetVideoRoi(area);
}
bool TrackRendererAdapter::SetVideoStillMode(const StillMode& type) {
  return backend_->SetVideoStillMode(type);
}
bool TrackRendererAdapter::SetAdvancedPictureQualityType(const AdvPictureQualityType& type) {
  return backend_->SetAdvancedPictureQualityType(type);
}
bool TrackRendererAdapter::SetAudioMute(bool is_mute) { return backend_->SetAudioMute(is_mute); }
bool TrackRendererAdapter::SetVolume(int volume) { return backend_->SetVolume(volume); }
bool TrackRendererAdapter::GetVolume(int* volume) { return backend_->GetVolume(volume); }
bool TrackRendererAdapter::SetAntiAcousticShock() { return backend_->SetAntiAcousticShock(); }
bool TrackRendererAdapter::GetVirtualRscId(const RscType type, int* virtual_id) {
  return backend_->GetVirtualRscId(type, virtual_id);
}
// Taken by value and moved on, so a caller that moves its string in causes no copy at this layer.
bool TrackRendererAdapter::SetMpegHMetadata(std::string metadata) {
  return backend_->SetMpegHMetadata(std::move(metadata));
}
bool TrackRendererAdapter::GetMpegHMetadata(std::string& metadata) {
  return backend_->GetMpegHMetadata(metadata);
}
bool TrackRendererAdapter::SetDrm(const drm::Property& property) {
  return backend_->SetDrm(property);
}
void TrackRendererAdapter::DrmLicenseAcquiredDone(TrackType type) {
  backend_->DrmLicenseAcquiredDone(type);
}
void TrackRendererAdapter::SetAppId(const std::string& app_id) { backend_->SetAppId(app_id); }
void TrackRendererAdapter::SetAppInfo(const PlayerAppInfo& app_info) {
  backend_->SetAppInfo(app_info);
}

}  // namespace orvex
