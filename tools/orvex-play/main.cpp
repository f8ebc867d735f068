// orvex-play: the command-line player. Plays a DASH manifest (or the bundled
// sample) through the player's public interface with the real components.
#include <glib.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "log_output.h"
#include "orvex/version.h"
#include "play_options.h"
#include "play_session.h"
#include "sample_locator.h"
#include "terminal.h"

namespace {

// Empty when `path` is a file that can be played, else why not.
std::string LocalFileProblem(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    return errno == ENOENT ? "no such file: " + path : path + ": " + std::strerror(errno);
  }
  if (S_ISDIR(info.st_mode)) return path + " is a directory, not a manifest";
  if (!S_ISREG(info.st_mode)) return path + " is not a regular file";
  return {};
}

// The URI to open: a URI ("scheme://...") as given; an existing file as a
// file:// URI of its absolute path; nothing: the bundled sample. Empty with
// `error` set when there is nothing to play: a local file (a path or a
// file:// URI) that does not exist or is no regular file.
std::string ResolveUri(const std::string& target, std::string* error) {
  if (target.empty()) {
    const std::vector<std::string> candidates =
        orvex_play::SampleCandidates(orvex_play::ExecutableDir());
    const std::string sample = orvex_play::FirstExistingFile(candidates);
    if (sample.empty()) {
      *error = "the bundled sample was not found; looked for:";
      for (const auto& candidate : candidates) *error += "\n  " + candidate;
      return {};
    }
    return "file://" + sample;
  }
  if (target.find("://") != std::string::npos) {
    // A file:// URI names a local file like a path does; one GLib cannot
    // read as a file name is left to the player to refuse.
    if (g_str_has_prefix(target.c_str(), "file://")) {
      if (gchar* path = g_filename_from_uri(target.c_str(), nullptr, nullptr)) {
        *error = LocalFileProblem(path);
        g_free(path);
        if (!error->empty()) return {};
      }
    }
    return target;
  }
  char resolved[PATH_MAX];
  *error = LocalFileProblem(target);
  if (!error->empty()) return {};
  if (!::realpath(target.c_str(), resolved)) {
    *error = target + ": " + std::strerror(errno);
    return {};
  }
  return std::string("file://") + resolved;
}

}  // namespace

int main(int argc, char** argv) {
  orvex_play::PlayOptions options;
  std::string error;
  if (!orvex_play::ParsePlayOptions(argc, argv, &options, &error)) {
    std::fprintf(stderr, "orvex-play: %s\nTry 'orvex-play --help'.\n", error.c_str());
    return 2;
  }
  if (options.help) {
    std::printf("%s", orvex_play::Usage("orvex-play").c_str());
    return 0;
  }
  if (options.version) {
    std::printf("orvex-play %s\n", ORVEX_VERSION_STRING);
    return 0;
  }
  const std::string uri = ResolveUri(options.target, &error);
  if (uri.empty()) {
    std::fprintf(stderr, "orvex-play: %s\n", error.c_str());
    return 2;
  }
  // Before any player exists: the libraries read these when they first log
  // or build their sinks.
  orvex_play::LogOutput log;
  if (!log.Open(options, &error)) {
    std::fprintf(stderr, "orvex-play: %s\n", error.c_str());
    return 2;
  }
  if (options.headless) ::setenv("ORVEX_HEADLESS", "1", 1);
  if (options.insecure) {
    ::setenv("ORVEX_TLS_INSECURE", "1", 1);  // read by the engine's fetchers
    // stderr may carry the library's log by now; messages go to the user.
    std::fprintf(log.messages(), "orvex-play: --insecure: HTTPS servers are not verified\n");
  }

  std::signal(SIGINT, [](int) { orvex_play::PlaySession::RequestQuit(); });
  std::signal(SIGTERM, [](int) { orvex_play::PlaySession::RequestQuit(); });

  // Log lines on the same terminal would land inside an in-place line.
  orvex_play::Terminal terminal(log.messages(), !log.logs_on_terminal());
  orvex_play::PlaySession session(options, &terminal);
  return session.Run(uri);
}
