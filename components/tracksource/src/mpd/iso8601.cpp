/*
 * Turns the text of durations and dates into whole milliseconds and returns false for text it
 * refuses. The public functions trim the input, then walk a position through it with small readers
 * that move on only after a match. Durations add up units scaled by a table; dates are
 * range-checked, then turned into a day count and milliseconds since 1970. A date that the strict
 * reader refuses gets a second try through GLib. Results are written only on success, so a
 * caller's preset value survives a failure.
 */
#include "mpd/iso8601.h"

#include <cctype>
#include <cmath>
#include <cstring>

#include <glib.h>

namespace orvex {
namespace mpd {
namespace {

// Anything past this is a broken manifest, not a real duration or date; it
// also keeps every sum below in range.
constexpr long double kMaxMs = 4.0e15L;  // about 126 000 years

// Reads "digits[.digits]" at text[*pos]; false when there is no digit.
bool ReadDecimal(const std::string& text, size_t* pos, long double* value, bool* fraction) {
  size_t i = *pos;
  long double v = 0;
  bool digits = false;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
    v = v * 10 + (text[i] - '0');
    // Checked after each digit, so a long run of digits stops early instead of growing without
    // end.
    if (v > kMaxMs) return false;
    digits = true;
    ++i;
  }
  *fraction = false;
  if (i < text.size() && (text[i] == '.' || text[i] == ',')) {
    ++i;
    long double scale = 0.1L;
    bool frac_digits = false;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
      v += (text[i] - '0') * scale;
      scale /= 10;
      frac_digits = true;
      ++i;
    }
    // "1." is refused here, while ".5" gets past the last check because its fraction counts as a
    // number.
    if (!frac_digits) return false;
    *fraction = true;
  }
  if (!digits && !*fraction) return false;
  *pos = i;
  *value = v;
  return true;
}

// Exactly `n` digits at text[*pos].
bool ReadFixed(const std::string& text, size_t* pos, int n, int* value) {
  if (*pos + n > text.size()) return false;
  int v = 0;
  for (int k = 0; k < n; ++k) {
    char c = text[*pos + k];
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    v = v * 10 + (c - '0');
  }
  *pos += n;
  *value = v;
  return true;
}

bool Expect(const std::string& text, size_t* pos, char c) {
  if (*pos >= text.size() || text[*pos] != c) return false;
  ++*pos;
  return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Counts years from March, so the leap day falls at the end and month lengths follow one
  // formula. 1970-01-01 becomes year 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 +
  // 135080 - 719468 gives 0.
  y -= m <= 2;
  // Division rounds toward zero, so a negative year is shifted by 399 first: -1 (January of year
  // 0) lands in era -1, and yoe stays within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// m must be 1 to 12, since it indexes the table; ValidDateTime tests the month before it calls
// this.
int DaysInMonth(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

bool ValidDateTime(int y, int mo, int d, int h, int mi, int s) {
  return mo >= 1 && mo <= 12 && d >= 1 && d <= DaysInMonth(y, mo) && h <= 23 && mi <= 59 &&
         s <= 60;  // 60: a leap second, taken as the next second
}

// Takes fields that ValidDateTime has passed. Seconds are simply added, so 23:59:60 gives midnight
// of the next day.
int64_t EpochMs(int y, int mo, int d, int h, int mi, int s) {
  return ((DaysFromCivil(y, mo, d) * 24 + h) * 60 + mi) * 60000LL + s * 1000LL;
}

}  // namespace

bool ParseDurationMs(const std::string& input, int64_t* ms) {
  // Surrounding whitespace is common in hand-edited manifests.
  size_t b = input.find_first_not_of(" \t\r\n");
  size_t e = input.find_last_not_of(" \t\r\n");
  // Must come before substr, which throws when its start is npos.
  if (b == std::string::npos) return false;
  const std::string text = input.substr(b, e - b + 1);
  size_t pos = 0;
  if (!Expect(text, &pos, 'P')) return false;  // a leading '-' lands here too
  static const struct {
    char unit;
    bool time_part;
    long double ms;
  } kUnits[] = {{'Y', false, 365 * 86400000.0L},
                {'M', false, 30 * 86400000.0L},
                {'W', false, 7 * 86400000.0L},
                {'D', false, 86400000.0L},
                {'H', true, 3600000.0L},
                {'M', true, 60000.0L},
                {'S', true, 1000.0L}};
  size_t next_unit = 0;  // units must come in order, each at most once
  bool in_time = false;
  bool any = false;
  bool saw_fraction = false;
  long double total = 0;
  while (pos < text.size()) {
    // 'T' moves next_unit to the hour entry, index 4, so date units can't follow, and in_time
    // picks minutes over months for an 'M'.
    if (text[pos] == 'T') {
      if (in_time) return false;
      in_time = true;
      ++pos;
      while (next_unit < 4) ++next_unit;
      if (pos == text.size()) return false;  // "PT" alone
      continue;
    }
    long double value = 0;
    bool fraction = false;
    // A number after a fraction is refused, so "PT1.5H30M" fails at the 30.
    if (saw_fraction || !ReadDecimal(text, &pos, &value, &fraction)) return false;
    if (pos >= text.size()) return false;
    const char unit = text[pos++];
    // Searching from next_unit refuses repeats and units out of order: "P1DT2H" matches index 3,
    // then 4, for 86400000 + 7200000 = 93600000, while "PT2M1H" finds no 'H' after index 5.
    size_t u = next_unit;
    while (u < 7 && !(kUnits[u].unit == unit && kUnits[u].time_part == in_time)) ++u;
    if (u == 7) return false;
    next_unit = u + 1;
    saw_fraction = fraction;  // only the smallest unit given may have a fraction
    total += value * kUnits[u].ms;
    if (total > kMaxMs) return false;
    any = true;
  }
  if (!any) return false;
  *ms = static_cast<int64_t>(std::llround(total));
  return true;
}

namespace {

// Other ISO 8601 forms packagers write (a space for 'T', the basic form
// "20261219T030205Z") through GLib's reader; no zone still means UTC.
bool ParseOtherIso8601Ms(const std::string& text, int64_t* ms_since_epoch) {
  GTimeZone* utc = g_time_zone_new_utc();
  GDateTime* dt = g_date_time_new_from_iso8601(text.c_str(), utc);
  // The GDateTime keeps its own reference to the zone, so ours can go at once, also when dt is
  // null.
  g_time_zone_unref(utc);
  if (!dt) return false;
  *ms_since_epoch = g_date_time_to_unix(dt) * 1000 + g_date_time_get_microsecond(dt) / 1000;
  g_date_time_unref(dt);
  return true;
}

// The extended form "2026-12-18T20:39:06.250+01:00" of xs:dateTime.
bool ParseExtendedMs(const std::string& input, int64_t* ms_since_epoch) {
  size_t b = input.find_first_not_of(" \t\r\n");
  size_t e = input.find_last_not_of(" \t\r\n");
  if (b == std::string::npos) return false;
  const std::string text = input.substr(b, e - b + 1);
  size_t pos = 0;
  int y, mo, d, h, mi, s;
  if (!ReadFixed(text, &pos, 4, &y) || !Expect(text, &pos, '-') || !ReadFixed(text, &pos, 2, &mo) ||
      !Expect(text, &pos, '-') || !ReadFixed(text, &pos, 2, &d) || !Expect(text, &pos, 'T') ||
      !ReadFixed(text, &pos, 2, &h) || !Expect(text, &pos, ':') || !ReadFixed(text, &pos, 2, &mi) ||
      !Expect(text, &pos, ':') || !ReadFixed(text, &pos, 2, &s)) {
    return false;
  }
  if (!ValidDateTime(y, mo, d, h, mi, s)) return false;
  int64_t frac_ms = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    int digits = 0;
    long double frac = 0, scale = 0.1L;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
      frac += (text[pos] - '0') * scale;
      scale /= 10;
      ++digits;
      ++pos;
    }
    if (digits == 0) return false;
    // Rounding may give 1000, as for ".9996"; the sum below then carries it into the next second.
    frac_ms = static_cast<int64_t>(std::llround(frac * 1000));
  }
  int64_t zone_ms = 0;
  if (pos < text.size()) {
    const char z = text[pos++];
    if (z == 'Z') {
    } else if (z == '+' || z == '-') {
      int zh, zm;
      if (!ReadFixed(text, &pos, 2, &zh)) return false;
      if (pos < text.size() && text[pos] == ':') ++pos;
      if (!ReadFixed(text, &pos, 2, &zm) || zh > 14 || zm > 59) return false;
      // The offset is how far local time runs ahead of UTC, so it is subtracted below:
      // 20:39:06+01:00 is 19:39:06 UTC.
      zone_ms = (zh * 60 + zm) * 60000LL * (z == '+' ? 1 : -1);
    } else {
      return false;
    }
  }
  // Text left over fails here, which hands the whole string to GLib's reader.
  if (pos != text.size()) return false;
  *ms_since_epoch = EpochMs(y, mo, d, h, mi, s) + frac_ms - zone_ms;
  return true;
}

}  // namespace

bool ParseDateTimeMs(const std::string& input, int64_t* ms_since_epoch) {
  size_t b = input.find_first_not_of(" \t\r\n");
  size_t e = input.find_last_not_of(" \t\r\n");
  if (b == std::string::npos) return false;
  const std::string text = input.substr(b, e - b + 1);
  return ParseExtendedMs(text, ms_since_epoch) || ParseOtherIso8601Ms(text, ms_since_epoch);
}

bool ParseHttpDateMs(const std::string& input, int64_t* ms_since_epoch) {
  // "Fri, 18 Dec 2026 20:39:06 GMT"; the weekday is not checked.
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  size_t b = input.find_first_not_of(" \t\r\n");
  size_t e = input.find_last_not_of(" \t\r\n");
  if (b == std::string::npos) return false;
  const std::string text = input.substr(b, e - b + 1);
  size_t pos = text.find(", ");
  // Demands three characters before the comma; a missing comma gives npos and fails too.
  if (pos != 3) return false;
  pos += 2;
  int d, y, h, mi, s;
  if (!ReadFixed(text, &pos, 2, &d) || !Expect(text, &pos, ' ')) return false;
  // Ensures the month name and one character after it are there, so the compare below starts
  // inside the text.
  if (pos + 4 > text.size()) return false;
  int mo = 0;
  for (int k = 0; k < 12; ++k) {
    if (text.compare(pos, 3, kMonths[k]) == 0) mo = k + 1;
  }
  pos += 3;
  // The last compare refuses anything but " GMT" up to the end.
  if (mo == 0 || !Expect(text, &pos, ' ') || !ReadFixed(text, &pos, 4, &y) ||
      !Expect(text, &pos, ' ') || !ReadFixed(text, &pos, 2, &h) || !Expect(text, &pos, ':') ||
      !ReadFixed(text, &pos, 2, &mi) || !Expect(text, &pos, ':') || !ReadFixed(text, &pos, 2, &s) ||
      text.compare(pos, std::string::npos, " GMT") != 0) {
    return false;
  }
  if (!ValidDateTime(y, mo, d, h, mi, s)) return false;
  *ms_since_epoch = EpochMs(y, mo, d, h, mi, s);
  return true;
}

}  // namespace mpd
}  // namespace orvex
