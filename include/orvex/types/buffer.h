/*
 * Lists the ways in which a decoded video frame can be handed over.
 */
#ifndef ORVEX_TYPES_BUFFER_H_
#define ORVEX_TYPES_BUFFER_H_

namespace orvex {

enum class DecodedVideoFrameBufferType : int {
  kNone = 0,
  kCopy = 1,
  kReference = 2,
  kScale = 3,
  kManualCopy = 4,
};

}  // namespace orvex

#endif  // ORVEX_TYPES_BUFFER_H_
