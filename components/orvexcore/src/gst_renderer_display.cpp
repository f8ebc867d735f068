// Display, audio and bookkeeping operations of the GStreamer renderer. Values
// are stored and applied to the branches that can show them: volume and mute
// to the audio branch, rotation to a real video sink. Headless runs keep the
// values and render into fake sinks.
#include <gst/video/videooverlay.h>

#include <cstdlib>

#include "gst_renderer.h"
#include "cenc_decryptor.h"
#include "orvexcore/owned_task_pool.h"
#include "platform/clearkey_session.h"
#include "platform/log.h"

namespace orvex {

namespace {

constexpr int kMaxVolume = 100;

bool EnvSet(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

int RotationDegrees(DisplayRotation rotation) {
  switch (rotation) {
    case DisplayRotation::kRotate90:
      return 90;
    case DisplayRotation::kRotate180:
      return 180;
    case DisplayRotation::kRotate270:
      return 270;
    default:
      return 0;
  }
}

}  // namespace

// Real sinks only when the application asked for a display, ORVEX_HEADLESS
// does not forbid them and, for video, a display server is there.
GstRendererSinkConfig GstRenderer::SinkConfig_() const {
  std::lock_guard<std::mutex> lock(settings_mutex_);
  GstRendererSinkConfig config;
  const bool wanted = display_type_ != DisplayType::kNone && !EnvSet("ORVEX_HEADLESS");
  config.real_audio = wanted;
  config.real_video = wanted && (EnvSet("DISPLAY") || EnvSet("WAYLAND_DISPLAY"));
  return config;
}

// Runs on a streaming thread when a real video sink is about to open its
// window: an application window given by SetDisplay is used instead.
GstBusSyncReply GstRenderer::OnSyncMessage_(GstBus*, GstMessage* message, gpointer self) {
  auto* renderer = static_cast<GstRenderer*>(self);
  // Streaming threads we join at teardown, not GLib's lingering ones. The
  // renderer is only touched for the messages it handles: others also come
  // from threads whose end GStreamer orders with its destruction in ways
  // ThreadSanitizer cannot see.
  if (GstTask* task = orvex::owned_task_pool::NewTask(message)) {
    gst_task_set_pool(task, renderer->task_pool_);
    return GST_BUS_PASS;
  }
  if (!gst_is_video_overlay_prepare_window_handle_message(message)) return GST_BUS_PASS;
  void* window = nullptr;
  {
    std::lock_guard<std::mutex> lock(renderer->settings_mutex_);
    window = renderer->window_;
  }
  if (!window) return GST_BUS_PASS;
  gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(GST_MESSAGE_SRC(message)),
                                      reinterpret_cast<guintptr>(window));
  gst_message_unref(message);
  return GST_BUS_DROP;
}

void GstRenderer::ApplySettings_(const StreamPtr& stream) {
  std::lock_guard<std::mutex> lock(settings_mutex_);
  stream->SetVolume(static_cast<double>(volume_) / kMaxVolume);
  stream->SetMute(user_mute_ || rate_mute_);
  stream->SetRotation(RotationDegrees(rotation_));
}

void GstRenderer::ApplyAudio_() {
  if (StreamPtr audio = FindStream_(kTrackTypeAudio)) ApplySettings_(audio);
}

void GstRenderer::SetIniProperty(const std::map<std::string, bool>& properties) {
  std::lock_guard<std::mutex> lock(settings_mutex_);
  ini_properties_ = properties;
}

void GstRenderer::SetAttribute(const Attribute& attr, const boost::any& value) {
  std::lock_guard<std::mutex> lock(settings_mutex_);
  attributes_[static_cast<int>(attr)] = value;
}

void GstRenderer::GetAttribute(const Attribute& attr, boost::any* value) {
  if (!value) return;
  std::lock_guard<std::mutex> lock(settings_mutex_);
  auto it = attributes_.find(static_cast<int>(attr));
  if (it != attributes_.end()) {
    *value = it->second;
  } else if (attr == Attribute::kDisplayRotationSupport) {
    // Rotation is applied by the video branch itself.
    *value = 1u;
  } else {
    *value = boost::any();
  }
}

void GstRenderer::SetVideoParDar(uint64_t time_ms, uint32_t par_num, uint32_t par_den,
                                 uint32_t dar_num, uint32_t dar_den, int reset) {
  // The sinks scale by the caps' own aspect ratio; the values are only noted.
  LOG_INFO("pts:%llu,par:%u/%u,dar:%u/%u,reset:%d", static_cast<unsigned long long>(time_ms),
           par_num, par_den, dar_num, dar_den, reset);
}

bool GstRenderer::SetDisplay(const DisplayType& type, uint32_t surface_id, int x, int y, int w,
                             int h) {
  std::lock_guard<std::mutex> lock(settings_mutex_);
  display_type_ = type;
  display_area_ = Geometry{x, y, w, h};
  LOG_DEBUG("display type %d surface %u", static_cast<int>(type), surface_id);
  return true;
}

bool GstRenderer::SetDisplay(const DisplayType& type, void* window) {
  std::lock_guard<std::mutex> lock(settings_mutex_);
  display_type_ = type;
  window_ = window;
  return true;
}

bool GstRenderer::SetDisplayMode(const DisplayMode& mode) {
  if (static_cast<int>(mode) < 0 || mode >= DisplayMode::kMax) return false;
  std::lock_guard<std::mutex> lock(settings_mutex_);
  display_mode_ = mode;
  return true;
}

bool GstRenderer::SetDisplayRoi(const Geometry& roi) {
  std::lock_guard<std::mutex> lock(settings_mutex_);
  display_roi_ = roi;
  return true;
}

bool GstRenderer::SetDisplayRotate(const DisplayRotation& rotate) {
  if (static_cast<int>(rotate) < 0 || rotate > DisplayRotation::kRotate270) return false;
  {
    std::lock_guard<std::mutex> lock(settings_mutex_);
    rotation_ = rotate;
  }
  if (StreamPtr video = FindStream_(kTrackTypeVideo)) video->SetRotation(RotationDegrees(rotate));
  return true;
}

bool GstRenderer::GetDisplayRotate(DisplayRotation* rotate) {
  if (!rotate) return false;
  std::lock_guard<std::mutex> lock(settings_mutex_);
  *rotate = rotation_;
  return true;
}

bool GstRenderer::SetDisplayVisible(bool is_visible) {
  std::lock_guard<std::mutex> lock(settings_mutex_);
  visible_ = is_visible;
  return true;
}

bool GstRenderer::GetDisplay(DisplayType* type, Geometry* area) {
  if (!type || !area) return false;
  std::lock_guard<std::mutex> lock(settings_mutex_);
  *type = display_type_;
  *area = display_area_;
  return true;
}

bool GstRenderer::GetDisplayMode(DisplayMode* mode) {
  if (!mode) return false;
  std::lock_guard<std::mutex> lock(settings_mutex_);
  *mode = display_mode_;
  return true;
}

bool GstRenderer::SetVideoRoi(const CropArea& area) {
  if (area.scale_x < 0 || area.scale_y < 0 || area.scale_w <= 0 || area.scale_h <= 0) {
    return false;
  }
  std::lock_guard<std::mutex> lock(settings_mutex_);
  video_roi_ = area;
  return true;
}

bool GstRenderer::SetVideoStillMode(const StillMode& type) {
  std::lock_guard<std::mutex> lock(settings_mutex_);
  still_mode_ = type;
  return true;
}

bool GstRenderer::SetAdvancedPictureQualityType(const AdvPictureQualityType& type) {
  std::lock_guard<std::mutex> lock(settings_mutex_);
  picture_quality_ = type;
  return true;
}

bool GstRenderer::SetAudioMute(bool is_mute) {
  {
    std::lock_guard<std::mutex> lock(settings_mutex_);
    user_mute_ = is_mute;
  }
  ApplyAudio_();
  return true;
}

bool GstRenderer::SetVolume(int volume) {
  if (volume < 0 || volume > kMaxVolume) {
    LOG_ERROR("volume %d out of range [0, %d]", volume, kMaxVolume);
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(settings_mutex_);
    volume_ = volume;
  }
  ApplyAudio_();
  return true;
}

bool GstRenderer::GetVolume(int* volume) {
  if (!volume) return false;
  std::lock_guard<std::mutex> lock(settings_mutex_);
  *volume = volume_;
  return true;
}

bool GstRenderer::SetAntiAcousticShock() {
  // The volume element changes gain per buffer: there is no jump to soften.
  return true;
}

bool GstRenderer::GetVirtualRscId(const RscType type, int* virtual_id) {
  if (!virtual_id || type != RscType::kVideoRenderer) return false;
  *virtual_id = 0;  // one renderer, one video resource
  return true;
}

bool GstRenderer::SetMpegHMetadata(std::string metadata) {
  std::lock_guard<std::mutex> lock(settings_mutex_);
  mpegh_metadata_ = std::move(metadata);
  return true;
}

bool GstRenderer::GetMpegHMetadata(std::string& metadata) {
  std::lock_guard<std::mutex> lock(settings_mutex_);
  metadata = mpegh_metadata_;
  return true;
}

bool GstRenderer::SetDrm(const drm::Property& property) {
  {
    std::lock_guard<std::mutex> lock(settings_mutex_);
    drm_property_ = property;
  }
  GstElement* pipeline = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pipeline_) pipeline = GST_ELEMENT(gst_object_ref(pipeline_));
  }
  if (pipeline) {
    cenc::ShareSession(pipeline, property.handle);
    gst_object_unref(pipeline);
  }
  // A Clear Key session tells the application when its keys are in.
  platform::clearkey::SetLicenseCallback(
      property.handle, reinterpret_cast<orvex_clearkey_license_cb>(property.license_acquired_cb),
      property.license_acquired_userdata);
  return true;
}

void GstRenderer::DrmLicenseAcquiredDone(TrackType type) {
  LOG_INFO("license acquired for track type %d", static_cast<int>(type));
  // A decryptor waiting for a key looks again.
  platform::clearkey::Wake();
}

void GstRenderer::ReportDrmInitData_(GstMessage* message) {
  const GstStructure* s = gst_message_get_structure(message);
  if (!s || !gst_structure_has_name(s, cenc::kInitDataMessage)) return;
  const GValue* value = gst_structure_get_value(s, "data");
  if (!value || !GST_VALUE_HOLDS_BUFFER(value)) return;
  GstBuffer* data = gst_value_get_buffer(value);
  auto entry = std::make_unique<DrmInitData>();
  entry->bytes.resize(gst_buffer_get_size(data));
  gst_buffer_extract(data, 0, entry->bytes.data(), entry->bytes.size());
  DrmInitData* reported = entry.get();
  {
    std::lock_guard<std::mutex> lock(settings_mutex_);
    entry->handle = drm_property_.handle;
    drm_init_data_.push_back(std::move(entry));
  }
  const TrackType type = StreamTypeOf_(GST_MESSAGE_SRC(message));
  LOG_INFO("drm init data for track type %d (%zu bytes)", static_cast<int>(type),
           reported->bytes.size());
  if (EventListener* listener = listener_.load()) {
    listener->OnDrmInitData(&reported->handle, static_cast<unsigned int>(reported->bytes.size()),
                            reported->bytes.data(), type);
  }
}

int GstRenderer::DrmHandle_() const {
  std::lock_guard<std::mutex> lock(settings_mutex_);
  return drm_property_.handle;
}

void GstRenderer::SetAppId(const std::string& app_id) {
  std::lock_guard<std::mutex> lock(settings_mutex_);
  app_id_ = app_id;
}

void GstRenderer::SetAppInfo(const PlayerAppInfo& app_info) {
  std::lock_guard<std::mutex> lock(settings_mutex_);
  app_info_ = app_info;
  app_id_ = app_info.id;
}

}  // namespace orvex
