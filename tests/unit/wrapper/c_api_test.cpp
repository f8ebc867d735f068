/*
 * Checks the C-style wrapper from the host's side: which players CreatePlayer builds, whether
 * calls on a handle reach the player unchanged, and whether the binary interface stays as hosts
 * expect. The forwarding test puts a StrictMock inside a real VideoPlayerOrvex and turns that into
 * a handle, so a call travels from the exported function through the handle to the mock, and its
 * result travels back the same way. The last two tests make no player calls: one pins the listener
 * table's memory layout, the other reads the built library's symbol table with nm.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "mock_orvex.h"
#include "orvex_wrapper.h"
#include "platform/log_capture.h"
#include "video_player_orvex.h"

namespace orvex {
namespace testing {
namespace {

using ::testing::_;
using ::testing::DoAll;
using ::testing::Eq;
using ::testing::Field;
using ::testing::Pointee;
using ::testing::Ref;
using ::testing::Return;
using ::testing::SetArgPointee;
using ::testing::SetArgReferee;
using ::testing::StrictMock;

// The cast lets through numbers that CreatePlayer builds no player for, as a host passing a raw
// integer could. The answer has to be a null handle, and the number is streamed so that a failure
// shows which one got through.
TEST(CApi, CreatePlayer_UnknownTypes_YieldNullHandle) {
  for (int type : {2, -1, 42}) {
    EXPECT_EQ(CreatePlayer(static_cast<PlayerType>(type)), nullptr) << type;
  }
}

// There is no assertion because returning normally is the whole requirement; a crash on null would
// end the test run.
TEST(CApi, DestroyPlayer_NullHandle_DoesNothing) { DestroyPlayer(nullptr); }

// A handle does not reveal which player stands behind it, so the creation log line is used to tell
// the two types apart.
TEST(CApi, CreatePlayer_KnownTypes_ReachTheirPlayers) {
  struct Case {
    PlayerType type;
    const char* creation_line;
  } cases[] = {{PlayerType::kDefault, "Create generic Player ["},
               {PlayerType::kDASH, "Create kDASH Player ["}};
  for (const Case& c : cases) {
    // The capture has to exist before CreatePlayer runs, or the creation line would be missed. A
    // new one for each case keeps the expected count at 1 instead of adding up over the loop.
    platform::testing::ScopedLogCapture logs;
    OrvexRef handle = CreatePlayer(c.type);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(logs.Count(c.creation_line), 1u) << c.creation_line;
    // A refused handle also reads as kNone, so this line alone does not prove that the handle is
    // live; the null check and the log count above carry that part.
    EXPECT_EQ(GetState(handle), State::kNone);
    // Neither player accepts a prepare before an open.
    EXPECT_FALSE(Prepare(handle));
    DestroyPlayer(handle);
  }
}

// Each function hands its arguments on unchanged and returns the player's
// result unchanged. Distinct values catch swapped or dropped arguments.
TEST(CApi, EveryFunction_ForwardsArgumentsAndResult) {
  // StrictMock fails the test on any call without a matching expectation, so a function that
  // forwards to the wrong method, or makes an extra call, is caught as well.
  auto owned = std::make_unique<StrictMock<MockOrvex>>();
  // Taken before the move below empties `owned`. The mock itself stays at the same address, so the
  // reference holds until DestroyPlayer ends the player.
  StrictMock<MockOrvex>& m = *owned;
  OrvexRef h = HandleForPlayer(new VideoPlayerOrvex(std::move(owned)));

  const std::string uri = "http://127.0.0.1/x.mpd";
  EXPECT_CALL(m, Open(uri)).WillOnce(Return(true));
  EXPECT_TRUE(Open(h, uri));
  // Some results are false on purpose: a wrapper that returned a fixed true, or ignored the
  // player's answer, would pass if each expectation returned true.
  EXPECT_CALL(m, Close()).WillOnce(Return(false));
  EXPECT_FALSE(Close(h));
  EXPECT_CALL(m, StopSource()).WillOnce(Return(true));
  EXPECT_TRUE(StopSource(h));
  EXPECT_CALL(m, ChangeSource(uri, SourceType::kHls, ContentFormat::kMpegts, 777u, true))
      .WillOnce(Return(true));
  EXPECT_TRUE(ChangeSource(h, uri, SourceType::kHls, ContentFormat::kMpegts, 777, true));

  // Setters without a result leave nothing to compare, so the expectation is the entire check: the
  // call must arrive once, with this argument.
  EXPECT_CALL(m, SetAppId(std::string("app.1")));
  SetAppId(h, "app.1");
  PlayerAppInfo info;
  info.id = "id";
  // Ref compares addresses, not contents. The wrapper must pass on the caller's own object; a copy
  // with equal fields would fail here, and likewise for the DRM property and the display region.
  EXPECT_CALL(m, SetAppInfo(Ref(info)));
  SetAppInfo(h, info);
  drm::Property drm_property;
  EXPECT_CALL(m, SetDrm(Ref(drm_property)));
  SetDrm(h, drm_property);
  EXPECT_CALL(m, SetPrebufferMode(true));
  SetPrebufferMode(h, true);
  const std::pair<std::string, int> config{"total_buffer_size_in_time", 5};
  EXPECT_CALL(m, SetBufferConfig(config)).WillOnce(Return(true));
  EXPECT_TRUE(SetBufferConfig(h, config));

  EXPECT_CALL(m, Prepare()).WillOnce(Return(true));
  EXPECT_TRUE(Prepare(h));
  EXPECT_CALL(m, PrepareAsync()).WillOnce(Return(false));
  EXPECT_FALSE(PrepareAsync(h));
  EXPECT_CALL(m, Start()).WillOnce(Return(true));
  EXPECT_TRUE(Start(h));
  EXPECT_CALL(m, Stop()).WillOnce(Return(true));
  EXPECT_TRUE(Stop(h));
  EXPECT_CALL(m, Pause()).WillOnce(Return(false));
  EXPECT_FALSE(Pause(h));
  EXPECT_CALL(m, Resume()).WillOnce(Return(true));
  EXPECT_TRUE(Resume(h));
  // This position does not fit in 32 bits. Cut to 32 bits it would arrive as 3197704724
  // (123456789012 minus 28 times 4294967296), so a narrowed parameter on the way fails the match.
  EXPECT_CALL(m, Seek(123456789012u)).WillOnce(Return(true));
  EXPECT_TRUE(Seek(h, 123456789012u));
  EXPECT_CALL(m, SetStopPosition(4242u));
  SetStopPosition(h, 4242);
  // The fraction matters: passing through an integer would turn 1.5 into 1. The seek-based variant
  // below uses a negative rate so that a lost sign shows too.
  EXPECT_CALL(m, SetPlaybackRate(1.5)).WillOnce(Return(true));
  EXPECT_TRUE(SetPlaybackRate(h, 1.5));
  EXPECT_CALL(m, SetPlaybackRateBySeek(-4.0)).WillOnce(Return(false));
  EXPECT_FALSE(SetPlaybackRateBySeek(h, -4.0));
  EXPECT_CALL(m, Suspend()).WillOnce(Return(true));
  EXPECT_TRUE(Suspend(h));
  EXPECT_CALL(m, Restore(State::kPaused)).WillOnce(Return(true));
  EXPECT_TRUE(Restore(h, State::kPaused));
  PlayerMemento memento;
  // The expected argument is the pointer itself, so the player has to fill the host's own object
  // and not a temporary.
  EXPECT_CALL(m, GetMemento(&memento)).WillOnce(Return(true));
  EXPECT_TRUE(GetMemento(h, &memento));
  EXPECT_CALL(m, GetState()).WillOnce(Return(State::kTrackSourceReady));
  EXPECT_EQ(GetState(h), State::kTrackSourceReady);
  int64_t duration = 0;
  // DoAll runs its actions in order and returns the value of the last: -5 is written through the
  // pointer, then true is returned. A negative number also shows that the signed 64-bit type
  // survives the trip.
  EXPECT_CALL(m, GetDuration(&duration)).WillOnce(DoAll(SetArgPointee<0>(-5), Return(true)));
  EXPECT_TRUE(GetDuration(h, &duration));
  EXPECT_EQ(duration, -5);
  uint64_t position = 0;
  EXPECT_CALL(m, GetPlayingTime(&position)).WillOnce(DoAll(SetArgPointee<0>(99u), Return(true)));
  EXPECT_TRUE(GetPlayingTime(h, &position));
  EXPECT_EQ(position, 99u);

  // All six values after the handle differ, so exchanging any two of the trailing integers breaks
  // the match.
  EXPECT_CALL(m, SetDisplay(DisplayType::kOverlay, 11u, 1, 2, 3, 4)).WillOnce(Return(true));
  EXPECT_TRUE(SetDisplay(h, DisplayType::kOverlay, 11, 1, 2, 3, 4));
  EXPECT_CALL(m, SetDisplayMode(DisplayMode::kDstRoi)).WillOnce(Return(true));
  EXPECT_TRUE(SetDisplayMode(h, DisplayMode::kDstRoi));
  Geometry roi;
  EXPECT_CALL(m, SetDisplayRoi(Ref(roi))).WillOnce(Return(false));
  EXPECT_FALSE(SetDisplayRoi(h, roi));
  EXPECT_CALL(m, SetDisplayRotate(DisplayRotation::kRotate270)).WillOnce(Return(true));
  EXPECT_TRUE(SetDisplayRotate(h, DisplayRotation::kRotate270));
  DisplayRotation rotation = DisplayRotation::kNone;
  EXPECT_CALL(m, GetDisplayRotate(&rotation))
      .WillOnce(DoAll(SetArgPointee<0>(DisplayRotation::kRotate90), Return(true)));
  EXPECT_TRUE(GetDisplayRotate(h, &rotation));
  EXPECT_EQ(rotation, DisplayRotation::kRotate90);
  // Starts as false so that the true checked below can only have come from the mock. This output
  // is a reference and not a pointer, hence Ref and SetArgReferee in place of the address and
  // SetArgPointee.
  bool can_rotate = false;
  EXPECT_CALL(m, GetDisplayRotationSupport(Ref(can_rotate)))
      .WillOnce(DoAll(SetArgReferee<0>(true), Return(true)));
  EXPECT_TRUE(GetDisplayRotationSupport(h, can_rotate));
  EXPECT_TRUE(can_rotate);
  EXPECT_CALL(m, IsRotatableDevice()).WillOnce(Return(true));
  EXPECT_TRUE(IsRotatableDevice(h));
  EXPECT_CALL(m, SetDisplayVisible(false)).WillOnce(Return(true));
  EXPECT_TRUE(SetDisplayVisible(h, false));
  EXPECT_CALL(m, SetVideoFrameBufferType(DecodedVideoFrameBufferType::kScale));
  SetVideoFrameBufferType(h, DecodedVideoFrameBufferType::kScale);
  int virtual_id = 0;
  // Action indexes count from zero, so SetArgPointee<1> writes to the second argument, the output
  // pointer.
  EXPECT_CALL(m, GetVirtualRscId(RscType::kVideoRenderer, &virtual_id))
      .WillOnce(DoAll(SetArgPointee<1>(3), Return(true)));
  EXPECT_TRUE(GetVirtualRscId(h, RscType::kVideoRenderer, &virtual_id));
  EXPECT_EQ(virtual_id, 3);

  EXPECT_CALL(m, SetVolume(37)).WillOnce(Return(true));
  EXPECT_TRUE(SetVolume(h, 37));
  EXPECT_CALL(m, SetAudioMute(true)).WillOnce(Return(false));
  EXPECT_FALSE(SetAudioMute(h, true));

  // 4 is neither zero nor the -1 that a refused handle yields, so it must be the player's answer.
  EXPECT_CALL(m, GetTrackCount(kTrackTypeSubtitle)).WillOnce(Return(4));
  EXPECT_EQ(GetTrackCount(h, kTrackTypeSubtitle), 4);
  Track t;
  t.mimetype = "video/x-h265";
  // The same track twice is enough here because only the length is checked; the active-track call
  // below checks that a field survives being returned.
  EXPECT_CALL(m, GetTrackInfo()).WillOnce(Return(std::vector<Track>{t, t}));
  EXPECT_EQ(GetTrackInfo(h).size(), 2u);
  EXPECT_CALL(m, GetActiveTrackInfo()).WillOnce(Return(std::vector<Track>{t}));
  std::vector<Track> active = GetActiveTrackInfo(h);
  // Stops the test before active[0] would read from an empty vector.
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(active[0].mimetype, "video/x-h265");
  EXPECT_CALL(m, GetTrackLanguageCode(kTrackTypeAudio, 2)).WillOnce(Return("deu"));
  EXPECT_EQ(GetTrackLanguageCode(h, kTrackTypeAudio, 2), "deu");
  EXPECT_CALL(m, SelectTrack(kTrackTypeAudio, 1)).WillOnce(Return(true));
  EXPECT_TRUE(SelectTrack(h, kTrackTypeAudio, 1));
  EXPECT_CALL(m, Activate(kTrackTypeVideo)).WillOnce(Return(true));
  EXPECT_TRUE(Activate(h, kTrackTypeVideo));
  EXPECT_CALL(m, Deactivate(kTrackTypeSubtitle)).WillOnce(Return(false));
  EXPECT_FALSE(Deactivate(h, kTrackTypeSubtitle));
  EXPECT_CALL(m, SetSubtitlePath(std::string("/tmp/s.vtt"))).WillOnce(Return(true));
  EXPECT_TRUE(SetSubtitlePath(h, "/tmp/s.vtt"));
  EXPECT_CALL(m, SetSilentSubtitle(true)).WillOnce(Return(false));
  EXPECT_FALSE(SetSilentSubtitle(h, true));
  // Three different languages make the order visible: exchanging any two of them fails the match.
  EXPECT_CALL(m, SetPreferredLanguage(kTrackTypeAudio, std::string("eng"), std::string("fra"),
                                      std::string("spa")))
      .WillOnce(Return(true));
  EXPECT_TRUE(SetPreferredLanguage(h, kTrackTypeAudio, "eng", "fra", "spa"));

  EXPECT_CALL(m, DrmLicenseAcquiredDone(kTrackTypeVideo));
  DrmLicenseAcquiredDone(h, kTrackTypeVideo);
  EXPECT_CALL(m, SetStreamingProperty(std::string("ADAPTIVE_INFO"), std::string("v")));
  SetStreamingProperty(h, "ADAPTIVE_INFO", "v");
  EXPECT_CALL(m, GetStreamingProperty(std::string("GET_LIVE_DURATION"))).WillOnce(Return("12"));
  EXPECT_EQ(GetStreamingProperty(h, "GET_LIVE_DURATION"), "12");
  EXPECT_CALL(m, SetData(std::string("{\"max-bandwidth\":1}"))).WillOnce(Return(true));
  EXPECT_TRUE(SetData(h, "{\"max-bandwidth\":1}"));
  std::string json;
  EXPECT_CALL(m, GetData(Ref(json))).WillOnce(DoAll(SetArgReferee<0>("{}"), Return(true)));
  EXPECT_TRUE(GetData(h, json));
  EXPECT_EQ(json, "{}");

  // The mock must receive the player behind the handle as its listener, not the host's table. The
  // player sits in between and turns reported events into table callbacks. The value 0x5 is only
  // compared here, so it need not point to anything.
  EXPECT_CALL(m, RegisterListener(PlayerFromHandle(h), reinterpret_cast<void*>(0x5)));
  OrvexListener table{};
  RegisterListener(h, &table, reinterpret_cast<void*>(0x5));
  // No expectation is set for this call, so StrictMock would fail the test if it reached the mock.
  // Unregistering is settled in the layers above it.
  UnregisterListener(h);

  // From here `m` refers to a destroyed mock. Its destruction is also when gMock checks that the
  // expectations were met.
  DestroyPlayer(h);
}

// Hosts are compiled against this layout: 19 pointers in a fixed order.
TEST(CApi, ListenerTable_HasItsFieldsInOrder) {
  // The offset loop alone would miss a field appended at the end; the total size catches it. With
  // 8-byte pointers the table is 152 bytes and its last field starts at 144.
  EXPECT_EQ(sizeof(OrvexListener), 19 * sizeof(void*));
  // The order of this list is the contract being checked, so moving entries to match a reordered
  // struct would hide the break from the test.
  const size_t offsets[] = {
      offsetof(OrvexListener, prepared_callback),
      offsetof(OrvexListener, seek_completed_callback),
      offsetof(OrvexListener, resource_conflicted_callback),
      offsetof(OrvexListener, buffering_callback),
      offsetof(OrvexListener, completed_callback),
      offsetof(OrvexListener, playing_callback),
      offsetof(OrvexListener, error_callback),
      offsetof(OrvexListener, error_message_callback),
      offsetof(OrvexListener, adaptive_streaming_control_callback),
      offsetof(OrvexListener, drm_init_data_callback),
      offsetof(OrvexListener, closed_caption_data_callback),
      offsetof(OrvexListener, cue_event_callback),
      offsetof(OrvexListener, data_range_event_callback),
      offsetof(OrvexListener, stop_reach_event_callback),
      offsetof(OrvexListener, cue_out_cont_event_callback),
      offsetof(OrvexListener, change_source_done_callback),
      offsetof(OrvexListener, state_changed_to_playing_callback),
      offsetof(OrvexListener, drm_type_callback),
      offsetof(OrvexListener, subtitle_data_callback),
  };
  // The index is streamed so that a failure names the first field out of place: inserting one at
  // position 3 makes 3 and later entries fail.
  for (size_t i = 0; i < 19; ++i) EXPECT_EQ(offsets[i], i * sizeof(void*)) << i;
}

// The host finds every function by its plain name.
TEST(CApi, ExportedNames_AreUnmangled) {
  // The list is kept by hand: a newly exported function is checked only once its name is added
  // here.
  const char* names[] = {"CreatePlayer",
                         "DestroyPlayer",
                         "RegisterListener",
                         "UnregisterListener",
                         "Open",
                         "Close",
                         "StopSource",
                         "ChangeSource",
                         "SetAppId",
                         "SetAppInfo",
                         "SetDrm",
                         "SetPrebufferMode",
                         "SetBufferConfig",
                         "Prepare",
                         "PrepareAsync",
                         "Start",
                         "Stop",
                         "Pause",
                         "Resume",
                         "Seek",
                         "SetStopPosition",
                         "SetPlaybackRate",
                         "SetPlaybackRateBySeek",
                         "Suspend",
                         "Restore",
                         "GetMemento",
                         "GetState",
                         "GetDuration",
                         "GetPlayingTime",
                         "SetDisplay",
                         "SetDisplayMode",
                         "SetDisplayRoi",
                         "SetDisplayRotate",
                         "GetDisplayRotate",
                         "GetDisplayRotationSupport",
                         "IsRotatableDevice",
                         "SetDisplayVisible",
                         "SetVideoFrameBufferType",
                         "GetVirtualRscId",
                         "SetVolume",
                         "SetAudioMute",
                         "GetTrackCount",
                         "GetTrackInfo",
                         "GetActiveTrackInfo",
                         "GetTrackLanguageCode",
                         "SelectTrack",
                         "Activate",
                         "Deactivate",
                         "SetSubtitlePath",
                         "SetSilentSubtitle",
                         "SetPreferredLanguage",
                         "DrmLicenseAcquiredDone",
                         "SetStreamingProperty",
                         "GetStreamingProperty",
                         "SetData",
                         "GetData"};

  // -D reads the dynamic symbol table, the one a host resolves names against, and --defined-only
  // leaves out symbols the library merely imports. The macro must expand to a string literal
  // holding the library's path.
  std::string command = std::string("nm -D --defined-only ") + ORVEX_WRAPPER_LIBRARY;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::map<std::string, std::string> kind_of;  // symbol -> nm type letter
  char buffer[4096];
  while (fgets(buffer, sizeof(buffer), pipe)) {
    std::istringstream line(buffer);
    std::string address, kind, name;
    // A defined symbol prints as address, type letter and name. Lines with fewer than three fields
    // are skipped.
    if (line >> address >> kind >> name) kind_of[name] = kind;
  }
  // Closing waits for nm and returns its exit status. Checking it first keeps a failed command
  // from looking like a library with missing exports.
  ASSERT_EQ(pclose(pipe), 0) << command;

  for (const char* name : names) {
    auto it = kind_of.find(name);
    // Has to be an ASSERT, because the next line reads through the iterator.
    ASSERT_NE(it, kind_of.end()) << name << " is not exported unmangled";
    // An upper-case T is a global symbol in the code section; a lower-case t would be local and a
    // W weak.
    EXPECT_EQ(it->second, "T") << name;
  }
  // The handle conversions are C++ functions with mangled names.
  bool handle_for = false, from_handle = false;
  for (const auto& entry : kind_of) {
    // Searching backwards from position 0 can only match at the very start, so this keeps just the
    // names with the C++ mangling prefix.
    if (entry.first.rfind("_Z", 0) != 0) continue;
    // Mangled names carry each identifier after its length: HandleForPlayer has 15 letters and
    // PlayerFromHandle 16. Looking for that piece avoids spelling out the parameter types, and |=
    // keeps a hit from an earlier symbol.
    handle_for |= entry.first.find("15HandleForPlayer") != std::string::npos;
    from_handle |= entry.first.find("16PlayerFromHandle") != std::string::npos;
  }
  EXPECT_TRUE(handle_for);
  EXPECT_TRUE(from_handle);
}

}  // namespace
}  // namespace testing
}  // namespace orvex
