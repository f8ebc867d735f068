#ifndef DASHORVEX_APP_SETTINGS_H_
#define DASHORVEX_APP_SETTINGS_H_

#include <string>

#include "orvex/appinfo.h"
#include "platform/thread_annotations.h"

namespace orvex {

// Who the application is, kept for the player's life. SetAppId and
// SetAppInfo are accepted in any state, so the application may write while
// the prepare task or a KPI report reads: readers take a copy.
// Lock: mutex_ protects info_; a leaf lock.
class DAppSettings {
 public:
  void SetId(const std::string& id) {
    MutexLock lock(mutex_);
    info_.id = id;
  }
  void Set(const PlayerAppInfo& info) {
    MutexLock lock(mutex_);
    info_ = info;
  }
  PlayerAppInfo Get() const {
    MutexLock lock(mutex_);
    return info_;
  }

 private:
  mutable Mutex mutex_;
  PlayerAppInfo info_ GUARDED_BY(mutex_);
};

}  // namespace orvex

#endif  // DASHORVEX_APP_SETTINGS_H_
