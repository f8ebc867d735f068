#ifndef ORVEX_EVENTLISTENER_H_
#define ORVEX_EVENTLISTENER_H_

#include <cstdint>
#include <memory>
#include <string>

#include "orvex/drm.h"
#include "orvex/track.h"
#include "orvex/types/error.h"
#include "orvex/types/streaming_message.h"

namespace orvex {

// The application's callback interface. Override only what you need: every
// callback has an empty default body.
//
// Delivery guarantees:
// - Unless noted, callbacks run on the player's message thread ("MsgTask_"),
//   one at a time and in the order the player queued them.
// - OnPrepareDone, OnChangeSourceDone and OnStateChangedToPlaying run on the
//   thread that processed the state change, while the player's state lock is
//   held. A state-changing operation called from them (the usual "on
//   prepared, call Start") is refused: it returns false and logs "<name>
//   refused: sent from inside a state operation or callback". Make the call
//   from another thread once the callback has returned.
// - A few source reports (OnADEventFromDash, OnDrmType,
//   OnAudioPreselectionInfoFromDash and most OnAdaptiveStreamingControlEvent
//   kinds) run directly on the track source's thread.
// - A callback on the message thread may call Stop(): the teardown completes
//   without waiting for the message thread itself, and nothing more is
//   delivered. It must not call Close() or destroy the player; it may call
//   queries and other operations.
// - Owned byte arrays and attribute lists passed by unique pointer belong to
//   the listener from then on.
// - Nothing queued is delivered after Stop() returns.
class EventListener {
 public:
  using UserData = void*;

  EventListener() = default;
  EventListener(const EventListener&) = default;
  EventListener& operator=(const EventListener&) = default;
  virtual ~EventListener() = default;

  virtual void OnError(const ErrorType& /*error_code*/, UserData /*userdata*/) {}
  virtual void OnErrorMsg(const ErrorType& /*error_code*/, const char* /*error_msg*/,
                          UserData /*userdata*/) {}
  virtual void OnBufferStatus(const int /*percent*/, UserData /*userdata*/) {}
  virtual void OnResourceConflicted(UserData /*userdata*/) {}
  virtual void OnEos(UserData /*userdata*/) {}
  virtual void OnClosedCaptionData(std::unique_ptr<char[]> /*data*/, const int /*size*/,
                                   UserData /*userdata*/) {}
  virtual void OnAdaptiveStreamingControlEvent(const StreamingMessageType& /*type*/,
                                               const MessageParam& /*msg*/,
                                               UserData /*userdata*/) {}
  virtual void OnCueEvent(const char* /*cue_data*/, UserData /*userdata*/) {}
  virtual void OnCDNInfo(const char* /*cdn_info*/, UserData /*userdata*/) {}
  virtual void OnInteractiveAd(const char* /*ad_data*/, UserData /*userdata*/) {}
  virtual void OnInteractiveAdStart(const char* /*ad_data*/, UserData /*userdata*/) {}
  virtual void OnInteractiveAdStop(const char* /*ad_data*/, UserData /*userdata*/) {}
  virtual void OnDateRangeEvent(const char* /*date_range_data*/, UserData /*userdata*/) {}
  virtual void OnStopReachEvent(bool /*stop_reach*/, UserData /*userdata*/) {}
  virtual void OnCueOutContEvent(const char* /*cueout_cont_data*/, UserData /*userdata*/) {}
  virtual void OnSwitchDoneEvent(UserData /*userdata*/) {}
  virtual void OnADEventFromDash(const char* /*ad_data*/, UserData /*userdata*/) {}
  virtual void OnAudioPreselectionInfoFromDash(const char* /*json*/, UserData /*userdata*/) {}
  virtual void OnPrepareDone(bool /*ret*/, UserData /*userdata*/) {}
  virtual void OnSeekDone(UserData /*userdata*/) {}
  virtual void OnChangeSourceDone(bool /*ret*/, UserData /*userdata*/) {}
  virtual void OnSubtitleData(std::unique_ptr<char[]> /*data*/, const int /*size*/,
                              const SubtitleType& /*type*/, const uint64_t /*duration*/,
                              SubtitleAttrListPtr /*attr_list*/, UserData /*userdata*/) {}
  // Every transition into playing, not once per Start: after Start or
  // Resume, again when the player resumes by itself after an internal pause
  // (buffering after a seek or a track change, the end of trick play), and on
  // a Resume while already playing. Count it as "playing now", not as the
  // answer to one call.
  virtual void OnStateChangedToPlaying(UserData /*userdata*/) {}
  virtual void OnDrmInitData(int* /*drmhandle*/, unsigned int /*len*/,
                             unsigned char* /*psshdata*/, TrackType /*type*/,
                             UserData /*userdata*/) {}
  virtual void OnAIDataCollection(std::unique_ptr<char[]> /*data*/, UserData /*userdata*/) {}
  virtual void OnDrmType(drm::Type /*drmtype*/, UserData /*userdata*/) {}
  virtual void OnPesData(int /*pid*/, std::unique_ptr<char[]> /*data*/, int /*size*/,
                         UserData /*userdata*/) {}
  virtual void OnPSSHData(const StreamingMessageType& /*type*/, const MessageParam& /*msg*/,
                          UserData /*userdata*/) {}
  virtual void OnSectionData(int /*pid*/, std::unique_ptr<char[]> /*data*/, int /*size*/,
                             UserData /*userdata*/) {}
  virtual void OnTimelineInfo(std::string /*timeline_selector*/, uint32_t /*units_per_tick*/,
                              uint32_t /*units_per_second*/, uint64_t /*content_time*/,
                              int32_t /*speed*/, UserData /*userdata*/) {}
  virtual void OnTimelineSyncDone(std::string /*timeline_selector*/, int /*result*/,
                                  UserData /*userdata*/) {}
  virtual void OnMetadataUpdated(std::unique_ptr<char[]> /*data*/, const unsigned int /*size*/,
                                 UserData /*userdata*/) {}
};

}  // namespace orvex

#endif  // ORVEX_EVENTLISTENER_H_
