#ifndef TESTS_UNIT_PLAYER_EVENTS_PLAYER_EVENTS_FIXTURE_H_
#define TESTS_UNIT_PLAYER_EVENTS_PLAYER_EVENTS_FIXTURE_H_

// A DashPlayer over the shared fake source and renderer, with a listener
// that records what reaches the application.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dashorvex/dashorvex.h"
#include "fakes/fake_track_renderer.h"
#include "fakes/fake_track_source.h"
#include "orvexcore/trackrenderer_testing.h"
#include "support/player_peer.h"
#include "tracksource/tracksource_testing.h"

namespace orvex {
namespace testing {

// One report that reached the application: the callback's name with its
// leading argument (e.g. "OnError:-26472436") and a payload (JSON text, bytes).
struct Reported {
  std::string name;
  std::string payload;
};

class RecordingListener : public EventListener {
 public:
  static constexpr std::chrono::milliseconds kTimeout{10000};

  void OnError(const ErrorType& error, UserData) override {
    Add("OnError:" + std::to_string(static_cast<int>(error)));
  }
  void OnErrorMsg(const ErrorType& error, const char* msg, UserData) override {
    Add("OnErrorMsg:" + std::to_string(static_cast<int>(error)), msg ? msg : "<null>");
  }
  void OnBufferStatus(const int percent, UserData) override {
    Add("OnBufferStatus:" + std::to_string(percent));
  }
  void OnEos(UserData) override { Add("OnEos"); }
  void OnSeekDone(UserData) override { Add("OnSeekDone"); }
  void OnStopReachEvent(bool stop_reach, UserData) override {
    Add("OnStopReachEvent:" + std::to_string(stop_reach));
  }
  void OnAdaptiveStreamingControlEvent(const StreamingMessageType& type, const MessageParam& msg,
                                       UserData) override {
    Add("OnAdaptiveStreamingControlEvent:" + std::to_string(static_cast<int>(type)), msg.data);
  }
  void OnAudioPreselectionInfoFromDash(const char* json, UserData) override {
    Add("OnAudioPreselectionInfoFromDash", json ? json : "<null>");
  }
  void OnMetadataUpdated(std::unique_ptr<char[]> data, const unsigned int size, UserData) override {
    // One byte more than `size`: the terminator the player promises.
    Add("OnMetadataUpdated:" + std::to_string(size), std::string(data.get(), size + 1));
  }
  void OnClosedCaptionData(std::unique_ptr<char[]> data, const int size, UserData) override {
    Add("OnClosedCaptionData:" + std::to_string(size), std::string(data.get(), size));
  }
  void OnSubtitleData(std::unique_ptr<char[]> data, const int size, const SubtitleType& type,
                      const uint64_t duration, SubtitleAttrListPtr attr_list, UserData) override {
    Add("OnSubtitleData:" + std::to_string(size),
        std::string(data.get(), size) + "|" + std::to_string(duration) + "|" +
            std::to_string(attr_list ? attr_list->size() : 0));
  }
  void OnDrmInitData(int* drmhandle, unsigned int len, unsigned char* psshdata, TrackType type,
                     UserData) override {
    std::lock_guard<std::mutex> lock(mutex_);
    drm_handle_ = drmhandle;
    drm_data_ = psshdata;
    events_.push_back({"OnDrmInitData:" + std::to_string(len), std::to_string(type)});
    changed_.notify_all();
  }

  std::vector<Reported> Events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const Reported& r : Events()) names.push_back(r.name);
    return names;
  }
  std::vector<std::string> Payloads(const std::string& name) const {
    std::vector<std::string> payloads;
    for (const Reported& r : Events()) {
      if (r.name == name) payloads.push_back(r.payload);
    }
    return payloads;
  }
  size_t Count(const std::string& name) const { return Payloads(name).size(); }
  bool WaitForCount(const std::string& name, size_t count) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kTimeout, [&] {
      size_t n = 0;
      for (const Reported& r : events_) n += r.name == name;
      return n >= count;
    });
  }
  std::pair<int*, unsigned char*> DrmPointers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {drm_handle_, drm_data_};
  }

 private:
  void Add(const std::string& name, const std::string& payload = "") {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back({name, payload});
    changed_.notify_all();
  }

  mutable std::mutex mutex_;  // protects events_, drm_handle_, drm_data_
  mutable std::condition_variable changed_;
  std::vector<Reported> events_;
  int* drm_handle_ = nullptr;
  unsigned char* drm_data_ = nullptr;
};

inline std::vector<Track> DefaultTracks() {
  Track video;
  video.index = 0;
  video.id = 1;
  video.type = kTrackTypeVideo;
  video.mimetype = "video/x-h264";
  video.container_type = "video/quicktime";
  video.width = 1920;
  video.height = 1080;
  video.framerate_num = 30000;
  video.framerate_den = 1001;
  video.active = true;
  Track audio;
  audio.index = 0;
  audio.id = 2;
  audio.type = kTrackTypeAudio;
  audio.mimetype = "audio/mpeg";
  audio.sample_rate = 48000;
  audio.channels = 2;
  audio.active = true;
  return {video, audio};
}

class PlayerEventsTest : public ::testing::Test {
 protected:
 public:
  static constexpr const char* kUri = "http://127.0.0.1:1/manifest.mpd";

 protected:
  PlayerEventsTest()
      : source_(std::make_shared<FakeTrackSource>()),
        renderer_(std::make_shared<FakeTrackRenderer>()),
        calls_(std::make_shared<CallLog>()),
        source_factory_([this] { return FakeTrackSource::MakeOwned(source_); }),
        renderer_factory_([this] { return FakeTrackRenderer::MakeBackend(renderer_); }) {
    source_->MirrorTo(calls_);
    renderer_->MirrorTo(calls_);
    source_->Configure([](FakeTrackSource::Script& s) {
      s.tracks = DefaultTracks();
      s.duration_ms = 60000;
    });
    player_ = std::make_unique<DashPlayer>();
    player_->RegisterListener(&listener_, &listener_);
  }

  ~PlayerEventsTest() override { player_.reset(); }

  void OpenAndPrepare() {
    ASSERT_TRUE(player_->Open(kUri));
    ASSERT_TRUE(player_->Prepare());
    ASSERT_EQ(State::kReady, player_->GetState());
  }
  void OpenPrepareStart() {
    ASSERT_NO_FATAL_FAILURE(OpenAndPrepare());
    ASSERT_TRUE(player_->Start());
    ASSERT_EQ(State::kPlaying, player_->GetState());
  }

  // Raise a report on a thread of the fake component, and wait for it.
  void FromSource(std::function<void(TrackSource::EventListener&)> event) {
    ASSERT_TRUE(source_->Raise(std::move(event)));
    source_->JoinRaised();
  }
  void FromRenderer(std::function<void(TrackRendererAdapter::EventListener&)> event) {
    ASSERT_TRUE(renderer_->Raise(std::move(event)));
    renderer_->JoinRaised();
  }

  // Every message queued before this one has been delivered once it returns:
  // the message thread runs the queue in order.
  void DrainMessages() {
    const size_t eos = listener_.Count("OnEos");
    FromRenderer([](TrackRendererAdapter::EventListener& l) { l.OnEos(); });
    ASSERT_TRUE(listener_.WaitForCount("OnEos", eos + 1));
  }

  std::shared_ptr<FakeTrackSource> source_;
  std::shared_ptr<FakeTrackRenderer> renderer_;
  std::shared_ptr<CallLog> calls_;  // both fakes, as "source.X" / "renderer.X"
  ScopedTrackSourceFactory source_factory_;
  ScopedTrackRendererFactory renderer_factory_;
  RecordingListener listener_;
  std::unique_ptr<DashPlayer> player_;
};

}  // namespace testing
}  // namespace orvex

#endif  // TESTS_UNIT_PLAYER_EVENTS_PLAYER_EVENTS_FIXTURE_H_
