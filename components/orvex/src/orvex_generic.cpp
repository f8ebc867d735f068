// The factory of liborvex_kanvi: the player for everything that is not DASH.
#include "generic_player.h"
#include "platform/log.h"

namespace orvex {

Orvex::Ptr Orvex::Create() {
  Orvex::Ptr player(new generic::GenericPlayer());
  LOG_INFO("Create generic Player [%p]", static_cast<void*>(player.get()));
  return player;
}

}  // namespace orvex
