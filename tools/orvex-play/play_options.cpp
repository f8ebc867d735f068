/*
 * Turns the command line into a PlayOptions and converts times between text and milliseconds.
 * ParsePlayOptions walks the options with getopt_long, checks values as it meets them and stores
 * them straight into the caller's struct, so after a failure the options before the bad one are
 * already set. Conflicts and the target are handled once the loop has ended. ParseTime serves the
 * three time options, and the session prints positions with FormatTime.
 */
#include "play_options.h"

#include <getopt.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "clear_key.h"

namespace orvex_play {

namespace {

// Codes for options without a short letter. They start at 256, above any character code, so they
// cannot collide with 'h', 'v', 'q' or getopt's own ':' and '?'.
enum LongOnly {
  kStart = 256, kSeek, kRate, kQuitAfter, kLogFile, kHeadless, kVersion, kInsecure, kClearKey,
  kClearKeyFile
};

bool ParseNumber(const std::string& text, double* out) {
  // strtod would accept a sign or leading space itself; refusing them here also rejects a part
  // such as the -5 in 1:-5.
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  // *end catches trailing text as in 8s, errno an out-of-range value such as 1e999, and isfinite
  // the words inf and nan that strtod also reads.
  if (errno || *end || !std::isfinite(value)) return false;
  *out = value;
  return true;
}

// Looks the code up in the long table first, so 'h' is reported as --help; a code without a long
// name is shown as a short option letter.
std::string OptionName(int code, const option* longs) {
  for (const option* o = longs; o->name; ++o) {
    if (o->val == code) return std::string("--") + o->name;
  }
  return std::string("-") + static_cast<char>(code);
}

}  // namespace

// Folds the parts from left to right in base 60: 1:02:03 gives 1, then 62, then 3723 seconds,
// stored as 3723000 ms. An empty part, as in 8: or :30, fails in ParseNumber. *ms is written only
// on success, so a caller's default survives bad text.
bool ParseTime(const std::string& text, int64_t* ms) {
  // Split at ':' into at most hours, minutes, seconds; only the last part may
  // have a fraction and only the first may exceed 59.
  std::vector<std::string> parts(1);
  for (char c : text) {
    if (c == ':') {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  if (parts.size() > 3) return false;
  double total = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    double value = 0;
    if (!ParseNumber(parts[i], &value)) return false;
    const bool last = i + 1 == parts.size();
    // Digits only before the last part, which refuses 1.5:30 as well as 1e1:00.
    if (!last && parts[i].find_first_not_of("0123456789") != std::string::npos) return false;
    // The first part is exempt, so 90 and 90:00 pass while 1:60 fails.
    if (i > 0 && value >= 60) return false;
    total = total * 60 + value;
  }
  // Caps the product below at 1e15, which fits int64_t and which a double still holds to the exact
  // millisecond.
  if (total > 1e12) return false;
  *ms = static_cast<int64_t>(std::llround(total * 1000));
  return true;
}

// Each unit is cut out by integer division, so nothing rounds up: 83560 ms gives 1:23.5, not
// 1:23.6. From 3600000 ms on the minutes get two digits, as in 1:02:03.0.
std::string FormatTime(uint64_t ms) {
  const unsigned long long tenths = ms / 100 % 10, s = ms / 1000 % 60, m = ms / 60000 % 60,
                           h = ms / 3600000;
  char text[48];
  if (h > 0) {
    std::snprintf(text, sizeof(text), "%llu:%02llu:%02llu.%llu", h, m, s, tenths);
  } else {
    std::snprintf(text, sizeof(text), "%llu:%02llu.%llu", m, s, tenths);
  }
  return text;
}

bool ParsePlayOptions(int argc, char** argv, PlayOptions* options, std::string* error) {
  static const option kLongs[] = {
      {"help", no_argument, nullptr, 'h'},
      {"verbose", no_argument, nullptr, 'v'},
      {"quiet", no_argument, nullptr, 'q'},
      {"headless", no_argument, nullptr, kHeadless},
      {"insecure", no_argument, nullptr, kInsecure},
      {"version", no_argument, nullptr, kVersion},
      {"start", required_argument, nullptr, kStart},
      {"seek", required_argument, nullptr, kSeek},
      {"rate", required_argument, nullptr, kRate},
      {"quit-after", required_argument, nullptr, kQuitAfter},
      {"log-file", required_argument, nullptr, kLogFile},
      {"clearkey", required_argument, nullptr, kClearKey},
      {"clearkey-file", required_argument, nullptr, kClearKeyFile},
      {nullptr, 0, nullptr, 0},
  };
  // Our own messages instead of getopt's (the leading ':' reports a missing
  // value); options may follow the target, and "--" ends them.
  opterr = 0;
  optind = 0;  // 0 also resets getopt's state, so parsing can run again
  int code;
  while ((code = getopt_long(argc, argv, ":hvq", kLongs, nullptr)) != -1) {
    const std::string value = optarg ? optarg : "";
    switch (code) {
      case 'h':
        // Parsing goes on after this, so a bad option later on the line still fails the whole
        // call.
        options->help = true;
        break;
      case 'v':
        options->verbose = true;
        break;
      case 'q':
        options->quiet = true;
        break;
      case kHeadless:
        options->headless = true;
        break;
      case kInsecure:
        options->insecure = true;
        break;
      case kVersion:
        options->version = true;
        break;
      case kStart:
      case kSeek:
        if (!ParseTime(value, code == kStart ? &options->start_ms : &options->seek_ms)) {
          *error = OptionName(code, kLongs) + " wants a time in seconds (8, 8.5, 1:23.5), not '" +
                   value + "'";
          return false;
        }
        break;
      case kRate: {
        // A negative rate is a real request (rewind), so a sign is allowed here.
        char* end = nullptr;
        errno = 0;
        const double rate = std::strtod(value.c_str(), &end);
        if (value.empty() || *end || errno || rate == 0.0 || !std::isfinite(rate)) {
          *error = "--rate wants a non-zero number, not '" + value + "'";
          return false;
        }
        options->rate = rate;
        break;
      }
      case kQuitAfter: {
        int64_t ms = 0;
        // Checked after rounding to milliseconds, so 0.0004 counts as 0 and is refused; 1:30
        // becomes 90.0 s.
        if (!ParseTime(value, &ms) || ms <= 0) {
          *error = "--quit-after wants a time above 0 in seconds, not '" + value + "'";
          return false;
        }
        options->quit_after_s = ms / 1000.0;
        break;
      }
      case kLogFile:
        if (value.empty()) {
          *error = "--log-file wants a file name";
          return false;
        }
        options->log_file = value;
        break;
      case kClearKey:
        // The value is a secret: the message does not repeat it.
        if (!IsKeyPair(value)) {
          *error = "--clearkey wants KID:KEY, 32 hex digits each";
          return false;
        }
        options->clear_keys.push_back(value);
        break;
      case kClearKeyFile:
        if (value.empty()) {
          *error = "--clearkey-file wants a file name";
          return false;
        }
        options->clear_key_file = value;
        break;
      case ':':
        *error = OptionName(optopt, kLongs) + " needs a value";
        return false;
      default: {
        // optind already moved past the offending word.
        const char* word = optind > 0 && optind <= argc ? argv[optind - 1] : "?";
        *error = std::string("unknown option ") + (optopt ? "-" + std::string(1, optopt) : word);
        return false;
      }
    }
  }
  if (!options->clear_keys.empty() && !options->clear_key_file.empty()) {
    *error = "give --clearkey or --clearkey-file, not both";
    return false;
  }
  // getopt_long has moved the words that are not options to the end, starting at optind.
  for (int i = optind; i < argc; ++i) {
    if (!options->target.empty()) {
      *error = "only one URI or path can be played";
      return false;
    }
    options->target = argv[i];
  }
  return true;
}

std::string Usage(const char* program) {
  return std::string("usage: ") + program +
         " [options] [--] [URI|PATH]\n"
         "Plays a DASH manifest (the bundled sample when none is given).\n"
         "  --start T        start at T (seconds: 8, 8.5, 1:23.5)\n"
         "  --seek T         seek to T once playing\n"
         "  --rate R         play at rate R once playing\n"
         "  --quit-after T   stop after T of wall time\n"
         "  --headless       no window and no sound (fake sinks)\n"
         "  --insecure       do not verify HTTPS servers (development only, like curl -k)\n"
         "  -q, --quiet      no progress line\n"
         "  -v, --verbose    debug logs of the player (to --log-file, else standard error)\n"
         "  --log-file FILE  write the player's log lines to FILE\n"
         "  --clearkey KID:KEY       decrypt with this Clear Key key (hex; repeatable)\n"
         "  --clearkey-file LICENSE  decrypt with the keys of a W3C Clear Key JSON license\n"
         "  --version        print the version and exit\n"
         "  -h, --help       print this help and exit\n"
         "Times are seconds; values may also be given as --opt=value.\n" +
         KeyHelp();
}

// Ends each line with a newline; HandleKey_ splits the text there to print it line by line.
std::string KeyHelp() {
  return "keys: space pause/resume, left/right -/+10 s, up/down volume, m mute,\n"
         "      a/s next audio/subtitle track, +/- rate, 0 restart, k or h keys, q or Esc quit\n";
}

}  // namespace orvex_play
