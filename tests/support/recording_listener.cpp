/*
 * Turns player callbacks into a log of named events that tests can query or wait on. Each callback
 * formats its arguments into a name and a payload and passes them to Record, which notes the
 * thread and user data; Add then appends the event, wakes the waiters and runs the installed
 * reaction, if any. One mutex guards the log, the sets, the reaction and the DRM pointers. It is
 * not recursive, so it is released before outside code runs or another locking method is called.
 */
#include "support/recording_listener.h"

#include <sys/prctl.h>

#include <algorithm>
#include <atomic>
#include <exception>

namespace orvex {
namespace testing {

namespace {

// A null pointer gets a text of its own, so a test can tell it from an empty string.
std::string Text(const char* text) { return text ? text : "<null>"; }
std::string Flag(bool value) { return value ? "1" : "0"; }
// Copies by length, so zero bytes inside the data are kept; null data or a size of zero or less
// gives an empty string.
std::string Bytes(const char* data, long size) {
  return data && size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

}  // namespace

std::string CurrentThreadName() {
  // Linux thread names take at most 16 bytes with the terminator, so the buffer cannot be overrun.
  char name[32] = {0};
  prctl(PR_GET_NAME, name, 0, 0, 0);
  return name;
}

// The event is in the log before the reaction runs, so the reaction can already find it there.
void RecordingListener::Add(const std::string& name, const std::string& payload) {
  Event event{name, payload, CurrentThreadName()};
  std::function<void(const Event&)> reaction;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
    // Copied so that it can be called after the lock is released: a reaction may use this listener
    // itself or block for long, and CallFrom may replace reaction_ meanwhile.
    reaction = reaction_;
  }
  changed_.notify_all();
  if (reaction) reaction(event);
}

void RecordingListener::Record(UserData user_data, const std::string& name,
                               const std::string& payload) {
  {
    // Filled in before the event is added, so a test woken by the event finds its thread and user
    // data here. The lock ends with the block because Add takes it again.
    std::lock_guard<std::mutex> lock(mutex_);
    threads_.insert(std::this_thread::get_id());
    user_data_.insert(user_data);
  }
  Add(name, payload);
}

// Runs `call` on the thread that delivers the next event called `name`, and hands back its result
// as "true", "false" or "threw: " and the message. Events already in the log do not trigger it.
// There is one reaction at a time: a second CallFrom replaces the first, whose future then reports
// a broken promise if it had not fired.
std::future<std::string> RecordingListener::CallFrom(const std::string& name,
                                                     std::function<bool()> call) {
  // Shared with the reaction: a test that gives up early must not leave it
  // pointing at its stack.
  auto outcome = std::make_shared<std::promise<std::string>>();
  // The reaction stays installed after firing and may run on several threads at once; setting the
  // promise twice would throw.
  auto fired = std::make_shared<std::atomic<bool>>(false);
  std::future<std::string> result = outcome->get_future();
  std::lock_guard<std::mutex> lock(mutex_);
  reaction_ = [name, call = std::move(call), outcome, fired](const Event& e) {
    // The name is compared first, so other events do not use up the single shot.
    if (e.name != name || fired->exchange(true)) return;
    try {
      outcome->set_value(call() ? "true" : "false");
    } catch (const std::exception& ex) {
      outcome->set_value(std::string("threw: ") + ex.what());
    }
  };
  return result;
}

std::vector<RecordingListener::Event> RecordingListener::Events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

std::vector<std::string> RecordingListener::Names() const {
  std::vector<std::string> names;
  // Events() returns a copy, so the loop runs without the lock while callbacks go on adding.
  for (const Event& e : Events()) names.push_back(e.name);
  return names;
}

std::vector<std::string> RecordingListener::Payloads(const std::string& name) const {
  std::vector<std::string> payloads;
  for (const Event& e : Events()) {
    if (e.name == name) payloads.push_back(e.payload);
  }
  return payloads;
}

size_t RecordingListener::CountOf(const std::string& name) const { return Payloads(name).size(); }

bool RecordingListener::WaitFor(const std::string& name, size_t count,
                                std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // Counts over the whole log, so events that came before the call count too: with two already
  // there, a count of 2 returns at once and 3 waits for one more.
  return changed_.wait_for(lock, timeout, [&] {
    return static_cast<size_t>(std::count_if(events_.begin(), events_.end(), [&](const Event& e) {
             return e.name == name;
           })) >= count;
  });
}

// Checks `done` at once and again whenever the log has grown, so a condition that changes without
// an event goes unnoticed until the next one. It is checked at least once, even with a zero
// timeout.
bool RecordingListener::WaitUntil(const std::function<bool()>& done,
                                  std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // Events are only appended: a new size means something arrived while
    // `done` ran unlocked, so no notification is missed.
    const size_t seen = events_.size();
    // `done` usually queries this listener, and those methods take the same mutex.
    lock.unlock();
    const bool ok = done();
    lock.lock();
    if (ok) return true;
    // If seen was 3 and a fourth event came while `done` ran, the sizes differ and the wait
    // returns immediately.
    if (!changed_.wait_until(lock, deadline, [&] { return events_.size() != seen; })) return false;
  }
}

std::vector<RecordingListener::Event> RecordingListener::Starting(const std::string& prefix) const {
  std::vector<Event> matching;
  for (const Event& e : Events()) {
    // A name shorter than the prefix does not match, and an empty prefix matches every event.
    if (e.name.compare(0, prefix.size(), prefix) == 0) matching.push_back(e);
  }
  return matching;
}

std::set<std::thread::id> RecordingListener::CallbackThreads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return threads_;
}

std::set<EventListener::UserData> RecordingListener::UserDataSeen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return user_data_;
}

// The pointers from the latest OnDrmInitData, kept for comparison only: nothing here reads through
// them or owns them.
std::pair<int*, unsigned char*> RecordingListener::DrmPointers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {drm_handle_, drm_data_};
}

void RecordingListener::OnError(const ErrorType& error, UserData u) {
  // The value goes into the name, so a test can wait for one exact case, such as
  // "OnBufferStatus:100", or gather them all with Starting("OnBufferStatus:").
  Record(u, "OnError:" + std::to_string(static_cast<int>(error)));
}
void RecordingListener::OnErrorMsg(const ErrorType& error, const char* msg, UserData u) {
  Record(u, "OnErrorMsg:" + std::to_string(static_cast<int>(error)), Text(msg));
}
void RecordingListener::OnBufferStatus(const int percent, UserData u) {
  Record(u, "OnBufferStatus:" + std::to_string(percent));
}
void RecordingListener::OnResourceConflicted(UserData u) { Record(u, "OnResourceConflicted"); }
void RecordingListener::OnEos(UserData u) { Record(u, "OnEos"); }
void RecordingListener::OnClosedCaptionData(std::unique_ptr<char[]> data, const int size,
                                            UserData u) {
  // The payload is a copy, as the buffer is freed when the callback returns. The name carries the
  // size as delivered, even when Bytes yields nothing.
  Record(u, "OnClosedCaptionData:" + std::to_string(size), Bytes(data.get(), size));
}
void RecordingListener::OnAdaptiveStreamingControlEvent(const StreamingMessageType& type,
                                                        const MessageParam& msg, UserData u) {
  Record(u, "OnAdaptiveStreamingControlEvent:" + std::to_string(static_cast<int>(type)), msg.data);
}
void RecordingListener::OnCueEvent(const char* data, UserData u) {
  Record(u, "OnCueEvent", Text(data));
}
void RecordingListener::OnCDNInfo(const char* info, UserData u) {
  Record(u, "OnCDNInfo", Text(info));
}
void RecordingListener::OnInteractiveAd(const char* data, UserData u) {
  Record(u, "OnInteractiveAd", Text(data));
}
void RecordingListener::OnInteractiveAdStart(const char* data, UserData u) {
  Record(u, "OnInteractiveAdStart", Text(data));
}
void RecordingListener::OnInteractiveAdStop(const char* data, UserData u) {
  Record(u, "OnInteractiveAdStop", Text(data));
}
void RecordingListener::OnDateRangeEvent(const char* data, UserData u) {
  Record(u, "OnDateRangeEvent", Text(data));
}
void RecordingListener::OnStopReachEvent(bool stop_reach, UserData u) {
  Record(u, "OnStopReachEvent:" + Flag(stop_reach));
}
void RecordingListener::OnCueOutContEvent(const char* data, UserData u) {
  Record(u, "OnCueOutContEvent", Text(data));
}
void RecordingListener::OnSwitchDoneEvent(UserData u) { Record(u, "OnSwitchDoneEvent"); }
void RecordingListener::OnADEventFromDash(const char* data, UserData u) {
  Record(u, "OnADEventFromDash", Text(data));
}
void RecordingListener::OnAudioPreselectionInfoFromDash(const char* json, UserData u) {
  Record(u, "OnAudioPreselectionInfoFromDash", Text(json));
}
void RecordingListener::OnPrepareDone(bool ret, UserData u) {
  Record(u, "OnPrepareDone:" + Flag(ret));
}
void RecordingListener::OnSeekDone(UserData u) { Record(u, "OnSeekDone"); }
void RecordingListener::OnChangeSourceDone(bool ret, UserData u) {
  Record(u, "OnChangeSourceDone:" + Flag(ret));
}
void RecordingListener::OnSubtitleData(std::unique_ptr<char[]> data, const int size,
                                       const SubtitleType&, const uint64_t duration,
                                       SubtitleAttrListPtr attr_list, UserData u) {
  // Three bytes "abc" with duration 500 and two attributes are logged as "OnSubtitleData:3" with
  // payload "abc|500|2"; a null list counts as 0.
  Record(u, "OnSubtitleData:" + std::to_string(size),
         Bytes(data.get(), size) + "|" + std::to_string(duration) + "|" +
             std::to_string(attr_list ? attr_list->size() : 0));
}
void RecordingListener::OnStateChangedToPlaying(UserData u) {
  Record(u, "OnStateChangedToPlaying");
}
void RecordingListener::OnDrmInitData(int* drmhandle, unsigned int len, unsigned char* psshdata,
                                      TrackType type, UserData u) {
  {
    // Stored before the event is recorded, so a test that waits for OnDrmInitData reads pointers
    // at least as new as that event.
    std::lock_guard<std::mutex> lock(mutex_);
    drm_handle_ = drmhandle;
    drm_data_ = psshdata;
  }
  Record(u, "OnDrmInitData:" + std::to_string(len), std::to_string(type));
}
void RecordingListener::OnAIDataCollection(std::unique_ptr<char[]>, UserData u) {
  // No size comes with the data: nothing safe to copy.
  Record(u, "OnAIDataCollection");
}
void RecordingListener::OnDrmType(drm::Type drmtype, UserData u) {
  Record(u, "OnDrmType:" + std::to_string(static_cast<int>(drmtype)));
}
void RecordingListener::OnPesData(int pid, std::unique_ptr<char[]> data, int size, UserData u) {
  // Here the name carries the pid, not the size; the payload's length shows how much arrived.
  Record(u, "OnPesData:" + std::to_string(pid), Bytes(data.get(), size));
}
void RecordingListener::OnPSSHData(const StreamingMessageType& type, const MessageParam& msg,
                                   UserData u) {
  Record(u, "OnPSSHData:" + std::to_string(static_cast<int>(type)), msg.data);
}
void RecordingListener::OnSectionData(int pid, std::unique_ptr<char[]> data, int size, UserData u) {
  Record(u, "OnSectionData:" + std::to_string(pid), Bytes(data.get(), size));
}
void RecordingListener::OnTimelineInfo(std::string timeline_selector, uint32_t units_per_tick,
                                       uint32_t units_per_second, uint64_t content_time,
                                       int32_t speed, UserData u) {
  // The name stays constant and all values go into the payload, in parameter order and separated
  // by bars.
  Record(u, "OnTimelineInfo",
         timeline_selector + "|" + std::to_string(units_per_tick) + "|" +
             std::to_string(units_per_second) + "|" + std::to_string(content_time) + "|" +
             std::to_string(speed));
}
void RecordingListener::OnTimelineSyncDone(std::string timeline_selector, int result, UserData u) {
  Record(u, "OnTimelineSyncDone:" + std::to_string(result), timeline_selector);
}
void RecordingListener::OnMetadataUpdated(std::unique_ptr<char[]> data, const unsigned int size,
                                          UserData u) {
  // One byte more than `size`: the terminator the player promises.
  Record(u, "OnMetadataUpdated:" + std::to_string(size),
         data ? std::string(data.get(), size + 1) : std::string());
}

}  // namespace testing
}  // namespace orvex
