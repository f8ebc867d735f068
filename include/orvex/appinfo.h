#ifndef ORVEX_APPINFO_H_
#define ORVEX_APPINFO_H_

#include <string>

namespace orvex {

// The application that owns the player.
struct PlayerAppInfo {
  std::string id;
  std::string version;
  std::string type;
};

}  // namespace orvex

#endif  // ORVEX_APPINFO_H_
