#include "cenc_decrypt.h"

#include <openssl/evp.h>

#include <algorithm>

#include <memory>

namespace orvex {
namespace cenc {

namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Applies `cipher` to each range in turn, in place.
bool Run(EVP_CIPHER_CTX* ctx, uint8_t* data, size_t size) {
  int out = 0;
  return size == 0 ||
         EVP_CipherUpdate(ctx, data, &out, data, static_cast<int>(size)) == 1;
}

bool Init(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, const std::array<uint8_t, 16>& key,
          const uint8_t iv[16]) {
  if (EVP_DecryptInit_ex(ctx, cipher, nullptr, key.data(), iv) != 1) return false;
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  return true;
}

// 'cbcs': within one protected range, `crypt` blocks decrypted then `skip`
// blocks left alone, repeated; a trailing partial block stays clear. Every
// range starts again from the sample's IV.
bool DecryptCbcsRange(EVP_CIPHER_CTX* ctx, const std::array<uint8_t, 16>& key,
                      const uint8_t iv[16], uint32_t crypt, uint32_t skip, uint8_t* data,
                      size_t size) {
  if (!Init(ctx, EVP_aes_128_cbc(), key, iv)) return false;
  const size_t blocks = size / 16;
  if (crypt == 0 && skip == 0) return Run(ctx, data, blocks * 16);
  size_t block = 0;
  while (block < blocks) {
    const size_t n = std::min<size_t>(crypt, blocks - block);
    if (!Run(ctx, data + block * 16, n * 16)) return false;
    block += n + skip;
  }
  return true;
}

}  // namespace

bool DecryptSample(const std::array<uint8_t, 16>& key, const CencSample& sample, uint8_t* data,
                   size_t size) {
  if (sample.iv.size() != 8 && sample.iv.size() != 16) return false;
  uint8_t iv[16] = {};
  std::copy(sample.iv.begin(), sample.iv.end(), iv);  // an 8-byte IV: counter starts at 0

  std::vector<std::pair<size_t, size_t>> ranges;  // (offset, length) of protected bytes
  if (sample.subsamples.empty()) {
    ranges.emplace_back(0, size);
  } else {
    size_t offset = 0;
    for (const auto& sub : sample.subsamples) {
      offset += sub.first;
      if (offset > size || sub.second > size - offset) return false;
      ranges.emplace_back(offset, sub.second);
      offset += sub.second;
    }
  }

  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!ctx) return false;
  if (sample.scheme == Scheme::kCbcs) {
    for (const auto& range : ranges) {
      if (!DecryptCbcsRange(ctx.get(), key, iv, sample.crypt_blocks, sample.skip_blocks,
                            data + range.first, range.second))
        return false;
    }
    return true;
  }
  // 'cenc': the protected ranges of a sample form one CTR key stream.
  if (!Init(ctx.get(), EVP_aes_128_ctr(), key, iv)) return false;
  for (const auto& range : ranges) {
    if (!Run(ctx.get(), data + range.first, range.second)) return false;
  }
  return true;
}

}  // namespace cenc
}  // namespace orvex
