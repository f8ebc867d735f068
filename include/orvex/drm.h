/*
 * Names the DRM systems and holds the settings an application passes to Orvex::SetDrm before
 * prepare.
 */
#ifndef ORVEX_DRM_H_
#define ORVEX_DRM_H_

namespace orvex {
namespace drm {

enum class Type : int {
  kNone = 0,
  kPlayready = 1,
  kMarlin = 2,
  kVerimatrix = 3,
  kWidevineClassic = 4,
  kSecuremedia = 5,
  kSdrm = 6,
  // The value 7 is not assigned, so kMax is not the number of types.
  kWidevineCdm = 8,
  kMax = 9,
};

using DrmHandle = int;
using LicenseAcquiredCb = void*;
using UserData = void*;

struct Property {
  Type type = Type::kNone;
  DrmHandle handle = 0;
  bool external_decryption = false;
  LicenseAcquiredCb license_acquired_cb = nullptr;
  UserData license_acquired_userdata = nullptr;
};

}  // namespace drm
}  // namespace orvex

#endif  // ORVEX_DRM_H_
