/*
 * Defines an advanced picture quality type with one value, kKanvi.
 */
#ifndef ORVEX_TYPES_PICTUREQUALITY_H_
#define ORVEX_TYPES_PICTUREQUALITY_H_

namespace orvex {

enum class AdvPictureQualityType : int { kKanvi = 0 };

}  // namespace orvex

#endif  // ORVEX_TYPES_PICTUREQUALITY_H_
