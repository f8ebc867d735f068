#include "play_options.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvex_play {

namespace {

// Where the bundled sample sits below the source tree.
constexpr const char* kSampleManifest = "samples/sample/manifest.mpd";

bool ParseInt(const char* text, int64_t* out) {
  if (!text || !*text) return false;
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text, &end, 10);
  if (errno || *end || value < 0) return false;
  *out = value;
  return true;
}

bool ParseDouble(const char* text, double* out) {
  if (!text || !*text) return false;
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text, &end);
  if (errno || *end) return false;
  *out = value;
  return true;
}

bool IsFile(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string ExecutableDir() {
  char path[PATH_MAX];
  const ssize_t len = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (len <= 0) return {};
  path[len] = '\0';
  std::string dir(path);
  return dir.substr(0, dir.rfind('/'));
}

// The build directory lives somewhere below the source tree, so the sample
// is found by walking up from the executable.
std::string FindSample() {
  std::string dir = ExecutableDir();
  while (!dir.empty()) {
    const std::string candidate = dir + "/" + kSampleManifest;
    if (IsFile(candidate)) return candidate;
    const size_t slash = dir.rfind('/');
    if (slash == std::string::npos) break;
    dir.resize(slash);
  }
  return {};
}

}  // namespace

bool ParsePlayOptions(int argc, char** argv, PlayOptions* options, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) {
        *error = std::string(name) + " needs a value";
        return nullptr;
      }
      return argv[++i];
    };
    if (arg == "-h" || arg == "--help") {
      options->help = true;
    } else if (arg == "--headless") {
      options->headless = true;
    } else if (arg == "--verbose") {
      options->verbose = true;
    } else if (arg == "--start" || arg == "--seek") {
      const char* text = value(arg.c_str());
      int64_t* out = arg == "--start" ? &options->start_ms : &options->seek_ms;
      if (!text) return false;
      if (!ParseInt(text, out)) {
        *error = arg + " wants milliseconds, not '" + text + "'";
        return false;
      }
    } else if (arg == "--rate") {
      const char* text = value("--rate");
      if (!text) return false;
      if (!ParseDouble(text, &options->rate) || options->rate == 0.0) {
        *error = std::string("--rate wants a non-zero number, not '") + text + "'";
        return false;
      }
    } else if (arg == "--quit-after") {
      const char* text = value("--quit-after");
      if (!text) return false;
      if (!ParseDouble(text, &options->quit_after_s) || options->quit_after_s <= 0) {
        *error = std::string("--quit-after wants seconds above 0, not '") + text + "'";
        return false;
      }
    } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
      *error = "unknown option " + arg;
      return false;
    } else if (options->target.empty()) {
      options->target = arg;
    } else {
      *error = "only one URI or path can be played";
      return false;
    }
  }
  return true;
}

std::string Usage(const char* program) {
  return std::string("usage: ") + program +
         " [options] [URI|PATH]\n"
         "Plays a DASH manifest (the bundled sample when none is given).\n"
         "  --headless      no window and no sound (fake sinks)\n"
         "  --start MS      start at MS milliseconds\n"
         "  --seek MS       seek to MS milliseconds once playing\n"
         "  --rate R        play at rate R once playing\n"
         "  --quit-after S  stop after S seconds\n"
         "  --verbose       debug logs on standard error\n"
         "keys on a terminal: space pause/resume, left/right seek -/+10 s, q quit\n";
}

std::string ResolveUri(const std::string& target, std::string* error) {
  if (target.empty()) {
    const std::string sample = FindSample();
    if (sample.empty()) {
      *error = std::string("bundled sample ") + kSampleManifest + " not found";
      return {};
    }
    return "file://" + sample;
  }
  if (target.find("://") != std::string::npos) return target;
  char resolved[PATH_MAX];
  if (!IsFile(target) || !::realpath(target.c_str(), resolved)) {
    *error = "no such file: " + target;
    return {};
  }
  return std::string("file://") + resolved;
}

}  // namespace orvex_play
