// Low-latency state belongs to one stream: the next stream of the same player
// starts from its own figures, state and rate.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "latency_fixture.h"

namespace orvex {
namespace testing {
namespace {

TEST_F(LatencyTest, NextStreamStartsFromItsOwnFiguresAndAppliesItsFirstRate) {
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  LatencyIs(4600);  // above 1.5 T: 1.5x
  SwitchOn();
  ASSERT_TRUE(source_->Log().WaitForCount("SetCatchUpRate", 1));
  ASSERT_EQ("1.5", SourceArgs("SetCatchUpRate").back());
  // Stopped while catching: the renderer is stopped, not slowed down again.
  ASSERT_TRUE(player_->Stop());
  ASSERT_TRUE(player_->Close());

  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  EXPECT_EQ("0", player_->GetStreamingProperty("CUR_LATENCY"));
  const size_t rates_before = SourceArgs("SetCatchUpRate").size();
  SwitchOn();
  // The same decision as the last stream's is this stream's first: applied.
  ASSERT_TRUE(source_->Log().WaitForCount("SetCatchUpRate", rates_before + 1));
  EXPECT_EQ("1.5", SourceArgs("SetCatchUpRate").back());
  EXPECT_EQ("4600", player_->GetStreamingProperty("CUR_LATENCY"));
}

}  // namespace
}  // namespace testing
}  // namespace orvex
