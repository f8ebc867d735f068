// Uses only the installed public C++ interface: the version macros, the
// factory, and a synchronous prepare of the manifest given on the command line;
// the libraries' log reaches it through the host sink, which writes each line
// to standard error as "sink: <level> <tag>: <text>".
#include <cstdio>
#include <cstring>
#include <string>

#include "orvex/orvex.h"
#include "orvex/platform/host_log.h"
#include "orvex/version.h"

static_assert(ORVEX_VERSION >= ORVEX_VERSION_OF(0, 1, 0), "version macros are usable");

static void ToStderr(log_priority prio, const char* tag, const char* text, void* user_data) {
  ++*static_cast<int*>(user_data);
  static const char kLevels[] = "DIWE";
  std::fprintf(stderr, "sink: %c %s: %s\n", kLevels[prio & 3], tag, text);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s MANIFEST_URI\n", argv[0]);
    return 2;
  }
  const std::string version = std::to_string(ORVEX_VERSION_MAJOR) + "." +
                              std::to_string(ORVEX_VERSION_MINOR) + "." +
                              std::to_string(ORVEX_VERSION_PATCH);
  if (version != ORVEX_VERSION_STRING) {
    std::fprintf(stderr, "version string %s does not match %s\n", ORVEX_VERSION_STRING,
                 version.c_str());
    return 1;
  }
  if (orvex::Orvex::Create(orvex::PlayerType::kDefault)) {
    std::fprintf(stderr, "the DASH factory must refuse the default type\n");
    return 1;
  }
  int lines = 0;
  log_set_host_sink(ToStderr, &lines);
  orvex::Orvex::Ptr player = orvex::Orvex::Create(orvex::PlayerType::kDASH);
  if (!player) {
    std::fprintf(stderr, "no DASH player\n");
    return 1;
  }
  orvex::EventListener listener;  // every callback a no-op
  player->RegisterListener(&listener);
  int64_t duration = 0;
  const bool ok = player->Open(argv[1]) && player->Prepare() && player->GetDuration(&duration) &&
                  duration > 0 && !player->GetTrackInfo().empty();
  const size_t tracks = player->GetTrackInfo().size();
  player->Stop();
  player->Close();
  player.reset();
  log_set_host_sink(nullptr, nullptr);
  if (!ok) {
    std::fprintf(stderr, "cannot prepare %s\n", argv[1]);
    return 1;
  }
  std::printf("orvex %s: prepared, %lld ms, %zu tracks\n", ORVEX_VERSION_STRING,
              static_cast<long long>(duration), tracks);
  return 0;
}
