#ifndef TRACKSOURCE_SRC_MPD_ISO8601_H_
#define TRACKSOURCE_SRC_MPD_ISO8601_H_

#include <cstdint>
#include <string>

namespace orvex {
namespace mpd {

// xs:duration, "PnYnMnDTnHnMnS" (years as 365 days, months as 30 days):
// "PT1H2M3.5S" -> 3723500. False when malformed or negative or overflowing.
bool ParseDurationMs(const std::string& text, int64_t* ms);

// xs:dateTime, "2026-12-18T20:39:06Z", "...T20:39:06.250+01:00", and the
// other ISO 8601 forms ("2026-12-18 20:39:06Z", "20261218T203906Z"); no
// zone = UTC -> ms since the epoch. False when malformed.
bool ParseDateTimeMs(const std::string& text, int64_t* ms_since_epoch);

// RFC 1123 HTTP date ("Fri, 18 Dec 2026 20:39:06 GMT") -> ms since the epoch.
bool ParseHttpDateMs(const std::string& text, int64_t* ms_since_epoch);

}  // namespace mpd
}  // namespace orvex

#endif  // TRACKSOURCE_SRC_MPD_ISO8601_H_
