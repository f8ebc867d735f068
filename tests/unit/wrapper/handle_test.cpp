// Handles that are not live: every function refuses them without touching
// memory, and DestroyPlayer never pulls a player from under a call.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mock_orvex.h"
#include "orvex_wrapper.h"
#include "platform/log_capture.h"
#include "video_player_orvex.h"

namespace orvex {
namespace testing {
namespace {

using ::testing::Invoke;
using ::testing::NiceMock;
using ::testing::Return;

// One exported function in a form the test can loop over. Turning the result and any output
// argument into text lets functions with different signatures be compared in the same way.
struct Row {
  // Also used to build the expected log text, name plus " refused", so it must match the spelling
  // the wrapper logs.
  const char* name;
  // Calls the function and says what came back; "-" where nothing can.
  std::function<std::string(OrvexRef)> call;
  // The text `call` must give for a handle that is not live. Functions that do not return a bool
  // use a neutral value: -1 for GetTrackCount, which a real count of 0 cannot be confused with, 0
  // for GetState, and an empty list or string elsewhere.
  const char* refused;
};

// Spells out the bool so that it can be joined with an output value, as in "false 7".
std::string B(bool b) { return b ? "true" : "false"; }

// Builds the table once and hands out a reference that stays valid for the rest of the program. A
// new function that takes a handle needs a row here, otherwise the refusal test does not cover it.
const std::vector<Row>& Rows() {
  // Static because the lambdas below capture nothing; they can name a static local but not an
  // ordinary one.
  static const std::string uri = "http://127.0.0.1/x.mpd";
  static const std::vector<Row> rows = {
      {"RegisterListener",
       [](OrvexRef h) {
         static OrvexListener table{};
         RegisterListener(h, &table, nullptr);
         return std::string("-");
       },
       "-"},
      {"UnregisterListener", [](OrvexRef h) { UnregisterListener(h); return std::string("-"); },
       "-"},
      {"Open", [](OrvexRef h) { return B(Open(h, uri)); }, "false"},
      {"Close", [](OrvexRef h) { return B(Close(h)); }, "false"},
      {"StopSource", [](OrvexRef h) { return B(StopSource(h)); }, "false"},
      {"ChangeSource",
       [](OrvexRef h) {
         return B(ChangeSource(h, uri, SourceType::kDash, ContentFormat::kNone, 0, false));
       },
       "false"},
      {"SetAppId", [](OrvexRef h) { SetAppId(h, "a"); return std::string("-"); }, "-"},
      {"SetAppInfo", [](OrvexRef h) { SetAppInfo(h, PlayerAppInfo()); return std::string("-"); },
       "-"},
      {"SetDrm", [](OrvexRef h) { SetDrm(h, drm::Property()); return std::string("-"); }, "-"},
      {"SetPrebufferMode",
       [](OrvexRef h) { SetPrebufferMode(h, true); return std::string("-"); }, "-"},
      {"SetBufferConfig", [](OrvexRef h) { return B(SetBufferConfig(h, {"k", 1})); }, "false"},
      {"Prepare", [](OrvexRef h) { return B(Prepare(h)); }, "false"},
      {"PrepareAsync", [](OrvexRef h) { return B(PrepareAsync(h)); }, "false"},
      {"Start", [](OrvexRef h) { return B(Start(h)); }, "false"},
      {"Stop", [](OrvexRef h) { return B(Stop(h)); }, "false"},
      {"Pause", [](OrvexRef h) { return B(Pause(h)); }, "false"},
      {"Resume", [](OrvexRef h) { return B(Resume(h)); }, "false"},
      {"Seek", [](OrvexRef h) { return B(Seek(h, 1000)); }, "false"},
      {"SetStopPosition",
       [](OrvexRef h) { SetStopPosition(h, 1000); return std::string("-"); }, "-"},
      {"SetPlaybackRate", [](OrvexRef h) { return B(SetPlaybackRate(h, 2.0)); }, "false"},
      {"SetPlaybackRateBySeek", [](OrvexRef h) { return B(SetPlaybackRateBySeek(h, 2.0)); },
       "false"},
      {"Suspend", [](OrvexRef h) { return B(Suspend(h)); }, "false"},
      {"Restore", [](OrvexRef h) { return B(Restore(h, State::kPlaying)); }, "false"},
      {"GetMemento",
       [](OrvexRef h) {
         PlayerMemento m;
         // The output starts at a value no refusal would write. "false 7" then proves that it was
         // left alone, while a function that cleared it first would give "false 0". The duration,
         // position and resource id rows work the same way.
         m.playing_time = 7;
         return B(GetMemento(h, &m)) + " " + std::to_string(m.playing_time);
       },
       "false 7"},
      {"GetState",
       [](OrvexRef h) { return std::to_string(static_cast<int>(GetState(h))); },
       "0"},
      {"GetDuration",
       [](OrvexRef h) {
         int64_t d = 7;
         return B(GetDuration(h, &d)) + " " + std::to_string(d);
       },
       "false 7"},
      {"GetPlayingTime",
       [](OrvexRef h) {
         uint64_t t = 7;
         return B(GetPlayingTime(h, &t)) + " " + std::to_string(t);
       },
       "false 7"},
      {"SetDisplay",
       [](OrvexRef h) { return B(SetDisplay(h, DisplayType::kOverlay, 1, 0, 0, 10, 10)); },
       "false"},
      {"SetDisplayMode",
       [](OrvexRef h) { return B(SetDisplayMode(h, DisplayMode::kFullScreen)); }, "false"},
      {"SetDisplayRoi", [](OrvexRef h) { return B(SetDisplayRoi(h, Geometry())); }, "false"},
      {"SetDisplayRotate",
       [](OrvexRef h) { return B(SetDisplayRotate(h, DisplayRotation::kRotate90)); }, "false"},
      {"GetDisplayRotate",
       [](OrvexRef h) {
         // Starts at a rotation other than kNone so that a reset would show; kRotate270 prints as
         // 3.
         DisplayRotation r = DisplayRotation::kRotate270;
         return B(GetDisplayRotate(h, &r)) + " " + std::to_string(static_cast<int>(r));
       },
       "false 3"},
      {"GetDisplayRotationSupport",
       [](OrvexRef h) {
         // Starts as true because a refusal that wrote false would otherwise go unnoticed.
         bool can = true;
         return B(GetDisplayRotationSupport(h, can)) + " " + B(can);
       },
       "false true"},
      {"IsRotatableDevice", [](OrvexRef h) { return B(IsRotatableDevice(h)); }, "false"},
      {"SetDisplayVisible", [](OrvexRef h) { return B(SetDisplayVisible(h, true)); }, "false"},
      {"SetVideoFrameBufferType",
       [](OrvexRef h) {
         SetVideoFrameBufferType(h, DecodedVideoFrameBufferType::kCopy);
         return std::string("-");
       },
       "-"},
      {"GetVirtualRscId",
       [](OrvexRef h) {
         int id = 7;
         return B(GetVirtualRscId(h, RscType::kVideoRenderer, &id)) + " " + std::to_string(id);
       },
       "false 7"},
      {"SetVolume", [](OrvexRef h) { return B(SetVolume(h, 10)); }, "false"},
      {"SetAudioMute", [](OrvexRef h) { return B(SetAudioMute(h, true)); }, "false"},
      {"GetTrackCount",
       [](OrvexRef h) { return std::to_string(GetTrackCount(h, kTrackTypeAudio)); }, "-1"},
      {"GetTrackInfo", [](OrvexRef h) { return std::to_string(GetTrackInfo(h).size()); }, "0"},
      {"GetActiveTrackInfo",
       [](OrvexRef h) { return std::to_string(GetActiveTrackInfo(h).size()); }, "0"},
      {"GetTrackLanguageCode",
       [](OrvexRef h) { return "[" + GetTrackLanguageCode(h, kTrackTypeAudio, 0) + "]"; }, "[]"},
      {"SelectTrack", [](OrvexRef h) { return B(SelectTrack(h, kTrackTypeAudio, 0)); }, "false"},
      {"Activate", [](OrvexRef h) { return B(Activate(h, kTrackTypeAudio)); }, "false"},
      {"Deactivate", [](OrvexRef h) { return B(Deactivate(h, kTrackTypeAudio)); }, "false"},
      {"SetSubtitlePath", [](OrvexRef h) { return B(SetSubtitlePath(h, "/tmp/s.vtt")); },
       "false"},
      {"SetSilentSubtitle", [](OrvexRef h) { return B(SetSilentSubtitle(h, true)); }, "false"},
      {"SetPreferredLanguage",
       [](OrvexRef h) { return B(SetPreferredLanguage(h, kTrackTypeAudio, "eng", "", "")); },
       "false"},
      {"DrmLicenseAcquiredDone",
       [](OrvexRef h) { DrmLicenseAcquiredDone(h, kTrackTypeVideo); return std::string("-"); },
       "-"},
      {"SetStreamingProperty",
       [](OrvexRef h) { SetStreamingProperty(h, "ADAPTIVE_INFO", "v"); return std::string("-"); },
       "-"},
      {"GetStreamingProperty",
       [](OrvexRef h) { return "[" + GetStreamingProperty(h, "GET_LIVE_DURATION") + "]"; }, "[]"},
      {"SetData", [](OrvexRef h) { return B(SetData(h, "{}")); }, "false"},
      {"GetData",
       [](OrvexRef h) {
         // Not empty, so that clearing the string on refusal would be seen.
         std::string data = "kept";
         return B(GetData(h, data)) + " " + data;
       },
       "false kept"},
  };
  return rows;
}

// Takes over the mock. A test that needs it afterwards must set its expectations or keep a
// reference before calling this.
OrvexRef MockHandle(std::unique_ptr<MockOrvex> mock) {
  return HandleForPlayer(new VideoPlayerOrvex(std::move(mock)));
}

TEST(Handles, NullDestroyedAndUnknownHandles_AreRefusedByEveryFunction) {
  // A StrictMock behind the destroyed handle would fail any forwarded call;
  // ASan sees any use of its memory.
  OrvexRef destroyed = MockHandle(std::make_unique<::testing::StrictMock<MockOrvex>>());
  // The variable keeps its old value, which is the point: it now stands for a handle that a host
  // held on to for too long.
  DestroyPlayer(destroyed);
  const struct {
    const char* what;
    OrvexRef handle;
  } handles[] = {{"null", nullptr},
                 {"destroyed", destroyed},
                 {"unknown", reinterpret_cast<OrvexRef>(uintptr_t{0x7fff0000})}};
  for (const auto& h : handles) {
    for (const Row& row : Rows()) {
      // The assertions are shared by all rows and handles, so the trace is what tells which
      // combination failed.
      SCOPED_TRACE(std::string(h.what) + " handle, " + row.name);
      // Created anew for each row so that the count below covers this one call: a refusal must be
      // logged exactly once, under the function's own name.
      platform::testing::ScopedLogCapture logs;
      EXPECT_EQ(row.refused, row.call(h.handle));
      EXPECT_EQ(1u, logs.Count(std::string(row.name) + " refused"));
    }
  }
  // A second DestroyPlayer is refused too, and only a null one is silent.
  platform::testing::ScopedLogCapture logs;
  // Of these two calls the first logs one refusal and the null one logs nothing. The wider count
  // of "refused" below is therefore also 1, which rules out a message for null in other words.
  DestroyPlayer(destroyed);
  DestroyPlayer(nullptr);
  EXPECT_EQ(1u, logs.Count("DestroyPlayer refused"));
  EXPECT_EQ(1u, logs.Count("refused"));
}

// If a handle were simply the player's address, a reused block would give both players the same
// handle, and a stale one would act on the new player.
TEST(Handles, DestroyedHandle_NeverReachesALaterPlayer) {
  OrvexRef first = CreatePlayer(PlayerType::kDASH);
  ASSERT_NE(first, nullptr);
  DestroyPlayer(first);
  // Allocators like to hand the freed block straight back.
  OrvexRef second = CreatePlayer(PlayerType::kDASH);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  // Opening moves only the second player to kIdle. If the old handle led to the same player, it
  // would read kIdle below instead of kNone.
  EXPECT_TRUE(Open(second, "http://127.0.0.1/x.mpd"));
  EXPECT_EQ(State::kNone, GetState(first));
  EXPECT_EQ(State::kIdle, GetState(second));
  // Asking for the handle of a player that already has one must return that same handle and not
  // issue another.
  EXPECT_EQ(HandleForPlayer(PlayerFromHandle(second)), second);
  DestroyPlayer(second);
}

// Three threads take part: one held inside Open, one in DestroyPlayer, and the test thread
// checking both. The promises fix the order, so the outcome does not depend on timing.
TEST(Handles, DestroyPlayer_RefusesNewCallsAtOnceAndWaitsForOneRunning) {
  auto mock = std::make_unique<NiceMock<MockOrvex>>();
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  // Atomic because the thread running Open writes it and the test thread reads it.
  std::atomic<bool> open_returned{false};
  EXPECT_CALL(*mock, Open(::testing::_)).WillOnce(Invoke([&](const std::string&) {
    entered.set_value();
    released.wait();
    open_returned = true;
    return true;
  }));
  OrvexRef h = MockHandle(std::move(mock));

  // The async policy is needed: a deferred task would not start until get(), and the wait for
  // `entered` below would never end.
  std::future<bool> open = std::async(std::launch::async, [h] { return Open(h, "u"); });
  // Without this wait DestroyPlayer could win the race; Open would then be refused and there would
  // be no running call to wait for.
  entered.get_future().wait();
  std::future<void> destroy = std::async(std::launch::async, [h] { DestroyPlayer(h); });
  // The handle stops being live before the running call ends...
  while (PlayerFromHandle(h) != nullptr) std::this_thread::yield();
  // A new call is turned away at once. If it queued behind the pending destroy, the test would
  // hang here, since Open is not released until later.
  EXPECT_EQ(State::kNone, GetState(h));
  // ...and the player is not destroyed while that call runs.
  EXPECT_EQ(std::future_status::timeout, destroy.wait_for(std::chrono::milliseconds(0)));
  // Must come after the zero-length wait above, which checks that the destroy is still pending
  // while Open is held.
  release.set_value();
  ASSERT_EQ(std::future_status::ready, destroy.wait_for(std::chrono::seconds(10)));
  // Set at the end of the mock's Open, so finding it true once the destroy has finished shows
  // which of the two ended first.
  EXPECT_TRUE(open_returned);
  // The call that was already running keeps its real result, even though its handle died in the
  // meantime.
  EXPECT_TRUE(open.get());
}

// DestroyPlayer waits for running calls, and here the running call is further up the same thread's
// stack. Waiting would never end, so the request has to be refused.
TEST(Handles, DestroyPlayer_FromACallbackInsideACallOnTheHandle_IsRefused) {
  auto mock = std::make_unique<NiceMock<MockOrvex>>();
  // Kept because expectations are still added after the mock has moved into the player.
  MockOrvex& m = *mock;
  OrvexRef h = MockHandle(std::move(mock));
  // Reached through user_data, because the callback is a plain function pointer and its lambda
  // cannot capture anything.
  struct Host {
    OrvexRef handle;
    bool destroy_refused = false;
  } host{h};
  OrvexListener table{};
  table.prepared_callback = [](bool, void* user_data) {
    auto* self = static_cast<Host*>(user_data);
    platform::testing::ScopedLogCapture logs;
    DestroyPlayer(self->handle);
    // The refusal is recognised by its log line; the result is stored and checked once Prepare has
    // returned.
    self->destroy_refused = logs.Count("DestroyPlayer refused") == 1;
  };
  // Holds the listener that the wrapper hands to the player, so that the mock can report events as
  // a real player would.
  EventListener* adapter = nullptr;
  EXPECT_CALL(m, RegisterListener(::testing::_, ::testing::_))
      .WillOnce(Invoke([&](EventListener* l, void*) { adapter = l; }));
  RegisterListener(h, &table, &host);
  ASSERT_NE(adapter, nullptr);
  // The player reports OnPrepareDone on the calling thread, inside Prepare.
  EXPECT_CALL(m, Prepare()).WillOnce(Invoke([&] {
    // The whole chain runs on one thread: Prepare enters the mock, the listener calls
    // prepared_callback, and that calls DestroyPlayer while Prepare is still active.
    adapter->OnPrepareDone(true, &host);
    return true;
  }));
  EXPECT_TRUE(Prepare(h));
  EXPECT_TRUE(host.destroy_refused);
  // A refused destroy must leave the handle fully usable, so a further call still has to reach the
  // mock.
  EXPECT_CALL(m, Stop()).WillOnce(Return(true));
  EXPECT_TRUE(Stop(h));  // still live
  // With no call in progress the same request now succeeds, and the handle no longer leads to a
  // player.
  DestroyPlayer(h);
  EXPECT_EQ(PlayerFromHandle(h), nullptr);
}

}  // namespace
}  // namespace testing
}  // namespace orvex
