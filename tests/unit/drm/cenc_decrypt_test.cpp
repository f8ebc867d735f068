/*
 * Checks DecryptSample against fixed ciphertexts and against sample descriptions it must refuse.
 * The known plaintexts are runs of consecutive byte values, so the expected output is generated
 * from its first byte and its length. Decryption happens in place: the buffer holds ciphertext
 * before the call and is compared with the plaintext after it.
 */
#include "cenc_decrypt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using orvex::cenc::CencSample;
using orvex::cenc::DecryptSample;
using orvex::cenc::Scheme;

// Reads two digits per byte and ignores an odd last digit.
std::vector<uint8_t> Hex(const std::string& text) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  return out;
}

std::vector<uint8_t> Counting(uint8_t first, size_t n) {
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(first + i);
  return out;
}

const std::array<uint8_t, 16> kKey = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// Expected ciphertexts computed with an independent AES implementation.
struct Case {
  const char* name;
  CencSample sample;
  const char* ciphertext;
  uint8_t plain_first;
};

TEST(CencDecrypt, KnownAnswers) {
  CencSample ctr_subsamples;
  ctr_subsamples.iv = Hex("0102030405060708");
  // Each pair is clear bytes, then protected bytes: 5 + 16 + 3 + 20 = 44 of 48.
  ctr_subsamples.subsamples = {{5, 16}, {3, 20}};  // 4 clear bytes left at the end
  CencSample ctr_whole;
  ctr_whole.iv = Hex("000102030405060708090a0b0c0d0e0f");
  CencSample cbcs;
  cbcs.scheme = Scheme::kCbcs;
  cbcs.iv = Hex("f0e0d0c0b0a090807060504030201000");
  // Bytes 0-1 are clear, 2-17 encrypted, 18-33 skipped by the pattern, and 34-41 too short for a
  // block. The second subsample encrypts 42-57.
  cbcs.subsamples = {{2, 40}, {0, 16}};  // 1:1 pattern, a partial block stays clear
  cbcs.crypt_blocks = 1;
  cbcs.skip_blocks = 1;
  const Case cases[] = {
      {"cenc with subsamples, the ranges one key stream", ctr_subsamples,
       "00010203041dbc6eb34f6bf5e9aac291d1b623f16c151617d788b785c1e4d07b7b707c00a6f4eeeb482b42c92c"
       "2d2e2f",
       0},
      {"cenc whole sample, 16-byte IV, partial last block", ctr_whole,
       "0a9509b6456bf642f9ca9e53ca5ee4551272fe87720d648182c3e71457b911c33a0cb69035", 0},
      {"cbcs pattern, IV again for each subsample", cbcs,
       "64658e857d6b9f0068aa2a63d0d1d6acbefc767778797a7b7c7d7e7f808182838485868788898a8b8c8d8b4e79"
       "7fcc147fb7574939fc8359b0ca",
       100},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> data = Hex(c.ciphertext);
    ASSERT_TRUE(DecryptSample(kKey, c.sample, data.data(), data.size())) << c.name;
    EXPECT_EQ(data, Counting(c.plain_first, data.size())) << c.name;
  }
}

TEST(CencDecrypt, DescriptionThatDoesNotFit_IsRefused) {
  std::vector<uint8_t> data(32);
  CencSample sample;
  sample.iv = Hex("0102030405060708");
  sample.subsamples = {{16, 17}};  // one byte past the end
  EXPECT_FALSE(DecryptSample(kKey, sample, data.data(), data.size()));
  // Added in 32 bits, these sizes wrap to 0 and would seem to fit.
  sample.subsamples = {{0xffffffffu, 1}};
  EXPECT_FALSE(DecryptSample(kKey, sample, data.data(), data.size()));
  sample.subsamples.clear();
  // With the subsamples gone, only the two-byte IV is left to refuse.
  sample.iv = Hex("0102");
  EXPECT_FALSE(DecryptSample(kKey, sample, data.data(), data.size()));
}

}  // namespace
