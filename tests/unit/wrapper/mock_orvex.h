/*
 * Implements the player interface with gMock methods, so a test can hand the object to the
 * wrapper, state which calls should reach the player and choose their results. No method has
 * behaviour of its own: without an action set by the test, a call returns the default value of its
 * return type and leaves its output arguments untouched. The signatures must match the interface
 * exactly, and `override` turns a mismatch into a compile error.
 */
#ifndef TESTS_UNIT_WRAPPER_MOCK_ORVEX_H_
#define TESTS_UNIT_WRAPPER_MOCK_ORVEX_H_

#include <gmock/gmock.h>

#include <string>
#include <utility>
#include <vector>

#include "orvex/orvex.h"

namespace orvex {
namespace testing {

// A player stand-in for checking what the wrapper hands on: only the
// interaction is the point here.
class MockOrvex : public Orvex {
 public:
  // Defined out of line so the mock's machinery is compiled once, not in
  // every test file that uses it.
  MockOrvex();
  // Overrides the base destructor so that the mock is destroyed properly through a pointer to the
  // interface, which is how the wrapper receives it. gMock checks the call counts at that moment.
  ~MockOrvex() override;

  // An unconfigured bool method returns false. A test that needs the wrapper to see success has to
  // set Return(true).
  MOCK_METHOD(bool, Open, (const std::string&), (override));
  MOCK_METHOD(bool, Close, (), (override));
  MOCK_METHOD(void, SetAppId, (const std::string&), (override));
  MOCK_METHOD(void, SetAppInfo, (const PlayerAppInfo&), (override));
  MOCK_METHOD(void, SetPrebufferMode, (bool), (override));
  MOCK_METHOD(bool, StopSource, (), (override));
  MOCK_METHOD(bool, ChangeSource,
              (const std::string&, const SourceType, const ContentFormat, const uint64_t,
               const bool),
              (override));
  MOCK_METHOD(bool, Prepare, (), (override));
  MOCK_METHOD(bool, PrepareAsync, (), (override));
  MOCK_METHOD(bool, Start, (), (override));
  MOCK_METHOD(bool, Stop, (), (override));
  MOCK_METHOD(bool, Pause, (), (override));
  MOCK_METHOD(bool, Resume, (), (override));
  MOCK_METHOD(bool, Seek, (const uint64_t), (override));
  MOCK_METHOD(void, SetStopPosition, (const uint64_t), (override));
  MOCK_METHOD(bool, Suspend, (), (override));
  MOCK_METHOD(bool, Restore, (State), (override));
  // The default action does not write through the pointer, so a test that reads the result must
  // fill it with an action of its own.
  MOCK_METHOD(bool, GetMemento, (PlayerMemento*), (override));
  MOCK_METHOD(bool, SetDisplay,
              (const DisplayType&, const uint32_t, const int, const int, const int, const int),
              (override));
  MOCK_METHOD(bool, SetDisplayMode, (const DisplayMode&), (override));
  MOCK_METHOD(bool, SetDisplayRoi, (const Geometry&), (override));
  MOCK_METHOD(bool, SetDisplayRotate, (const DisplayRotation&), (override));
  MOCK_METHOD(bool, GetDisplayRotate, (DisplayRotation*), (override));
  MOCK_METHOD(bool, GetDisplayRotationSupport, (bool&), (override));
  MOCK_METHOD(bool, IsRotatableDevice, (), (override));
  MOCK_METHOD(bool, SetDisplayVisible, (bool), (override));
  MOCK_METHOD(bool, SetAudioMute, (bool), (override));
  // The extra parentheses around the parameter type are required: without them the preprocessor
  // would split the macro's arguments at the comma inside std::pair.
  MOCK_METHOD(bool, SetBufferConfig, ((const std::pair<std::string, int>&)), (override));
  MOCK_METHOD(State, GetState, (), (override));
  MOCK_METHOD(std::string, GetTrackLanguageCode, (TrackType, int), (override));
  MOCK_METHOD(int, GetTrackCount, (TrackType), (override));
  MOCK_METHOD(std::vector<Track>, GetTrackInfo, (), (override));
  MOCK_METHOD(std::vector<Track>, GetActiveTrackInfo, (), (override));
  MOCK_METHOD(bool, GetDuration, (int64_t*), (override));
  MOCK_METHOD(bool, GetPlayingTime, (uint64_t*), (override));
  MOCK_METHOD(bool, SetSilentSubtitle, (bool), (override));
  MOCK_METHOD(bool, SetPlaybackRate, (const double), (override));
  MOCK_METHOD(bool, SetPlaybackRateBySeek, (const double), (override));
  MOCK_METHOD(void, SetDrm, (const drm::Property&), (override));
  MOCK_METHOD(void, DrmLicenseAcquiredDone, (TrackType), (override));
  MOCK_METHOD(void, SetStreamingProperty, (const std::string&, const std::string&), (override));
  MOCK_METHOD(std::string, GetStreamingProperty, (const std::string&), (override));
  MOCK_METHOD(bool, SelectTrack, (TrackType, int), (override));
  // The two overloads are mocked separately. An EXPECT_CALL picks one by its number of arguments
  // and says nothing about calls to the other.
  MOCK_METHOD(void, RegisterListener, (EventListener*), (override));
  MOCK_METHOD(void, RegisterListener, (EventListener*, EventListener::UserData), (override));
  MOCK_METHOD(bool, SetSubtitlePath, (const std::string&), (override));
  MOCK_METHOD(bool, SetPreferredLanguage,
              (TrackType, const std::string&, const std::string&, const std::string&), (override));
  MOCK_METHOD(bool, Activate, (TrackType), (override));
  MOCK_METHOD(bool, Deactivate, (TrackType), (override));
  MOCK_METHOD(void, SetVideoFrameBufferType, (DecodedVideoFrameBufferType), (override));
  MOCK_METHOD(bool, GetVirtualRscId, (RscType, int*), (override));
  MOCK_METHOD(bool, SetData, (std::string), (override));
  MOCK_METHOD(bool, GetData, (std::string&), (override));
  MOCK_METHOD(bool, SetVolume, (int), (override));
};

}  // namespace testing
}  // namespace orvex

#endif  // TESTS_UNIT_WRAPPER_MOCK_ORVEX_H_
