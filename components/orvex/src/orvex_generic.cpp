// The factory of liborvex_kanvi: the player for everything that is not DASH.
// The library is built with hidden visibility; the factory the public
// header declares is its exported entry.
#pragma GCC visibility push(default)
#include "orvex/orvex.h"
#pragma GCC visibility pop

#include "generic_player.h"
#include "platform/log.h"

namespace orvex {

Orvex::Ptr Orvex::Create() {
  Orvex::Ptr player(new generic::GenericPlayer());
  LOG_INFO("Create generic Player [%p]", static_cast<void*>(player.get()));
  return player;
}

}  // namespace orvex
