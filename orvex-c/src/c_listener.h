#ifndef ORVEX_C_C_LISTENER_H_
#define ORVEX_C_C_LISTENER_H_

#include <memory>
#include <mutex>
#include <string>

#include "orvex/eventlistener.h"
#include "orvex/orvex_c.h"

namespace orvex_c {

// Turns each player event into one call of the host's table, converted to C
// types, on the thread the player reports it from.
//
// Lock rule: mutex_ protects table_ only. An event copies the table's pointer
// under it and calls the host without it, so a callback may set a new table
// (or call anything else the header allows) without deadlocking; a callback
// already running keeps the table it started with.
class CListener : public orvex::EventListener {
 public:
  // A copy of the first `size` bytes of `callbacks` (the rest stays null);
  // null `callbacks` drops every event.
  void SetCallbacks(const orvex_callbacks* callbacks, size_t size, void* user_data);

  void OnError(const orvex::ErrorType& error_code, UserData) override;
  void OnErrorMsg(const orvex::ErrorType& error_code, const char* error_msg, UserData) override;
  void OnBufferStatus(const int percent, UserData) override;
  void OnResourceConflicted(UserData) override;
  void OnEos(UserData) override;
  void OnClosedCaptionData(std::unique_ptr<char[]> data, const int size, UserData) override;
  void OnAdaptiveStreamingControlEvent(const orvex::StreamingMessageType& type,
                                       const orvex::MessageParam& msg, UserData) override;
  void OnCueEvent(const char* cue_data, UserData) override;
  void OnCDNInfo(const char* cdn_info, UserData) override;
  void OnInteractiveAd(const char* ad_data, UserData) override;
  void OnInteractiveAdStart(const char* ad_data, UserData) override;
  void OnInteractiveAdStop(const char* ad_data, UserData) override;
  void OnDateRangeEvent(const char* date_range_data, UserData) override;
  void OnStopReachEvent(bool stop_reach, UserData) override;
  void OnCueOutContEvent(const char* cueout_cont_data, UserData) override;
  void OnSwitchDoneEvent(UserData) override;
  void OnADEventFromDash(const char* ad_data, UserData) override;
  void OnAudioPreselectionInfoFromDash(const char* json, UserData) override;
  void OnPrepareDone(bool ret, UserData) override;
  void OnSeekDone(UserData) override;
  void OnChangeSourceDone(bool ret, UserData) override;
  void OnSubtitleData(std::unique_ptr<char[]> data, const int size, const orvex::SubtitleType& type,
                      const uint64_t duration, orvex::SubtitleAttrListPtr attr_list,
                      UserData) override;
  void OnStateChangedToPlaying(UserData) override;
  void OnDrmInitData(int* drmhandle, unsigned int len, unsigned char* psshdata,
                     orvex::TrackType type, UserData) override;
  void OnAIDataCollection(std::unique_ptr<char[]> data, UserData) override;
  void OnDrmType(orvex::drm::Type drmtype, UserData) override;
  void OnPesData(int pid, std::unique_ptr<char[]> data, int size, UserData) override;
  void OnPSSHData(const orvex::StreamingMessageType& type, const orvex::MessageParam& msg,
                  UserData) override;
  void OnSectionData(int pid, std::unique_ptr<char[]> data, int size, UserData) override;
  void OnTimelineInfo(std::string timeline_selector, uint32_t units_per_tick,
                      uint32_t units_per_second, uint64_t content_time, int32_t speed,
                      UserData) override;
  void OnTimelineSyncDone(std::string timeline_selector, int result, UserData) override;
  void OnMetadataUpdated(std::unique_ptr<char[]> data, const unsigned int size, UserData) override;

 private:
  struct Table {
    orvex_callbacks callbacks;
    void* user_data;
  };
  std::shared_ptr<const Table> Current() const;

  mutable std::mutex mutex_;
  std::shared_ptr<const Table> table_;  // guarded by mutex_; null: no table
};

}  // namespace orvex_c

#endif  // ORVEX_C_C_LISTENER_H_
