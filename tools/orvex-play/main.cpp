// orvex-play: the command-line player. Plays a DASH manifest (or the bundled
// sample) through the player's public interface with the real components.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "play_options.h"
#include "play_session.h"
#include "terminal.h"

int main(int argc, char** argv) {
  orvex_play::PlayOptions options;
  std::string error;
  if (!orvex_play::ParsePlayOptions(argc, argv, &options, &error)) {
    std::fprintf(stderr, "orvex-play: %s\n%s", error.c_str(),
                 orvex_play::Usage(argv[0]).c_str());
    return 2;
  }
  if (options.help) {
    std::printf("%s", orvex_play::Usage(argv[0]).c_str());
    return 0;
  }
  const std::string uri = orvex_play::ResolveUri(options.target, &error);
  if (uri.empty()) {
    std::fprintf(stderr, "orvex-play: %s\n", error.c_str());
    return 2;
  }
  // Read by the libraries when they first log or build sinks: set them first.
  // Quiet by default so the progress line stays readable.
  ::setenv("ORVEX_LOG_LEVEL", options.verbose ? "debug" : "warning", options.verbose ? 1 : 0);
  if (options.headless) ::setenv("ORVEX_HEADLESS", "1", 1);

  std::signal(SIGINT, [](int) { orvex_play::PlaySession::RequestQuit(); });
  std::signal(SIGTERM, [](int) { orvex_play::PlaySession::RequestQuit(); });

  std::printf("playing %s\n", uri.c_str());
  std::fflush(stdout);
  orvex_play::Terminal terminal;
  orvex_play::PlaySession session(options, &terminal);
  return session.Run(uri);
}
