#ifndef DASHORVEX_APP_SETTINGS_H_
#define DASHORVEX_APP_SETTINGS_H_

#include <mutex>
#include <string>

#include "orvex/appinfo.h"

namespace orvex {

// Who the application is, kept for the player's life. SetAppId and
// SetAppInfo are accepted in any state, so the application may write while
// the prepare task or a KPI report reads: readers take a copy.
// Lock: mutex_ protects info_; a leaf lock.
class DAppSettings {
 public:
  void SetId(const std::string& id) {
    std::lock_guard<std::mutex> lock(mutex_);
    info_.id = id;
  }
  void Set(const PlayerAppInfo& info) {
    std::lock_guard<std::mutex> lock(mutex_);
    info_ = info;
  }
  PlayerAppInfo Get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return info_;
  }

 private:
  mutable std::mutex mutex_;
  PlayerAppInfo info_;
};

}  // namespace orvex

#endif  // DASHORVEX_APP_SETTINGS_H_
