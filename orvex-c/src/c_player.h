#ifndef ORVEX_C_C_PLAYER_H_
#define ORVEX_C_C_PLAYER_H_

#include <memory>

#include "c_listener.h"
#include "orvex/orvex.h"
#include "orvex/orvex_c.h"

// The object behind an orvex_player handle. The listener is declared first so
// that it outlives the player, whose threads call it until the player is gone.
struct orvex_player {
  std::unique_ptr<orvex_c::CListener> listener;
  orvex::Orvex::Ptr player;
};

namespace orvex_c {

// A handle over `player` (tests drive the C functions with a player of their
// own); registers the handle's listener with it.
orvex_player* Adopt(orvex::Orvex::Ptr player);

}  // namespace orvex_c

#endif  // ORVEX_C_C_PLAYER_H_
