#ifndef TESTS_SUPPORT_RECORDING_LISTENER_H_
#define TESTS_SUPPORT_RECORDING_LISTENER_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "orvex/eventlistener.h"

namespace orvex {
namespace testing {

// The name of the calling thread, as the kernel has it (15 characters at most).
std::string CurrentThreadName();

// Records every callback that reaches the application, in arrival order,
// with the thread it arrived on. Every callback is recorded, so "nothing
// more reached the application" checks see all of them.
//
// Naming: the callback's name with its first scalar argument
// ("OnError:-26472436", "OnPrepareDone:1", "OnMetadataUpdated:4",
// "OnDrmInitData:4"); what it carries goes to the payload: text (a null
// pointer as "<null>", so an empty text and a missing one stay apart) or
// exactly the bytes passed. OnMetadataUpdated's payload has size + 1 bytes:
// the terminator the player promises after the data.
class RecordingListener : public EventListener {
 public:
  static constexpr std::chrono::milliseconds kTimeout{10000};

  struct Event {
    std::string name;
    std::string payload;
    std::string thread;
  };
  std::vector<Event> Events() const;
  std::vector<std::string> Names() const;
  // Payloads of the events called `name`, in order.
  std::vector<std::string> Payloads(const std::string& name) const;
  size_t CountOf(const std::string& name) const;
  // True once `count` events called `name` have arrived; false after `timeout`.
  bool WaitFor(const std::string& name, size_t count = 1,
               std::chrono::milliseconds timeout = kTimeout) const;
  // True once `done` holds; false after `timeout`. `done` runs without the
  // listener's lock, so it may read the listener (Names, CountOf...).
  bool WaitUntil(const std::function<bool()>& done,
                 std::chrono::milliseconds timeout = kTimeout) const;
  // The events whose name begins with `prefix` ("OnError:" for every error
  // code, without OnErrorMsg), in order.
  std::vector<Event> Starting(const std::string& prefix) const;
  // The threads callbacks arrived on and the user data they carried (the
  // test's own Add() notes neither).
  std::set<std::thread::id> CallbackThreads() const;
  std::set<UserData> UserDataSeen() const;
  // What the latest OnDrmInitData passed, unchanged.
  std::pair<int*, unsigned char*> DrmPointers() const;

  // Lets a test note its own steps in the same sequence.
  void Add(const std::string& name, const std::string& payload = "");
  // Makes `call` once, from the first event called `name` recorded after
  // this, on the thread that delivers it and without the listener's lock (so
  // it may call back into the player). The future holds "true" or "false",
  // or "threw: <what>" when the call threw.
  std::future<std::string> CallFrom(const std::string& name, std::function<bool()> call);

  void OnError(const ErrorType& error, UserData) override;
  void OnErrorMsg(const ErrorType& error, const char* msg, UserData) override;
  void OnBufferStatus(const int percent, UserData) override;
  void OnResourceConflicted(UserData) override;
  void OnEos(UserData) override;
  void OnClosedCaptionData(std::unique_ptr<char[]> data, const int size, UserData) override;
  void OnAdaptiveStreamingControlEvent(const StreamingMessageType& type, const MessageParam& msg,
                                       UserData) override;
  void OnCueEvent(const char* data, UserData) override;
  void OnCDNInfo(const char* info, UserData) override;
  void OnInteractiveAd(const char* data, UserData) override;
  void OnInteractiveAdStart(const char* data, UserData) override;
  void OnInteractiveAdStop(const char* data, UserData) override;
  void OnDateRangeEvent(const char* data, UserData) override;
  void OnStopReachEvent(bool stop_reach, UserData) override;
  void OnCueOutContEvent(const char* data, UserData) override;
  void OnSwitchDoneEvent(UserData) override;
  void OnADEventFromDash(const char* data, UserData) override;
  void OnAudioPreselectionInfoFromDash(const char* json, UserData) override;
  void OnPrepareDone(bool ret, UserData) override;
  void OnSeekDone(UserData) override;
  void OnChangeSourceDone(bool ret, UserData) override;
  void OnSubtitleData(std::unique_ptr<char[]> data, const int size, const SubtitleType& type,
                      const uint64_t duration, SubtitleAttrListPtr attr_list, UserData) override;
  void OnStateChangedToPlaying(UserData) override;
  void OnDrmInitData(int* drmhandle, unsigned int len, unsigned char* psshdata, TrackType type,
                     UserData) override;
  void OnAIDataCollection(std::unique_ptr<char[]> data, UserData) override;
  void OnDrmType(drm::Type drmtype, UserData) override;
  void OnPesData(int pid, std::unique_ptr<char[]> data, int size, UserData) override;
  void OnPSSHData(const StreamingMessageType& type, const MessageParam& msg, UserData) override;
  void OnSectionData(int pid, std::unique_ptr<char[]> data, int size, UserData) override;
  void OnTimelineInfo(std::string timeline_selector, uint32_t units_per_tick,
                      uint32_t units_per_second, uint64_t content_time, int32_t speed,
                      UserData) override;
  void OnTimelineSyncDone(std::string timeline_selector, int result, UserData) override;
  void OnMetadataUpdated(std::unique_ptr<char[]> data, const unsigned int size, UserData) override;

 private:
  // Every callback passes through here: notes its thread and user data.
  void Record(UserData user_data, const std::string& name, const std::string& payload = "");

  mutable std::mutex mutex_;  // protects events_, reaction_, drm_handle_, drm_data_,
                              // threads_, user_data_
  mutable std::condition_variable changed_;
  std::vector<Event> events_;
  std::function<void(const Event&)> reaction_;
  int* drm_handle_ = nullptr;
  unsigned char* drm_data_ = nullptr;
  std::set<std::thread::id> threads_;
  std::set<UserData> user_data_;
};

}  // namespace testing
}  // namespace orvex

#endif  // TESTS_SUPPORT_RECORDING_LISTENER_H_
