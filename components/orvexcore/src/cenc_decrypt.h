#ifndef ORVEXCORE_CENC_DECRYPT_H_
#define ORVEXCORE_CENC_DECRYPT_H_

// Common Encryption of one sample, undone in place: 'cenc' (AES-128-CTR) and
// 'cbcs' (AES-128-CBC with a crypt:skip block pattern). No GStreamer here:
// the element (cenc_decryptor.h) reads the sample's protection metadata into
// a CencSample.

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace orvex {
namespace cenc {

enum class Scheme { kCenc, kCbcs };

struct CencSample {
  Scheme scheme = Scheme::kCenc;
  std::vector<uint8_t> iv;  // 8 or 16 bytes
  // (clear bytes, protected bytes) in order; empty: the whole sample is
  // protected.
  std::vector<std::pair<uint32_t, uint32_t>> subsamples;
  // cbcs pattern, in 16-byte blocks; 0:0 means every block.
  uint32_t crypt_blocks = 0;
  uint32_t skip_blocks = 0;
};

// False when the description does not fit `size` bytes, the IV has another
// length, or the cipher fails; `data` may then be partly decrypted.
bool DecryptSample(const std::array<uint8_t, 16>& key, const CencSample& sample, uint8_t* data,
                   size_t size);

}  // namespace cenc
}  // namespace orvex

#endif  // ORVEXCORE_CENC_DECRYPT_H_
