/*
 * Checks that Orvex::Create gives a separate player per kDASH call and an empty pointer for the
 * other type values tried, and that a default Track holds the expected values. The factory tests
 * also read the captured log.
 */
#include <gtest/gtest.h>

#include "orvex/orvex.h"
#include "platform/log_capture.h"

namespace orvex {
namespace {

TEST(Factory, Dash_YieldsIndependentPlayers) {
  // Must exist before the Create calls so that it sees both messages counted below.
  platform::testing::ScopedLogCapture logs;
  Orvex::Ptr a = Orvex::Create(PlayerType::kDASH);
  Orvex::Ptr b = Orvex::Create(PlayerType::kDASH);
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(logs.Count("Create kDASH Player [", LOG_PRIO_INFO), 2u);
}

TEST(Factory, OtherTypes_YieldEmptyPointer) {
  for (int type : {0, 2, -1, 42}) {
    // A new capture for each value keeps one iteration's log out of the next check.
    platform::testing::ScopedLogCapture logs;
    EXPECT_FALSE(Orvex::Create(static_cast<PlayerType>(type))) << type;
    EXPECT_TRUE(logs.Contains(" Player [" + std::to_string(type) +
                              "] type not support with this api"));
  }
}

TEST(Track, DefaultsMatchTheContract) {
  Track t;
  EXPECT_EQ(t.index, -1);
  EXPECT_EQ(t.id, 0);
  EXPECT_EQ(t.type, kTrackTypeMax);
  EXPECT_EQ(t.codec_tag, 0u);
  EXPECT_EQ(t.codec_data_len, 0);
  EXPECT_EQ(t.bitrate, 0);
  EXPECT_EQ(t.endianness, 1234);
  EXPECT_FALSE(t.is_signed || t.active || t.use_swdecoder);
  EXPECT_FALSE(t.codec_data);
  EXPECT_TRUE(t.mimetype.empty() && t.language_code.empty() && t.subtitle_format.empty());
}

}  // namespace
}  // namespace orvex
