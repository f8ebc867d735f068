#ifndef DASHORVEX_DASHORVEX_H_
#define DASHORVEX_DASHORVEX_H_

#include "orvex/orvex.h"

namespace orvex {

// Skeleton; the player core replaces it.
class DashPlayer : public Orvex {
 public:
  DashPlayer() = default;
  ~DashPlayer() override = default;
};

}  // namespace orvex

#endif  // DASHORVEX_DASHORVEX_H_
