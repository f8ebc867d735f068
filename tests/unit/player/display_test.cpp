/*
 * Checks the player's display, audio and resource calls on fake components: in which states each
 * one acts, whether it reaches the renderer, and what is logged on refusal. Rows lists the
 * operations, and DisplayStateTable drives a new player into one state per test and runs the whole
 * list there. The other tests open the player themselves where they need a renderer, or replace
 * the platform config and ask peer_ for the panel and multi-screen answers.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/services_testing.h"
#include "player_fixture.h"

namespace orvex {
namespace testing {
namespace {

// Leaves out kNone: these operations need an opened player.
const std::set<State> kAny = {State::kIdle, State::kTrackSourceReady, State::kReady,
                              State::kPlaying, State::kPaused};
const std::set<State> kPrepared = {State::kReady, State::kPlaying, State::kPaused};
const std::set<State> kRunning = {State::kPlaying, State::kPaused};
// kTrackSourceReady is in neither this set nor kPrepared, so operations using either set are
// refused there.
const std::set<State> kNotPrepared = {State::kNone, State::kIdle};
const std::set<State> kAnyButPlaying = {State::kIdle, State::kTrackSourceReady, State::kReady,
                                        State::kPaused};

// The first two differ only by the space before the comma, and the state's number is appended to
// them when matching. kLower is matched without a number. Changing the player's log text means
// changing these.
constexpr const char* kSpaced = "Invalid State , current ";
constexpr const char* kUnspaced = "Invalid State, current ";
constexpr const char* kLower = "invalid state";

// One operation and its contract. In the states of acts_in the call returns true and reaches the
// renderer once, if renderer_call is set. In other states it returns false, leaves the renderer
// alone and logs the refusal at refusal_prio.
struct OperationRow {
  const char* name;
  std::function<bool(DashPlayer&)> call;
  std::set<State> acts_in;
  const char* renderer_call;  // null: the operation only stores a value
  const char* refusal;        // log text when refused
  int refusal_prio;
};

std::vector<OperationRow> Rows() {
  // Both locals are captured by copy in mutable lambdas, so the addresses passed to the player
  // point into the stored callable. Capturing by reference would leave them dangling once Rows
  // returns.
  int id = 0;
  DisplayRotation rotation = DisplayRotation::kNone;
  return {
      {"SetDisplay", [](DashPlayer& p) { return p.SetDisplay(DisplayType::kOverlay, 1, 0, 0, 10, 10); },
       kAny, "SetDisplay", kSpaced, LOG_PRIO_ERROR},
      {"SetDisplayWindow", [](DashPlayer& p) { return p.SetDisplay(DisplayType::kOverlay, nullptr); },
       kAny, "SetDisplay", kSpaced, LOG_PRIO_ERROR},
      {"SetDisplayMode", [](DashPlayer& p) { return p.SetDisplayMode(DisplayMode::kFullScreen); },
       kAny, "SetDisplayMode", kSpaced, LOG_PRIO_ERROR},
      {"SetDisplayRoi", [](DashPlayer& p) { return p.SetDisplayRoi(Geometry{0, 0, 5, 5}); }, kAny,
       "SetDisplayRoi", kUnspaced, LOG_PRIO_ERROR},
      {"SetVideoRoi", [](DashPlayer& p) { return p.SetVideoRoi(CropArea{}); }, kAny, "SetVideoRoi",
       kUnspaced, LOG_PRIO_ERROR},
      {"SetDisplayRotate",
       [](DashPlayer& p) { return p.SetDisplayRotate(DisplayRotation::kRotate90); }, kAny,
       "SetDisplayRotate", kUnspaced, LOG_PRIO_ERROR},
      {"GetDisplayRotate", [rotation](DashPlayer& p) mutable { return p.GetDisplayRotate(&rotation); },
       kAny, "GetDisplayRotate", kSpaced, LOG_PRIO_ERROR},
      {"SetDisplayVisible", [](DashPlayer& p) { return p.SetDisplayVisible(true); }, kAny,
       "SetDisplayVisible", kSpaced, LOG_PRIO_ERROR},
      {"SetAudioMute", [](DashPlayer& p) { return p.SetAudioMute(true); }, kAny, "SetAudioMute",
       kSpaced, LOG_PRIO_ERROR},
      {"GetDisplayRotationSupport",
       [](DashPlayer& p) {
         // Only the return value counts for the table; what is written to the flag is checked in
         // DisplayRotationSupport_ReadsAttribute12.
         bool supported = true;
         bool ret = p.GetDisplayRotationSupport(supported);
         return ret;
       },
       kPrepared, "GetAttribute", kSpaced, LOG_PRIO_ERROR},
      {"GetVirtualRscId",
       [id](DashPlayer& p) mutable { return p.GetVirtualRscId(RscType::kVideoRenderer, &id); },
       kPrepared, "GetVirtualRscId", kSpaced, LOG_PRIO_ERROR},
      {"SetAlternativeVideoResource", [](DashPlayer& p) { return p.SetAlternativeVideoResource(1); },
       kNotPrepared, nullptr, kSpaced, LOG_PRIO_ERROR},
      {"SetAdvancedPictureQualityType",
       [](DashPlayer& p) { return p.SetAdvancedPictureQualityType(AdvPictureQualityType::kKanvi); },
       kNotPrepared, nullptr, kSpaced, LOG_PRIO_ERROR},
      {"SetVolume", [](DashPlayer& p) { return p.SetVolume(5); }, kRunning, "SetVolume", kLower,
       LOG_PRIO_DEBUG},
      {"GetVolume",
       [](DashPlayer& p) {
         int volume = 0;
         return p.GetVolume(&volume);
       },
       kRunning, "GetVolume", kLower, LOG_PRIO_DEBUG},
      {"SetAntiAcousticShock", [](DashPlayer& p) { return p.SetAntiAcousticShock(); },
       kAnyButPlaying, "SetAntiAcousticShock", kLower, LOG_PRIO_DEBUG},
  };
}

class DisplayStateTable : public PlayerTest, public ::testing::WithParamInterface<State> {
 protected:
  // Drives the player into `state` on the fakes.
  void Reach(State state) {
    if (state == State::kNone) return;
    // With prebuffer mode on, the Prepare call below ends in kTrackSourceReady instead of kReady,
    // so it has to be set beforehand.
    if (state == State::kTrackSourceReady) player_->SetPrebufferMode(true);
    ASSERT_TRUE(player_->Open("http://127.0.0.1/a.mpd"));
    if (state == State::kIdle) return;
    ASSERT_TRUE(player_->Prepare());
    if (state == State::kTrackSourceReady || state == State::kReady) return;
    ASSERT_TRUE(player_->Start());
    if (state == State::kPaused) {
      ASSERT_TRUE(player_->Pause());
    }
  }
};

TEST_P(DisplayStateTable, EachOperationActsOnlyInItsStates) {
  const State state = GetParam();
  Reach(state);
  // A failed ASSERT inside Reach returns only from Reach. This check stops the test, so the table
  // never runs in the wrong state.
  ASSERT_EQ(player_->GetState(), state);
  for (const OperationRow& row : Rows()) {
    const bool acts = row.acts_in.count(state) > 0;
    // The fake keeps counting across rows, and two rows share "SetDisplay", so each row compares
    // with the count just before its own call. In kNone there may be no renderer to ask.
    const size_t calls = renderer() && row.renderer_call ? renderer()->CountOf(row.renderer_call) : 0;
    // A new capture for each row keeps an earlier row's refusal from matching this one.
    platform::testing::ScopedLogCapture logs;
    EXPECT_EQ(row.call(*player_), acts) << row.name;
    if (row.renderer_call && renderer()) {
      EXPECT_EQ(renderer()->CountOf(row.renderer_call), calls + (acts ? 1 : 0)) << row.name;
    }
    // Compared as std::string, because == on two char pointers would compare addresses.
    const std::string refusal = std::string(row.refusal) == kLower
                                    ? std::string(kLower)
                                    : row.refusal + std::to_string(static_cast<int>(state));
    // Checked both ways: a refused call must log this text, and a call that acts must not.
    EXPECT_EQ(logs.Contains(refusal, row.refusal_prio), !acts) << row.name << ": " << refusal;
  }
  EXPECT_EQ(player_->GetState(), state) << "no operation of the table changes the state";
}

INSTANTIATE_TEST_SUITE_P(Display, DisplayStateTable,
                         ::testing::Values(State::kNone, State::kIdle, State::kTrackSourceReady,
                                           State::kReady, State::kPlaying, State::kPaused),
                         [](const ::testing::TestParamInfo<State>& info) {
                           // Test names may hold only letters, digits and underscores, so the
                           // state's number serves as the suffix.
                           return std::to_string(static_cast<int>(info.param));
                         });

TEST_F(PlayerTest, DisplayArguments_AreCheckedBeforeTheRenderer) {
  // The table shows that these operations are accepted in kIdle, so a refusal here comes from the
  // arguments and not from the state.
  ASSERT_TRUE(player_->Open("http://127.0.0.1/a.mpd"));
  struct Case {
    std::function<bool()> call;
    const char* log;
  };
  // One bad value per row: a negative x, a zero width, a negative y, a crop area whose third value
  // is zero, and a rotation cast from 4.
  const std::vector<Case> cases = {
      {[&] { return player_->SetDisplay(DisplayType::kOverlay, 1, -1, 0, 10, 10); },
       "invalid display coordinates value/s"},
      {[&] { return player_->SetDisplay(DisplayType::kOverlay, 1, 0, 0, 0, 10); },
       "invalid display coordinates value/s"},
      {[&] { return player_->SetDisplayRoi(Geometry{0, -2, 5, 5}); }, "invalid roi value/s"},
      {[&] { return player_->SetVideoRoi(CropArea{0.0, 0.0, 0.0, 1.0}); }, "invalid roi value/s"},
      {[&] { return player_->SetDisplayRotate(static_cast<DisplayRotation>(4)); },
       "Invalid Rotation Value"},
  };
  for (const Case& c : cases) {
    platform::testing::ScopedLogCapture logs;
    EXPECT_FALSE(c.call()) << c.log;
    EXPECT_TRUE(logs.Contains(c.log, LOG_PRIO_ERROR)) << c.log;
  }
  // The counts are unsigned, so a sum of zero means that each is zero.
  EXPECT_EQ(renderer()->CountOf("SetDisplay") + renderer()->CountOf("SetDisplayRoi") +
                renderer()->CountOf("SetVideoRoi") + renderer()->CountOf("SetDisplayRotate"),
            0u);
  EXPECT_FALSE(player_->GetVirtualRscId(RscType::kVideoRenderer, nullptr));
}

TEST_F(PlayerTest, SetDisplayRotate_On2019Sets_IsRefusedSilently) {
  // The year is recognised in both its two-digit and its four-digit form.
  for (int year : {19, 2019}) {
    platform::testing::ScopedPlatformConfig platform(
        "{\"sysinfo\": {\"com.quessa/featureconf/product.tv_year\": " + std::to_string(year) +
        "}}");
    // The player stays open between the passes, so only the first one opens it. The config is
    // already in place by then.
    if (player_->GetState() == State::kNone) {
      ASSERT_TRUE(player_->Open("http://127.0.0.1/a.mpd"));
    }
    EXPECT_FALSE(player_->SetDisplayRotate(DisplayRotation::kRotate90)) << year;
  }
  EXPECT_EQ(renderer()->CountOf("SetDisplayRotate"), 0u);
}

TEST_F(PlayerTest, Mute_IsRememberedOnlyWhenTheRendererTakesIt_AndForgottenAtOpen) {
  EXPECT_FALSE(player_->IsMuted());
  ASSERT_TRUE(player_->Open("http://127.0.0.1/a.mpd"));
  EXPECT_FALSE(player_->IsMuted());
  ASSERT_TRUE(player_->SetAudioMute(true));
  EXPECT_TRUE(player_->IsMuted());
  // Makes the fake renderer fail the next mute change, so the unmute below is refused and the flag
  // must stay true.
  renderer()->Configure([](FakeTrackRenderer::Script& sc) { sc.results["SetAudioMute"] = false; });
  EXPECT_FALSE(player_->SetAudioMute(false));
  EXPECT_TRUE(player_->IsMuted()) << "a failed mute change leaves the flag";
  // The flag is read again only after the second Open, so the test does not tell whether closing
  // or opening clears it.
  ASSERT_TRUE(player_->Stop());
  ASSERT_TRUE(player_->Close());
  ASSERT_TRUE(player_->Open("http://127.0.0.1/a.mpd"));
  EXPECT_FALSE(player_->IsMuted());
}

TEST_F(PlayerTest, DisplayRotationSupport_ReadsAttribute12) {
  // The renderer is not there before Open, so its answer is queued for the next one to be created.
  fakes_.ScriptNextRenderer([](FakeTrackRenderer& r) {
    r.Configure([](FakeTrackRenderer::Script& sc) {
      // boost::any matches the exact type, so a plain int 1 could not be read back as unsigned
      // int.
      sc.attribute_answers[12] = boost::any(static_cast<unsigned int>(1));
    });
  });
  // Starts as true so that the refused call can be seen to clear it.
  bool supported = true;
  ASSERT_TRUE(player_->Open("http://127.0.0.1/a.mpd"));
  EXPECT_FALSE(player_->GetDisplayRotationSupport(supported));
  EXPECT_FALSE(supported) << "cleared even when refused";
  ASSERT_TRUE(player_->Prepare());
  EXPECT_TRUE(player_->GetDisplayRotationSupport(supported));
  EXPECT_TRUE(supported);
}

TEST_F(PlayerTest, GetVirtualRscId_WrongStateSetsMinusOne) {
  ASSERT_TRUE(player_->Open("http://127.0.0.1/a.mpd"));
  // Any value but -1 would do: it shows that the refused call overwrites the output.
  int id = 7;
  EXPECT_FALSE(player_->GetVirtualRscId(RscType::kVideoRenderer, &id));
  EXPECT_EQ(id, -1);
}

struct PanelCase {
  int width;
  int height;
  int type;
};

class PanelResolution : public PlayerTest, public ::testing::WithParamInterface<PanelCase> {};

TEST_P(PanelResolution, GivesTheResolutionType) {
  // An override replaces the defaults as a whole, so both dimensions are given. It must stay alive
  // until the resolution type has been asked for.
  platform::testing::ScopedPlatformConfig platform(
      "{\"sysinfo\": {\"com.quessa/featureconf/panel_resolution_width\": " +
      std::to_string(GetParam().width) + ", \"com.quessa/featureconf/panel_resolution_height\": " +
      std::to_string(GetParam().height) + "}}");
  EXPECT_EQ(peer_->GetResolutionType(), GetParam().type);
}

// Width and height both count, and the smaller class wins when they disagree: 1920x2160 gives 2
// like 1920x1080, and 3840x4320 gives 1 like 3840x2160. Sizes in between, such as 2560x1440, also
// give 1.
INSTANTIATE_TEST_SUITE_P(Display, PanelResolution,
                         ::testing::Values(PanelCase{3840, 2160, 1}, PanelCase{1920, 1080, 2},
                                           PanelCase{7680, 4320, 3}, PanelCase{1920, 2160, 2},
                                           PanelCase{3840, 4320, 1}, PanelCase{2560, 1440, 1}));

TEST_F(PlayerTest, PanelResolution_UnreadableKeysMeanFhd) {
  // An empty object hides the default panel keys, so both lookups fail. The answer 2 is the one
  // that 1920x1080 gives.
  platform::testing::ScopedPlatformConfig platform("{}");
  EXPECT_EQ(peer_->GetResolutionType(), 2);
}

// A null log means that the row makes no check on logging, not that nothing may be logged.
struct MultiScreenCase {
  const char* config;
  bool on;
  const char* log;
};

class MultiScreen : public PlayerTest, public ::testing::WithParamInterface<MultiScreenCase> {};

TEST_P(MultiScreen, IsOnOnlyForModeOn) {
  platform::testing::ScopedPlatformConfig platform(GetParam().config);
  EXPECT_EQ(peer_->GetMultiScreenInfo(), GetParam().on);
  if (GetParam().log) {
    EXPECT_TRUE(logs_.Contains(GetParam().log, LOG_PRIO_ERROR));
  }
}

// The stored value is itself JSON text inside a JSON string, hence the escaped quotes. Another
// mode or a missing "mode" simply means off; text that does not parse and a missing key mean off
// too, but each must log its own error.
INSTANTIATE_TEST_SUITE_P(
    Display, MultiScreen,
    ::testing::Values(
        MultiScreenCase{R"({"kvstore": {"memory/multiscreen/info": "{\"mode\":\"on\"}"}})", true,
                        nullptr},
        MultiScreenCase{R"({"kvstore": {"memory/multiscreen/info": "{\"mode\":\"off\"}"}})",
                        false, nullptr},
        MultiScreenCase{R"({"kvstore": {"memory/multiscreen/info": "{\"other\":1}"}})", false,
                        nullptr},
        MultiScreenCase{R"({"kvstore": {"memory/multiscreen/info": "not json"}})", false,
                        "Fail to parse memory/multiscreen/info content info[not json]"},
        MultiScreenCase{R"({"kvstore": {}})", false,
                        "Fail to get memory/multiscreen/info setting info."}));

}  // namespace
}  // namespace testing
}  // namespace orvex
