/*
 * Checks the conversion of manifest durations, ISO 8601 date-times and HTTP dates to milliseconds.
 * The first two tests walk tables that pair a text with the expected verdict and value, and the
 * value is compared only where the parse should succeed. The third calls the HTTP date parser
 * directly.
 */
#include "mpd/iso8601.h"

#include <gtest/gtest.h>

namespace orvex {
namespace mpd {
namespace {

// Each unit adds its share: 1 h 2 min 3.5 s is 3600000 + 120000 + 3500 = 3723500. Calendar units
// have fixed lengths here, 365 days for a year and 30 for a month.
TEST(Iso8601Test, DurationsAsManifestsWriteThem) {
  const struct {
    const char* text;
    bool ok;
    int64_t ms;
  } kCases[] = {
      {"PT1H2M3.5S", true, 3723500},
      {"PT0.1S", true, 100},
      {"PT2.0005S", true, 2001},  // rounds to nearest
      {"P0Y0M0DT0H0M5.000S", true, 5000},
      {"PT0H0M6.000S", true, 6000},
      {"P1D", true, 86400000},
      {"P1DT1S", true, 86401000},
      {"P1Y", true, 365LL * 86400000},
      {"P1M", true, 30LL * 86400000},  // month, before T
      {"PT1M", true, 60000},           // minute, after T
      {"P2W", true, 14LL * 86400000},
      {"PT1.5M", true, 90000},
      {" PT4S ", true, 4000},
      {"PT0S", true, 0},
      {"", false, 0},
      {"P", false, 0},
      {"PT", false, 0},
      {"P1DT", false, 0},
      {"-PT5S", false, 0},
      {"PT5", false, 0},
      {"PT5X", false, 0},
      {"PT1S2M", false, 0},    // out of order
      {"PT1.5M3S", false, 0},  // a fraction only on the last unit
      {"T5S", false, 0},
      {"PT.S", false, 0},
      {"PT99999999999999999999S", false, 0},
  };
  for (const auto& c : kCases) {
    // No row expects -7, so a parse that reports success without writing its output fails the
    // comparison.
    int64_t ms = -7;
    EXPECT_EQ(ParseDurationMs(c.text, &ms), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(ms, c.ms) << c.text;
    }
  }
}

// The zone offset is subtracted to reach UTC: 21:39:06+01:00 and 19:09:06-0130 are both 20:39:06Z.
// Midnight of 1970-01-01 at +01:00 is therefore -3600000, so a negative result is a valid time and
// only the return value signals failure.
TEST(Iso8601Test, DatesWithZonesAndFractions) {
  const struct {
    const char* text;
    bool ok;
    int64_t ms;
  } kCases[] = {
      {"1970-01-01T00:00:00Z", true, 0},
      {"1970-01-01T00:00:10.5Z", true, 10500},
      {"2026-12-18T20:39:06Z", true, 1797626346000},
      {"2026-12-18T20:39:06", true, 1797626346000},  // no zone: UTC
      {"2026-12-18T21:39:06+01:00", true, 1797626346000},
      {"2026-12-18T19:09:06-0130", true, 1797626346000},
      {"2026-03-01T12:00:00.250+01:00", true, 1772362800250},
      {"2026-01-01T10:00:00.5+01:00", true, 1767258000500},
      {"2024-02-29T23:59:59Z", true, 1709251199000},
      {"1970-01-01T00:00:00+01:00", true, -3600000},
      {"2023-02-29T00:00:00Z", false, 0},
      {"2026-13-01T00:00:00Z", false, 0},
      // Other ISO 8601 forms: a space for 'T', the basic form.
      {"2026-12-18 20:39:06Z", true, 1797626346000},
      {"2026-12-18 20:39:06", true, 1797626346000},
      {"20261218T203906Z", true, 1797626346000},
      {"20261218T213906+0100", true, 1797626346000},
      {"20261218T203906.250Z", true, 1797626346250},
      {"2026-12-18", false, 0},
      {"tomorrow 20:39", false, 0},
      {"2026-12-18T20:39Z", false, 0},
      {"2026-12-18T20:39:06.Z", false, 0},
      {"2026-12-18T20:39:06Zjunk", false, 0},
      {"2026-12-18T25:00:00Z", false, 0},
      {"", false, 0},
  };
  for (const auto& c : kCases) {
    int64_t ms = -7;
    EXPECT_EQ(ParseDateTimeMs(c.text, &ms), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(ms, c.ms) << c.text;
    }
  }
}

TEST(Iso8601Test, HttpDates) {
  int64_t ms = 0;
  ASSERT_TRUE(ParseHttpDateMs("Fri, 18 Dec 2026 20:39:06 GMT", &ms));
  EXPECT_EQ(ms, 1797626346000);
  // The rejected forms are an unknown month name, a missing GMT, an ISO date, and a day that does
  // not exist, which is refused and not carried into March.
  EXPECT_FALSE(ParseHttpDateMs("Fri, 18 Dex 2026 20:39:06 GMT", &ms));
  EXPECT_FALSE(ParseHttpDateMs("Fri, 18 Dec 2026 20:39:06", &ms));
  EXPECT_FALSE(ParseHttpDateMs("2026-12-18T20:39:06Z", &ms));
  EXPECT_FALSE(ParseHttpDateMs("Fri, 31 Feb 2026 20:39:06 GMT", &ms));
}

}  // namespace
}  // namespace mpd
}  // namespace orvex
