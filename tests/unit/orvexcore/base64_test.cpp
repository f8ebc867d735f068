/*
 * Checks Base64 encoding against fixed vectors, on bytes that are not text, and on a null pointer
 * or a size that is not positive.
 */
#include <gtest/gtest.h>

#include <string>

#include "orvexcore/base64.h"

namespace {

TEST(Base64, EncodesTheRfc4648Vectors) {
  // The lengths 0 to 6 cover each padding case: one byte left over after the groups of three gives
  // "==", two give "=".
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& v : vectors) {
    EXPECT_EQ(base64::Base64Encode(v.first.data(), static_cast<int>(v.first.size())), v.second)
        << v.first;
  }
}

TEST(Base64, EncodesBinaryBytesIncludingZeroAndHighBits) {
  // The zero bytes show that the size, not a terminator, ends the input.
  const char bytes[] = {'\0', '\xff', '\xfe', '\x10', '\0'};
  EXPECT_EQ(base64::Base64Encode(bytes, 5), "AP/+EAA=");
  // These bits give the values 62 and 63, whose characters are + and /.
  EXPECT_EQ(base64::Base64Encode("\xfb\xff", 2), "+/8=");
}

TEST(Base64, NullOrNonPositiveSizeGivesEmptyText) {
  EXPECT_EQ(base64::Base64Encode(nullptr, 4), "");
  EXPECT_EQ(base64::Base64Encode("abc", 0), "");
  EXPECT_EQ(base64::Base64Encode("abc", -3), "");
}

}  // namespace
