/*
 * Defines a scoped resource type and an unscoped codec type that converts to int implicitly.
 */
#ifndef ORVEX_TYPES_RESOURCE_H_
#define ORVEX_TYPES_RESOURCE_H_

namespace orvex {

enum class RscType : int { kVideoRenderer = 0 };

enum PlayerCodecType : int { kPlayerCodecTypeHW = 0, kPlayerCodecTypeSW = 1 };

}  // namespace orvex

#endif  // ORVEX_TYPES_RESOURCE_H_
