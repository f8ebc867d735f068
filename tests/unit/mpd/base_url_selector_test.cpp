#include "mpd/base_url_selector.h"

#include <gtest/gtest.h>

namespace orvex {
namespace mpd {
namespace {

std::vector<BaseUrl> Urls() {
  // Document order a, b, c; b and c are one service location; c has the best priority.
  return {{"http://127.0.0.1:1/a/", "a", 2, 1, 0.0},
          {"http://127.0.0.1:2/b/", "bc", 2, 1, 0.0},
          {"http://127.0.0.1:3/c/", "bc", 1, 1, 0.0}};
}

TEST(BaseUrlSelectorTest, FailsOverAndComesBackWhenTheExclusionEnds) {
  const std::vector<BaseUrl> urls = Urls();
  BaseUrlSelector s;
  EXPECT_EQ(s.Select({}, 0), -1);
  EXPECT_EQ(s.Select(urls, 0), 2);  // best priority first
  s.Exclude(urls[2], 1000, 5000);   // excludes its whole service location
  EXPECT_EQ(s.Select(urls, 1000), 0);
  s.Exclude(urls[0], 2000, 5000);
  // All out: the one whose exclusion ends first.
  EXPECT_EQ(s.Select(urls, 3000), 1);
  EXPECT_EQ(s.Select(urls, 6000), 2);  // b/c back at 6 s; a is still out until 7 s
  EXPECT_EQ(s.Select(urls, 7000), 2);
  s.Exclude(urls[2], 8000);  // the default period
  EXPECT_EQ(s.Select(urls, 8000 + BaseUrlSelector::kDefaultExclusionMs - 1), 0);
}

TEST(BaseUrlSelectorTest, WithoutServiceLocationsEachUrlStandsAlone) {
  std::vector<BaseUrl> urls = Urls();
  for (BaseUrl& u : urls) u.service_location.clear();
  BaseUrlSelector s;
  s.Exclude(urls[2], 0, 1000);
  EXPECT_EQ(s.Select(urls, 0), 0);  // same priority: document order
  s.Exclude(urls[0], 0, 1000);
  EXPECT_EQ(s.Select(urls, 0), 1);  // b is not excluded with c any more
}

TEST(BaseUrlSelectorTest, RebaseMovesOnlyWhatLiesUnderTheBase) {
  const struct {
    const char* url;
    const char* want;
  } kCases[] = {
      {"http://127.0.0.1:1/a/v/seg-1.m4s", "http://127.0.0.1:2/b/v/seg-1.m4s"},
      {"http://127.0.0.1:1/a/", "http://127.0.0.1:2/b/"},
      {"http://127.0.0.1:9/other/seg-1.m4s", "http://127.0.0.1:9/other/seg-1.m4s"},
      {"http://127.0.0.1:1/ab/seg-1.m4s", "http://127.0.0.1:1/ab/seg-1.m4s"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(RebaseUrl(c.url, "http://127.0.0.1:1/a/", "http://127.0.0.1:2/b/"), c.want) << c.url;
  }
}

}  // namespace
}  // namespace mpd
}  // namespace orvex
