#include "orvex/orvex.h"

#include "dashorvex/dashorvex.h"
#include "platform/log.h"

namespace orvex {

Orvex::Ptr Orvex::Create(PlayerType type) {
  if (type == PlayerType::kDASH) {
    Ptr player(new DashPlayer());
    LOG_INFO("Create kDASH Player [%p]", static_cast<void*>(player.get()));
    return player;
  }
  LOG_INFO(" Player [%d] type not support with this api", static_cast<int>(type));
  return nullptr;
}

}  // namespace orvex
