// The GStreamer renderer fed with real compressed samples through the adapter
// the player uses: preroll, real-time playback, pause, seek, rate, end of
// stream, back-pressure, unsupported codecs, resource loss.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "orvexcore/trackrenderer_adapter.h"
#include "platform/services_testing.h"
#include "sample_stream.h"

namespace orvex {
namespace {

using testing::SampleFeeder;
using testing::SampleStream;
using Clock = std::chrono::steady_clock;

// Upper bound for every wait in these tests. A wait returns as soon as its condition holds, so
// only a failing test spends the full 15 s, five times the length of the clips.
constexpr int kTimeoutMs = 15000;

// Collects the renderer's reports so that a test can block on them: each callback changes a list
// or counter under mutex_ and wakes WaitFor, which evaluates the test's predicate again.
class Recorder : public TrackRendererAdapter::EventListener {
 public:
  void OnError(const ErrorType& error) override {
    std::lock_guard<std::mutex> lock(mutex_);
    errors_.push_back(error);
    cv_.notify_all();
  }
  void OnErrorMsg(const ErrorType& error, char* text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // A null text becomes an empty entry, since a std::string must not be built from a null
    // pointer.
    error_texts_.push_back(text ? text : "");
    cv_.notify_all();
  }
  void OnResourceConflicted() override { Count(&conflicts_); }
  void OnSeekDone() override { Count(&seeks_done_); }
  void OnEos() override { Count(&eos_); }
  void OnSubtitleData(const DecoderInputBuffer::Ptr& buffer, const SubtitleType&) override {
    uint64_t position = 0;
    // The position is asked for before mutex_ is taken, so the recorder never calls into the
    // renderer while holding its own lock.
    if (renderer_) renderer_->GetPlayingTime(&position);
    std::lock_guard<std::mutex> lock(mutex_);
    cues_.emplace_back(std::string(buffer->GetRawData(), buffer->GetRawSize()), position);
    cv_.notify_all();
  }

  // Waits until `done` holds (checked under the recorder's lock).
  bool WaitFor(const std::function<bool()>& done, int timeout_ms = kTimeoutMs) {
    // The predicate runs with mutex_ held, so it must read the public fields directly:
    // seeks_done() or ResetEos() would lock the same non-recursive mutex again. A report that came
    // before the call is not missed, because the predicate is checked before the first sleep.
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), done);
  }
  void ResetEos() {
    std::lock_guard<std::mutex> lock(mutex_);
    eos_ = 0;
  }
  // For reading the counter outside a WaitFor predicate while the renderer may still be reporting.
  int seeks_done() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seeks_done_;
  }

  // Read inside WaitFor predicates (lock held) or after the renderer stopped.
  std::vector<ErrorType> errors_;
  std::vector<std::string> error_texts_;
  std::vector<std::pair<std::string, uint64_t>> cues_;  // text, position when handed over
  TrackRendererAdapter* renderer_ = nullptr;            // set before any report
  int conflicts_ = 0;
  int seeks_done_ = 0;
  int eos_ = 0;

 private:
  void Count(int* counter) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++*counter;
    cv_.notify_all();
  }
  std::mutex mutex_;  // protects the public counters and lists above
  std::condition_variable cv_;
};

// The encoded clips are made once and shared by the whole suite, while each test gets a new
// recorder and renderer. Tests set the tracks, start feeders and then prepare.
class RendererTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Three seconds of each, a sync sample every second.
    video_ = new SampleStream(SampleStream::Encode(
        "videotestsrc num-buffers=90 ! video/x-raw,width=320,height=240,framerate=30/1 ! "
        "openh264enc gop-size=30 ! h264parse ! video/x-h264,stream-format=avc,alignment=au"));
    // 141 buffers of 1024 samples are 144384 samples, or 3.008 s at 48 kHz, so audio ends almost
    // together with the 90 video frames at 30 fps.
    audio_ = new SampleStream(SampleStream::Encode(
        "audiotestsrc num-buffers=141 samplesperbuffer=1024 ! "
        "audio/x-raw,rate=48000,channels=2 ! voaacenc ! aacparse ! "
        "audio/mpeg,stream-format=raw"));
  }
  static void TearDownTestSuite() {
    delete video_;
    delete audio_;
  }

  void SetUp() override {
    ASSERT_TRUE(video_->ok() && audio_->ok()) << "cannot encode the test samples";
    renderer_ = TrackRendererAdapter::Create();
    // Set before the listener is registered, so no callback can read the pointer while it is being
    // written.
    recorder_.renderer_ = renderer_.get();
    renderer_->RegisterListener(&recorder_);
  }
  void TearDown() override {
    // Feeder threads use a raw renderer pointer, so they are joined before the renderer is
    // stopped. The null check is for a SetUp that failed before creating one, as gtest still runs
    // TearDown then.
    feeders_.clear();
    if (renderer_) renderer_->Stop();
    // This switch lives outside the fixture. Clearing it here keeps a test that ended early on a
    // failed assertion from passing the loss on to the next one.
    platform::testing::SetRendererResourcesLost(false);
  }

  // The arguments are sample indices, not times. Video is added before audio, and tests rely on
  // that order when they use feeders_[0] and feeders_[1].
  void Feed(size_t video_first = 0, size_t audio_first = 0) {
    feeders_.push_back(std::make_unique<SampleFeeder>(renderer_.get(), video_, video_first));
    feeders_.push_back(std::make_unique<SampleFeeder>(renderer_.get(), audio_, audio_first));
  }
  // Both tracks set, fed from the start and prerolled.
  void Prepared() {
    ASSERT_TRUE(renderer_->SetTrack({video_->track(), audio_->track()}));
    // Feeding starts before Prepare because preroll needs data to complete. Packets submitted too
    // early are refused, and the feeder simply tries them again.
    Feed();
    ASSERT_TRUE(renderer_->Prepare());
  }
  uint64_t PlayingTime() {
    uint64_t ms = 0;
    EXPECT_TRUE(renderer_->GetPlayingTime(&ms));
    return ms;
  }
  // Polls the position, which has no notification of its own.
  bool WaitPlayingTimeAtLeast(uint64_t ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kTimeoutMs);
    while (Clock::now() < deadline) {
      uint64_t now = 0;
      // A failed position query counts as not there yet and is retried until the deadline.
      if (renderer_->GetPlayingTime(&now) && now >= ms) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  static SampleStream* video_;
  static SampleStream* audio_;
  Recorder recorder_;
  TrackRendererAdapter::Ptr renderer_;
  // Declared after renderer_, so it is destroyed first and no feeder thread outlives the renderer
  // it points to.
  std::vector<std::unique_ptr<SampleFeeder>> feeders_;
};

SampleStream* RendererTest::video_ = nullptr;
SampleStream* RendererTest::audio_ = nullptr;

TEST_F(RendererTest, TracksFromEncoderCapsAreRebuiltByTheSharedMapping) {
  EXPECT_EQ(video_->track().type, kTrackTypeVideo);
  EXPECT_EQ(video_->track().mimetype, "video/x-h264");
  EXPECT_EQ(video_->track().width, 320);
  EXPECT_GT(video_->track().codec_data_len, 0);
  EXPECT_EQ(audio_->track().type, kTrackTypeAudio);
  EXPECT_EQ(audio_->track().sample_rate, 48000);
  EXPECT_TRUE(renderer_->rate_change_capable);
}

TEST_F(RendererTest, PlaysAtClockPaceToTheEndAndReportsEos) {
  Prepared();
  EXPECT_EQ(PlayingTime(), 0u);
  const auto started = Clock::now();
  ASSERT_TRUE(renderer_->Start());
  ASSERT_TRUE(WaitPlayingTimeAtLeast(500));
  // Synchronised sinks: the position never runs ahead of the wall clock.
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  // The 200 ms cover scheduling and the gap between the two readings: with 520 ms elapsed, a
  // position up to 720 passes.
  EXPECT_LE(PlayingTime(), static_cast<uint64_t>(elapsed) + 200);
  ASSERT_TRUE(recorder_.WaitFor([&] { return recorder_.eos_ == 1; }));
  // The tolerance is added to the position rather than taken from the duration, which keeps the
  // unsigned arithmetic from wrapping. For a 3000 ms clip, 2800 is enough.
  EXPECT_GE(PlayingTime() + 200, video_->DurationMs());
  EXPECT_TRUE(recorder_.errors_.empty());
}

TEST_F(RendererTest, PauseHoldsThePositionAndResumeContinues) {
  Prepared();
  ASSERT_TRUE(renderer_->Start());
  ASSERT_TRUE(WaitPlayingTimeAtLeast(300));
  ASSERT_TRUE(renderer_->Pause());
  const uint64_t held = PlayingTime();
  // Lets time pass to show the position does not follow it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // A clock that kept running would have gained about 300 ms, far beyond the 40 ms allowed for the
  // pause to take hold.
  EXPECT_LE(PlayingTime(), held + 40);
  ASSERT_TRUE(renderer_->Resume());
  EXPECT_TRUE(WaitPlayingTimeAtLeast(held + 200));
}

TEST_F(RendererTest, SeekFlushesResumesAtTheTargetThenReportsSeekDone) {
  struct Case {
    const char* name;
    bool paused;
    uint64_t target_ms;
  };
  for (const Case& c : {Case{"playing", false, 2000}, Case{"paused", true, 1500}}) {
    SCOPED_TRACE(c.name);
    // Each case starts over on the same renderer, with the old feeders joined before Stop. The
    // recorder is kept, which is why seeks are counted relative to seeks_before.
    feeders_.clear();
    renderer_->Stop();
    Prepared();
    ASSERT_TRUE(renderer_->Start());
    ASSERT_TRUE(WaitPlayingTimeAtLeast(200));
    if (c.paused) {
      ASSERT_TRUE(renderer_->Pause());
    }
    const int seeks_before = recorder_.seeks_done();
    feeders_.clear();  // the player stops its feeder around a seek
    ASSERT_TRUE(renderer_->Seek(c.target_ms, 1.0, false));
    EXPECT_EQ(PlayingTime(), c.target_ms);  // the target while the seek runs
    // Decoding has to begin at a sync sample, so feeding may start before the target: for 1500 ms
    // the video restarts at the one at 1000 ms. The check on the landed position shows that this
    // lead-in is not counted as played.
    Feed(video_->KeyframeAtOrBefore(c.target_ms), audio_->KeyframeAtOrBefore(c.target_ms));
    // In the paused case this must arrive without Resume, so a seek completes on new data alone.
    ASSERT_TRUE(recorder_.WaitFor([&] { return recorder_.seeks_done_ == seeks_before + 1; }));
    const uint64_t landed = PlayingTime();
    EXPECT_GE(landed, c.target_ms);
    EXPECT_LT(landed, c.target_ms + 500);
    if (c.paused) {
      ASSERT_TRUE(renderer_->Resume());
    }
    ASSERT_TRUE(recorder_.WaitFor([&] { return recorder_.eos_ >= 1; }));
    // Otherwise the next case would take this end of stream for its own.
    recorder_.ResetEos();
  }
}

TEST_F(RendererTest, RateChangeIsInstantAndCompletesLikeASeek) {
  Prepared();
  ASSERT_TRUE(renderer_->Start());
  ASSERT_TRUE(WaitPlayingTimeAtLeast(200));
  const uint64_t before = PlayingTime();
  const auto t0 = Clock::now();
  ASSERT_TRUE(renderer_->SetPlaybackRate(2.0, false));
  ASSERT_TRUE(recorder_.WaitFor([&] { return recorder_.seeks_done_ == 1; }));
  // At 2x, 1000 ms of content take about 500 ms of wall time, at 1x about 1000, so the limit of
  // 900 below tells the two apart.
  ASSERT_TRUE(WaitPlayingTimeAtLeast(before + 1000));
  const auto wall =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
  // A second of content in clearly less than a second of wall time, and no
  // data lost on the way (the instant change flushes nothing).
  EXPECT_LT(wall, 900);
  EXPECT_FALSE(renderer_->SetPlaybackRate(0.0, false));
  EXPECT_FALSE(renderer_->SetPlaybackRate(-2.0, false));
}

TEST_F(RendererTest, TrackDeactivatedAndActivatedAgainWhilePlaying) {
  Prepared();
  ASSERT_TRUE(renderer_->Start());
  ASSERT_TRUE(WaitPlayingTimeAtLeast(300));
  feeders_[1]->Stop();  // the player's feeder drops the type it deactivates
  ASSERT_TRUE(renderer_->Deactivate(kTrackTypeAudio));
  // The track is already inactive, so a second call is refused.
  EXPECT_FALSE(renderer_->Deactivate(kTrackTypeAudio));
  const uint64_t without_audio = PlayingTime();
  ASSERT_TRUE(WaitPlayingTimeAtLeast(without_audio + 300));  // video alone goes on

  ASSERT_TRUE(renderer_->Activate(kTrackTypeAudio, audio_->track()));
  // Read after Activate, so that the new feeder starts at the current position and not at the
  // beginning of the clip.
  const uint64_t now = PlayingTime();
  feeders_.push_back(std::make_unique<SampleFeeder>(renderer_.get(), audio_,
                                                    audio_->KeyframeAtOrBefore(now)));
  // Both branches end: the new audio branch runs in step with the clock.
  ASSERT_TRUE(recorder_.WaitFor([&] { return recorder_.eos_ == 1; }));
  EXPECT_GE(PlayingTime() + 300, video_->DurationMs());
  EXPECT_TRUE(recorder_.errors_.empty());
}

TEST_F(RendererTest, SubtitleCuesAreHandedBackAtTheirTime) {
  Track subtitle;
  subtitle.type = kTrackTypeSubtitle;
  subtitle.mimetype = "text/x-raw";
  subtitle.active = true;
  ASSERT_TRUE(renderer_->SetTrack({video_->track(), subtitle}));
  feeders_.push_back(std::make_unique<SampleFeeder>(renderer_.get(), video_, 0));
  // Preroll completes with video alone, although no cue has been submitted yet. The cues follow
  // afterwards because packets are refused before Prepare.
  ASSERT_TRUE(renderer_->Prepare());
  for (const auto& cue : {std::make_pair("first", 400), std::make_pair("second", 900)}) {
    GstBuffer* media = gst_buffer_new_memdup(cue.first, std::strlen(cue.first));
    // Timestamps are in nanoseconds: 400 * GST_MSECOND is 400000000.
    GST_BUFFER_PTS(media) = cue.second * GST_MSECOND;
    ASSERT_TRUE(renderer_->SubmitPacket2(
        DecoderInputBuffer::Create(kTrackTypeSubtitle, media), nullptr));
  }
  ASSERT_TRUE(renderer_->Start());
  ASSERT_TRUE(recorder_.WaitFor([&] { return recorder_.cues_.size() == 2; }));
  EXPECT_EQ(recorder_.cues_[0].first, "first");
  EXPECT_GE(recorder_.cues_[0].second, 400u);
  EXPECT_EQ(recorder_.cues_[1].first, "second");
  EXPECT_GE(recorder_.cues_[1].second, 900u);
}

TEST_F(RendererTest, FullInputQueueRefusesUntilPlaybackDrainsIt) {
  Prepared();
  // Prerolled and paused: nothing drains, so the feeders must meet refusals.
  const auto deadline = Clock::now() + std::chrono::milliseconds(kTimeoutMs);
  while (feeders_[0]->refusals() == 0 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GT(feeders_[0]->refusals(), 0);
  // A zero timeout only polls: the feeder must still have samples or its end of stream left to
  // submit.
  EXPECT_FALSE(feeders_[0]->WaitDone(0));
  ASSERT_TRUE(renderer_->Start());
  EXPECT_TRUE(feeders_[0]->WaitDone(kTimeoutMs));
  EXPECT_TRUE(recorder_.WaitFor([&] { return recorder_.eos_ == 1; }));
}

TEST_F(RendererTest, UnsupportedVideoCodecIsAWarningAndAudioStillPlays) {
  Track unknown = video_->track();
  unknown.mimetype = "video/x-orvex-unknown";
  // The H.264 configuration is dropped as well, so the track carries nothing that belongs to a
  // known codec.
  unknown.codec_data.reset();
  unknown.codec_data_len = 0;
  ASSERT_TRUE(renderer_->SetTrack({unknown, audio_->track()}));
  Feed();
  ASSERT_TRUE(renderer_->Prepare());
  // The wait is for the text, so the check of errors_ below depends on OnError coming no later
  // than OnErrorMsg.
  ASSERT_TRUE(recorder_.WaitFor([&] { return !recorder_.error_texts_.empty(); }));
  ASSERT_EQ(recorder_.errors_.size(), 1u);
  EXPECT_EQ(recorder_.errors_[0], ErrorType::kNotSupportedVideoCodec);
  EXPECT_NE(recorder_.error_texts_[0].find("video/x-orvex-unknown"), std::string::npos);
  ASSERT_TRUE(renderer_->Start());
  EXPECT_TRUE(WaitPlayingTimeAtLeast(300));
  EXPECT_TRUE(recorder_.WaitFor([&] { return recorder_.eos_ == 1; }));
}

TEST_F(RendererTest, VolumeAndMuteValues) {
  Prepared();
  int volume = -1;
  ASSERT_TRUE(renderer_->GetVolume(&volume));
  EXPECT_EQ(volume, 100);
  EXPECT_TRUE(renderer_->SetVolume(30));
  EXPECT_FALSE(renderer_->SetVolume(101));
  EXPECT_FALSE(renderer_->SetVolume(-1));
  ASSERT_TRUE(renderer_->GetVolume(&volume));
  // Still 30: the refused values 101 and -1 left the volume alone.
  EXPECT_EQ(volume, 30);
  EXPECT_TRUE(renderer_->SetAudioMute(true));
  EXPECT_TRUE(renderer_->SetAudioMute(false));
  EXPECT_FALSE(renderer_->GetVolume(nullptr));
}

TEST_F(RendererTest, LostResourcesAreReportedAndPrepareWaitsForThemBack) {
  Prepared();
  ASSERT_TRUE(renderer_->Start());
  ASSERT_NE(renderer_->GetState(), TrackRendererAdapter::kStateResourceConflicted);
  platform::testing::SetRendererResourcesLost(true);
  ASSERT_TRUE(recorder_.WaitFor([&] { return recorder_.conflicts_ == 1; }));
  EXPECT_EQ(renderer_->GetState(), TrackRendererAdapter::kStateResourceConflicted);
  feeders_.clear();
  renderer_->Stop();
  // The conflict state outlasts Stop and ends only after the resources are back and Prepare has
  // succeeded.
  EXPECT_EQ(renderer_->GetState(), TrackRendererAdapter::kStateResourceConflicted);
  ASSERT_TRUE(renderer_->SetTrack({video_->track(), audio_->track()}));
  // No feeder runs here, so this has to fail because of the lost resources and must not sit
  // waiting for preroll data.
  EXPECT_FALSE(renderer_->Prepare());
  platform::testing::SetRendererResourcesLost(false);
  Feed();
  ASSERT_TRUE(renderer_->Prepare());
  EXPECT_NE(renderer_->GetState(), TrackRendererAdapter::kStateResourceConflicted);
  // One loss gives one report, and the refused Prepare adds none.
  EXPECT_EQ(recorder_.conflicts_, 1);
}

TEST_F(RendererTest, StopCutsAPrepareThatWaitsForDataShort) {
  ASSERT_TRUE(renderer_->SetTrack({video_->track(), audio_->track()}));
  // No data: the preroll cannot complete on its own.
  auto prepare = std::async(std::launch::async, [&] { return renderer_->Prepare(); });
  // Still blocked after 200 ms, which shows that Stop below meets a Prepare in progress and not
  // one that had already failed.
  EXPECT_EQ(prepare.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  renderer_->Stop();
  ASSERT_EQ(prepare.wait_for(std::chrono::milliseconds(kTimeoutMs)),
            std::future_status::ready);
  EXPECT_FALSE(prepare.get());
}

TEST_F(RendererTest, SubmitBeforePrepareIsRefusedAndUnrenderedTypesAreConsumed) {
  ASSERT_TRUE(renderer_->SetTrack({video_->track()}));
  TrackRendererAdapter::SubmitStatus status = TrackRendererAdapter::SubmitStatus::kSuccess;
  EXPECT_FALSE(renderer_->SubmitPacket2(
      DecoderInputBuffer::Create(kTrackTypeVideo, video_->Ref(0)), &status));
  EXPECT_EQ(status, TrackRendererAdapter::SubmitStatus::kNotPrepared);
  // The feeder ends every type it does not feed with an end of stream.
  EXPECT_TRUE(renderer_->SubmitPacket2(DecoderInputBuffer::CreateEos(kTrackTypeAudio), nullptr));
  EXPECT_FALSE(renderer_->SubmitPacket2(nullptr, nullptr));
}

}  // namespace
}  // namespace orvex
