// The library is built with hidden visibility; the factory the public
// header declares is its exported entry.
#pragma GCC visibility push(default)
#include "orvex/orvex.h"
#pragma GCC visibility pop

#include "dashorvex/dashorvex.h"
#include "dashorvex/plugin_preload.h"
#include "platform/log.h"

namespace orvex {

Orvex::Ptr Orvex::Create(PlayerType type) {
  if (type == PlayerType::kDASH) {
    PreloadPlugins();
    Ptr player(new DashPlayer());
    LOG_INFO("Create kDASH Player [%p]", static_cast<void*>(player.get()));
    return player;
  }
  LOG_INFO(" Player [%d] type not support with this api", static_cast<int>(type));
  return nullptr;
}

}  // namespace orvex
