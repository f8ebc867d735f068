/*
 * Drives the player that Orvex::Create() returns when given no type, using a short real clip read
 * from disk or from a local HTTP server. The fixture gives each test a new player with a recording
 * listener attached. Tests then go through open, prepare, start and stop, checking return values
 * and states directly. Events are reported on another thread, so a test waits for one before it
 * relies on what that event announces.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "orvex/orvex.h"
#include "support/http_server.h"
#include "support/recording_listener.h"
#include "support/test_env.h"

namespace orvex {
namespace testing {
namespace {

// 3 s, 320x240 H.264 + 48 kHz stereo AAC ("eng"), see make_fixture.sh.
const char kClip[] = "progressive/clip.mp4";
constexpr int64_t kClipMs = 3000;
// An upper bound on each wait, not a delay: a wait ends as soon as its event has been recorded.
constexpr std::chrono::milliseconds kWait{30000};

class GenericPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    player_ = Orvex::Create();
    ASSERT_TRUE(player_);
    player_->RegisterListener(&events_, &user_data_);
  }
  // Runs even when SetUp fails on a fatal assertion, hence the null check. Close must succeed from
  // whatever state the test ended in, including never opened or already closed.
  void TearDown() override {
    if (player_) {
      EXPECT_TRUE(player_->Close());
      EXPECT_EQ(player_->GetState(), State::kNone);
    }
  }
  // The listener's thread promise: one event thread, never the caller's.
  void ExpectOneEventThread() {
    // Must be called on the test's own thread, since that is the id compared. Comparing the whole
    // set of user data also catches a callback that carried a different pointer.
    auto threads = events_.CallbackThreads();
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
    EXPECT_EQ(events_.UserDataSeen(), std::set<EventListener::UserData>{&user_data_});
  }

  // Members are destroyed in reverse order, so player_ goes first, while the listener and user
  // data whose addresses it was given still exist.
  int user_data_ = 0;
  RecordingListener events_;
  Orvex::Ptr player_;
};

TEST_F(GenericPlayerTest, LocalMp4_PreparesAsyncDescribesTracksAndPlaysToTheEnd) {
  ASSERT_TRUE(player_->Open(FixturePath(kClip)));
  EXPECT_EQ(player_->GetState(), State::kIdle);
  ASSERT_TRUE(player_->PrepareAsync());
  ASSERT_TRUE(events_.WaitFor("OnPrepareDone:1", 1, kWait));
  EXPECT_EQ(player_->GetState(), State::kReady);

  EXPECT_EQ(player_->GetTrackCount(kTrackTypeVideo), 1);
  EXPECT_EQ(player_->GetTrackCount(kTrackTypeAudio), 1);
  EXPECT_EQ(player_->GetTrackCount(kTrackTypeSubtitle), 0);
  for (const Track& t : player_->GetTrackInfo()) {
    // Both tracks expect 0 because the index counts within a type, not across the file.
    EXPECT_EQ(t.index, 0);
    if (t.type == kTrackTypeVideo) {
      EXPECT_EQ(t.mimetype, "video/x-h264");
      EXPECT_EQ(t.width, 320);
      EXPECT_EQ(t.height, 240);
      EXPECT_GT(t.codec_data_len, 0);
    } else {
      ASSERT_EQ(t.type, kTrackTypeAudio);
      EXPECT_EQ(t.mimetype, "audio/mpeg");
      EXPECT_EQ(t.sample_rate, 48000);
      EXPECT_EQ(t.channels, 2);
      // The clip is tagged with the three-letter "eng"; the player reports the two-letter code.
      EXPECT_EQ(t.language_code, "en");
    }
  }
  EXPECT_EQ(player_->GetActiveTrackInfo().size(), 2u);
  EXPECT_EQ(player_->GetTrackLanguageCode(kTrackTypeAudio, 0), "en");
  // An index past the last track gives an empty string.
  EXPECT_EQ(player_->GetTrackLanguageCode(kTrackTypeAudio, 5), "");

  int64_t duration = 0;
  ASSERT_TRUE(player_->GetDuration(&duration));
  // The length need not be exactly 3000 ms. AAC packs 1024 samples into a frame, about 21.3 ms at
  // 48 kHz, so covering 3 s takes 141 frames, or 3008 ms.
  EXPECT_NEAR(duration, kClipMs, 150);

  ASSERT_TRUE(player_->Start());
  EXPECT_EQ(player_->GetState(), State::kPlaying);
  ASSERT_TRUE(events_.WaitFor("OnStateChangedToPlaying", 1, kWait));
  ASSERT_TRUE(events_.WaitFor("OnEos", 1, kWait));
  uint64_t position = 0;
  ASSERT_TRUE(player_->GetPlayingTime(&position));
  EXPECT_GE(position, static_cast<uint64_t>(kClipMs - 200));

  EXPECT_TRUE(player_->Stop());
  EXPECT_EQ(player_->GetState(), State::kIdle);
  // The prefix matches both the "OnError:" and the "OnErrorMsg:" entries.
  for (const auto& e : events_.Starting("OnError")) ADD_FAILURE() << e.name << " " << e.payload;
  EXPECT_EQ(events_.CountOf("OnStateChangedToPlaying"), 1u);
  ExpectOneEventThread();
}

TEST_F(GenericPlayerTest, HttpMp4_SyncPrepareSeekAndPlayToTheEnd) {
  HttpServer server(FixturePath("progressive"));
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(player_->Open(server.UrlFor("/clip.mp4")));
  ASSERT_TRUE(player_->Prepare());
  EXPECT_EQ(player_->GetState(), State::kReady);
  // A synchronous prepare reports its success as well.
  EXPECT_TRUE(events_.WaitFor("OnPrepareDone:1", 1, kWait));

  ASSERT_TRUE(player_->Seek(2000));
  uint64_t position = 0;
  ASSERT_TRUE(player_->GetPlayingTime(&position));
  EXPECT_EQ(position, 2000u);  // the target until the seek completes
  ASSERT_TRUE(events_.WaitFor("OnSeekDone", 1, kWait));
  ASSERT_TRUE(player_->GetPlayingTime(&position));
  EXPECT_NEAR(static_cast<double>(position), 2000.0, 100.0);
  // 8000 ms in a 3000 ms clip is refused by the return value, and the count after the end of
  // stream shows that it produced no completion event.
  EXPECT_FALSE(player_->Seek(kClipMs + 5000));  // beyond the end

  ASSERT_TRUE(player_->Start());
  ASSERT_TRUE(events_.WaitFor("OnEos", 1, kWait));
  EXPECT_EQ(events_.CountOf("OnSeekDone"), 1u);
  ExpectOneEventThread();
}

TEST_F(GenericPlayerTest, Controls_PauseResumeRateVolumeAndMute) {
  ASSERT_TRUE(player_->Open(FixturePath(kClip)));
  // Set before prepare, when the volume can first be accepted: it is refused before an open. The
  // value is read back after playback, so it must survive prepare, the seek and the rate change.
  EXPECT_TRUE(player_->SetVolume(30));
  ASSERT_TRUE(player_->Prepare());
  ASSERT_TRUE(player_->Start());
  ASSERT_TRUE(events_.WaitFor("OnStateChangedToPlaying", 1, kWait));

  ASSERT_TRUE(player_->Pause());
  EXPECT_EQ(player_->GetState(), State::kPaused);
  EXPECT_TRUE(player_->Pause());  // already paused
  ASSERT_TRUE(player_->Resume());
  EXPECT_EQ(player_->GetState(), State::kPlaying);
  // The count is a total, so 2 means the first start plus this resume.
  ASSERT_TRUE(events_.WaitFor("OnStateChangedToPlaying", 2, kWait));
  ASSERT_TRUE(player_->Seek(500));
  ASSERT_TRUE(events_.WaitFor("OnSeekDone", 1, kWait));
  // Converted to a signed 64-bit value this would be -1, which a check against the end alone would
  // let through.
  EXPECT_FALSE(player_->Seek(UINT64_MAX));

  // Starts as something other than kNone, so the check below proves that the call wrote it.
  ErrorType error = ErrorType::kUnknown;
  EXPECT_TRUE(player_->SetPlaybackRate(2.0, &error));
  EXPECT_EQ(error, ErrorType::kNone);
  for (double bad : {0.0, -1.0, 100.0}) {
    EXPECT_FALSE(player_->SetPlaybackRate(bad, &error)) << bad;
    EXPECT_EQ(error, ErrorType::kInvalidParameter) << bad;
  }
  // Rate changes are no seeks: the host hears no seek completion.
  ASSERT_TRUE(events_.WaitFor("OnEos", 1, kWait));
  // Read after the end of stream, so a late completion caused by the rate change would be counted
  // too. The one expected is from the seek to 500.
  EXPECT_EQ(events_.CountOf("OnSeekDone"), 1u);

  int volume = -1;
  ASSERT_TRUE(player_->GetVolume(&volume));
  EXPECT_EQ(volume, 30);
  // Just outside 0 to 100 on either side. A refused value must leave the earlier 30 in place.
  EXPECT_FALSE(player_->SetVolume(101));
  EXPECT_FALSE(player_->SetVolume(-1));
  ASSERT_TRUE(player_->GetVolume(&volume));
  EXPECT_EQ(volume, 30);
  EXPECT_FALSE(player_->IsMuted());
  EXPECT_TRUE(player_->SetAudioMute(true));
  EXPECT_TRUE(player_->IsMuted());
}

// Walks one player through unopened, opened, prepared, stopped and closed, trying the calls each
// state refuses. The order matters: each accepted step also shows that the refusals before it left
// the state usable.
TEST_F(GenericPlayerTest, WrongStates_AreRefused) {
  uint64_t position = 0;
  int64_t duration = 0;
  EXPECT_FALSE(player_->Prepare());
  EXPECT_FALSE(player_->Start());
  EXPECT_FALSE(player_->Seek(0));
  EXPECT_FALSE(player_->GetPlayingTime(&position));
  EXPECT_FALSE(player_->SetVolume(10));

  ASSERT_TRUE(player_->Open(FixturePath(kClip)));
  EXPECT_FALSE(player_->Open(FixturePath(kClip)));
  EXPECT_FALSE(player_->Start());
  EXPECT_FALSE(player_->Pause());
  EXPECT_FALSE(player_->Seek(0));
  EXPECT_FALSE(player_->GetDuration(&duration));

  ASSERT_TRUE(player_->Prepare());
  EXPECT_FALSE(player_->Prepare());
  EXPECT_FALSE(player_->Resume());
  EXPECT_TRUE(player_->Stop());
  // After a stop only a close is accepted.
  EXPECT_FALSE(player_->Prepare());
  EXPECT_FALSE(player_->Start());
  EXPECT_FALSE(player_->Open(FixturePath(kClip)));
  EXPECT_TRUE(player_->Close());
  // Closing twice is accepted.
  EXPECT_TRUE(player_->Close());

  // The same object opens again.
  ASSERT_TRUE(player_->Open(FixturePath(kClip)));
  EXPECT_TRUE(player_->Prepare());
}

struct BadSource {
  const char* name;
  std::string uri;
  ErrorType expected_error;
};

TEST_F(GenericPlayerTest, BadSources_ReportErrorAndFailThePrepare) {
  HttpServer server(FixturePath("progressive"));
  ASSERT_TRUE(server.Start());
  const BadSource cases[] = {
      {"missing file", "file:///no/such/dir/clip.mp4", ErrorType::kNoSuchFile},
      {"not media", "file://" + FixturePath("progressive/make_fixture.sh"),
       ErrorType::kNotSupportedFile},
      {"http 404", server.UrlFor("/missing.mp4"), ErrorType::kConnectionFailed},
  };
  for (const BadSource& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingListener events;
    Orvex::Ptr player = Orvex::Create();
    player->RegisterListener(&events, nullptr);
    // Open accepts these addresses, and the failure only appears during prepare. A plain path to a
    // missing file is refused by Open itself, as the bad arguments test shows.
    ASSERT_TRUE(player->Open(c.uri));
    ASSERT_TRUE(player->PrepareAsync());
    ASSERT_TRUE(events.WaitFor("OnPrepareDone:0", 1, kWait));
    // Counted without waiting, so the error must be reported before the failed prepare result.
    EXPECT_EQ(events.CountOf("OnError:" + std::to_string(static_cast<int>(c.expected_error))), 1u)
        << ::testing::PrintToString(events.Names());
    const std::vector<RecordingListener::Event> messages = events.Starting("OnErrorMsg:");
    ASSERT_EQ(messages.size(), 1u);
    // "<null>" is how the listener writes a missing text.
    EXPECT_FALSE(messages.back().payload.empty());
    EXPECT_NE(messages.back().payload, "<null>");
    EXPECT_EQ(player->GetState(), State::kIdle);
    EXPECT_FALSE(player->Start());
  }
  // The synchronous prepare fails by its result.
  ASSERT_TRUE(player_->Open("file://" + FixturePath("progressive/make_fixture.sh")));
  EXPECT_FALSE(player_->Prepare());
  // A synchronous failure sends no prepare event, whereas a synchronous success does.
  EXPECT_EQ(events_.CountOf("OnPrepareDone:0"), 0u);
}

TEST_F(GenericPlayerTest, BadArguments_AreRefusedAtOpen) {
  EXPECT_FALSE(player_->Open(""));
  EXPECT_FALSE(player_->Open("/no/such/dir/clip.mp4"));
  // A refused open leaves the player unopened.
  EXPECT_EQ(player_->GetState(), State::kNone);
}

TEST_F(GenericPlayerTest, Stop_UnblocksASynchronousPrepare) {
  HttpServer server(FixturePath("progressive"));
  ASSERT_TRUE(server.Start());
  server.SetFault("/clip.mp4", {HttpServer::Fault::kDelay, std::chrono::seconds(20)});
  ASSERT_TRUE(player_->Open(server.UrlFor("/clip.mp4")));
  // Prepare blocks its caller, so it runs on a second thread while this one calls Stop.
  std::future<bool> prepared =
      std::async(std::launch::async, [this] { return player_->Prepare(); });
  // Seeing the request proves that Prepare is already waiting on the server. Without this, Stop
  // could run before Prepare had begun.
  ASSERT_TRUE(server.WaitForRequests("/clip.mp4", 1, std::chrono::seconds(10)));
  EXPECT_TRUE(player_->Stop());
  // The 10 s limit is shorter than the server's 20 s delay, so a result in time comes from Stop
  // and not from the delayed reply.
  ASSERT_EQ(prepared.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(prepared.get());
  EXPECT_EQ(player_->GetState(), State::kIdle);
  server.Stop();
}

}  // namespace
}  // namespace testing
}  // namespace orvex
