// Temporary: replaced by the generic player.
#include "orvex/orvex.h"
namespace orvex {
Orvex::Ptr Orvex::Create() { return nullptr; }
}  // namespace orvex
