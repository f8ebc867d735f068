#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include "platform/clearkey_session.h"
#include "platform/log.h"

namespace platform {
namespace clearkey {

namespace {

struct Session {
  KeyMap keys;
  orvex_clearkey_license_cb callback = nullptr;
  void* userdata = nullptr;
};

// The sessions of the process. `mutex` protects every field; `changed` is
// signalled when a session gains keys or closes, and by Wake(). A leaf lock:
// license callbacks run after it is released.
struct Registry {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<int, Session> sessions;
  int next_handle = 1;
  // End of variables protected by mutex.
};

Registry& Sessions() {
  static Registry* registry = new Registry;  // never destroyed: used from any thread at exit
  return *registry;
}

}  // namespace

Lookup FindKey(int handle, const KeyId& kid, Key* key) {
  Registry& r = Sessions();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto session = r.sessions.find(handle);
  if (session == r.sessions.end()) return Lookup::kNoSession;
  auto found = session->second.keys.find(kid);
  if (found == session->second.keys.end()) return Lookup::kMissing;
  *key = found->second;
  return Lookup::kFound;
}

Lookup WaitForKey(int handle, const KeyId& kid, Key* key, std::chrono::milliseconds timeout,
                  const std::atomic<bool>& cancel) {
  Registry& r = Sessions();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock<std::mutex> lock(r.mutex);
  for (;;) {
    auto session = r.sessions.find(handle);
    if (session == r.sessions.end()) return Lookup::kNoSession;
    auto found = session->second.keys.find(kid);
    if (found != session->second.keys.end()) {
      *key = found->second;
      return Lookup::kFound;
    }
    if (cancel.load()) return Lookup::kCancelled;
    if (r.changed.wait_until(lock, deadline) == std::cv_status::timeout) {
      session = r.sessions.find(handle);
      if (session == r.sessions.end()) return Lookup::kNoSession;
      found = session->second.keys.find(kid);
      if (found == session->second.keys.end()) return Lookup::kMissing;
      *key = found->second;
      return Lookup::kFound;
    }
  }
}

void Wake() {
  Registry& r = Sessions();
  // Taking the lock orders the wake after a waiter's check of its flag.
  { std::lock_guard<std::mutex> lock(r.mutex); }
  r.changed.notify_all();
}

void SetLicenseCallback(int handle, orvex_clearkey_license_cb callback, void* userdata) {
  Registry& r = Sessions();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto session = r.sessions.find(handle);
  if (session == r.sessions.end()) return;
  session->second.callback = callback;
  session->second.userdata = userdata;
}

bool IsSession(int handle) {
  Registry& r = Sessions();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.sessions.count(handle) != 0;
}

}  // namespace clearkey
}  // namespace platform

using platform::clearkey::Sessions;

extern "C" int orvex_clearkey_session_open(void) {
  auto& r = Sessions();
  std::lock_guard<std::mutex> lock(r.mutex);
  // Handles are never reused, so a stale handle can not reach a new session.
  const int handle = r.next_handle++;
  r.sessions[handle];
  LOG_INFO("clear key session %d opened", handle);
  return handle;
}

extern "C" int orvex_clearkey_session_update(int handle, const char* license, size_t length) {
  platform::clearkey::KeyMap keys;
  std::string error;
  if (!license || !platform::clearkey::ParseLicense(std::string(license, length), &keys, &error)) {
    LOG_ERROR("clear key session %d: license refused: %s", handle,
              license ? error.c_str() : "no license");
    // The session must still exist for the caller to tell the two apart.
    return platform::clearkey::IsSession(handle) ? ORVEX_CLEARKEY_INVALID_LICENSE
                                                 : ORVEX_CLEARKEY_NO_SESSION;
  }
  auto& r = Sessions();
  orvex_clearkey_license_cb callback = nullptr;
  void* userdata = nullptr;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    auto session = r.sessions.find(handle);
    if (session == r.sessions.end()) {
      LOG_ERROR("clear key session %d does not exist", handle);
      return ORVEX_CLEARKEY_NO_SESSION;
    }
    for (const auto& entry : keys) session->second.keys[entry.first] = entry.second;
    callback = session->second.callback;
    userdata = session->second.userdata;
  }
  r.changed.notify_all();
  LOG_INFO("clear key session %d: %zu key(s) added", handle, keys.size());
  if (callback) callback(handle, userdata);
  return ORVEX_CLEARKEY_OK;
}

extern "C" void orvex_clearkey_session_close(int handle) {
  auto& r = Sessions();
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.sessions.erase(handle) == 0) return;
  }
  r.changed.notify_all();
  LOG_INFO("clear key session %d closed", handle);
}
