/*
 * Holds the enumerations and two small structs that describe where and how video is shown.
 */
#ifndef ORVEX_TYPES_DISPLAY_H_
#define ORVEX_TYPES_DISPLAY_H_

namespace orvex {

enum class DisplayType : int {
  kNone = 0,
  kOverlay = 1,
  kEvas = 2,
  kMixer = 3,
  kOverlaySyncUI = 4,
};

enum class DisplayMode : int {
  kLetterBox = 0,
  kOriginSize = 1,
  kFullScreen = 2,
  kCroppedFull = 3,
  kOriginOrLetter = 4,
  kDstRoi = 5,
  kAutoAspectRatio = 6,
  kDstRoiAutoAspectRatio = 7,
  kMax = 8,
};

enum class DisplayRotation : int {
  kNone = 0,
  kRotate90 = 1,
  kRotate180 = 2,
  kRotate270 = 3,
};

enum class StillMode : int { kNone = 0, kOff = 1, kOn = 2 };

// Screen rectangle in pixels.
struct Geometry {
  // A default Geometry is an empty rectangle at the origin.
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
};

// Video region of interest as fractions of the picture.
struct CropArea {
  // The defaults cover the whole picture; scale_x 0.25 with scale_w 0.5 would take the middle half
  // of its width.
  double scale_x = 0.0;
  double scale_y = 0.0;
  double scale_w = 1.0;
  double scale_h = 1.0;
};

}  // namespace orvex

#endif  // ORVEX_TYPES_DISPLAY_H_
