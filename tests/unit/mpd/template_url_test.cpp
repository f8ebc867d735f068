/*
 * Checks the two steps that turn a manifest's addressing into a URL: filling in the identifiers of
 * a segment template, and resolving a reference against a base address. Both are plain functions
 * driven by tables, so a new case is one more row. Each template row also goes through
 * CheckTemplate, which has to agree with ExpandTemplate on what is acceptable.
 */
#include <gtest/gtest.h>

#include "mpd/segment_index.h"
#include "mpd/url_resolve.h"

namespace orvex {
namespace mpd {
namespace {

TEST(ExpandTemplateTest, IdentifiersWidthsAndRefusals) {
  const struct {
    const char* templ;
    const char* expected;  // null: refused
  } kCases[] = {
      {"$RepresentationID$/$Number$.m4s", "v1/42.m4s"},
      {"seg-$Number%05d$.m4s", "seg-00042.m4s"},
      {"seg-$Number%d$.m4s", "seg-42.m4s"},
      {"seg-$Number%01d$.m4s", "seg-42.m4s"},  // width below the value's length
      {"$Time$_$Bandwidth$", "90000_2400000"},
      {"$Time%012d$", "000000090000"},
      {"$Number%032d$", "00000000000000000000000000000042"},
      // Length modifiers packagers copy from printf; no zero flag pads with spaces.
      {"$Time%014lld$", "00000000090000"},
      {"$Time%014llu$", "00000000090000"},
      {"$Number%llu$-$Number%lu$-$Number%u$-$Number%i$", "42-42-42-42"},
      {"$Number%5d$", "   42"},
      {"cost$$/$Number$", "cost$/42"},
      {"plain.mp4", "plain.mp4"},
      {"$Number%033d$", nullptr},
      {"$Number%0999999999d$", nullptr},
      {"$Number%0999999999999999999999999d$", nullptr},
      {"$Number%s$", nullptr},
      {"$Number%n$", nullptr},
      {"$Number%05x$", nullptr},
      {"$Number%05lls$", nullptr},
      {"$Number%lln$", nullptr},
      {"$Number%lllld$", nullptr},
      {"$Number%Ld$", nullptr},
      {"$Number%05$", nullptr},
      {"$Number%05dd$", nullptr},
      {"$RepresentationID%05d$", nullptr},
      {"$SubNumber$", nullptr},
      {"$number$", nullptr},  // identifiers are case-sensitive
      {"$Number", nullptr},
  };
  for (const auto& c : kCases) {
    std::string out = "untouched";
    // The same values serve every row: id v1, number 42, bandwidth 2400000 and time 90000. The
    // number has two digits, so %01d shows that a width pads but never cuts.
    const bool ok = ExpandTemplate(c.templ, "v1", 42, 2400000, 90000, &out);
    std::string reason;
    // Checking and expanding must give the same verdict, or a template accepted by the check could
    // still fail when a segment is wanted.
    EXPECT_EQ(CheckTemplate(c.templ, &reason), ok) << c.templ;
    if (c.expected) {
      EXPECT_TRUE(ok) << c.templ;
      EXPECT_EQ(out, c.expected) << c.templ;
    } else {
      EXPECT_FALSE(ok) << c.templ;
      EXPECT_FALSE(reason.empty()) << c.templ;
    }
  }
}

// The value is 2^64 - 1, which a signed or 32-bit conversion on the way to text would change.
TEST(ExpandTemplateTest, FullRangeNumbersAreNotTruncated) {
  std::string out;
  ASSERT_TRUE(ExpandTemplate("$Time$", "", 0, 0, 18446744073709551615ull, &out));
  EXPECT_EQ(out, "18446744073709551615");
}

// The rows fix the less obvious rules: surplus .. steps stop at the root, the base's query is
// dropped unless the reference is empty, its fragment is dropped, and a base without a path gains
// a slash.
TEST(ResolveUrlTest, RelativeReferences) {
  const struct {
    const char* base;
    const char* ref;
    const char* expected;
  } kCases[] = {
      {"http://127.0.0.1:1/dash/a.mpd", "seg.m4s", "http://127.0.0.1:1/dash/seg.m4s"},
      {"http://127.0.0.1:1/dash/a.mpd", "../x/seg.m4s", "http://127.0.0.1:1/x/seg.m4s"},
      {"http://127.0.0.1:1/dash/a.mpd", "../../../x", "http://127.0.0.1:1/x"},
      {"http://127.0.0.1:1/dash/a.mpd", "/root/s", "http://127.0.0.1:1/root/s"},
      {"http://127.0.0.1:1/dash/a.mpd", "//127.0.0.2:8/s", "http://127.0.0.2:8/s"},
      {"http://127.0.0.1:1/dash/a.mpd", "http://127.0.0.1:2/b/", "http://127.0.0.1:2/b/"},
      {"http://127.0.0.1:1/dash/a.mpd?token=1", "s.m4s?x=2", "http://127.0.0.1:1/dash/s.m4s?x=2"},
      {"http://127.0.0.1:1/dash/a.mpd?token=1", "", "http://127.0.0.1:1/dash/a.mpd?token=1"},
      {"http://127.0.0.1:1/dash/a.mpd#frag", "./p/./s", "http://127.0.0.1:1/dash/p/s"},
      {"http://127.0.0.1:1", "s.m4s", "http://127.0.0.1:1/s.m4s"},
      {"http://127.0.0.1:1/a/b/", "..", "http://127.0.0.1:1/a/"},
      {"file:///srv/media/a.mpd", "v/1.m4s", "file:///srv/media/v/1.m4s"},
      {"file:///srv/media/a.mpd", "../other.mpd", "file:///srv/other.mpd"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(ResolveUrl(c.base, c.ref), c.expected) << c.base << " + " << c.ref;
  }
}

}  // namespace
}  // namespace mpd
}  // namespace orvex
