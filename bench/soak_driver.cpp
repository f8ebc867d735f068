// Soak driver: plays the 48 s fixture from a loopback server for a long time,
// seeking every few seconds and starting over at the end, and prints the
// process's resident memory, threads and descriptors once a minute. Run by
// bench/soak.sh; not a test (nothing is asserted, the figures are read).
//
//   soak_driver [--minutes N] [--seek-every S] [--change-every S] [--lifecycles N]
//
// --lifecycles N first runs N full open/prepare/start/stop/close cycles and
// prints what they left behind. --change-every is for channel changes once
// the player has them; any value other than 0 is refused for now.

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <thread>

#include "orvex/eventlistener.h"
#include "orvex/orvex.h"
#include "support/http_server.h"
#include "support/test_env.h"

namespace {

using Clock = std::chrono::steady_clock;
using orvex::Orvex;

int CountEntries(const char* dir) {
  std::error_code error;
  int n = 0;
  for (auto it = std::filesystem::directory_iterator(dir, error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    ++n;
  }
  return n;
}

long RssKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

void PrintFigures(const char* label, double minutes) {
  std::printf("%-10s t=%6.1f min  rss=%7ld kB  threads=%3d  fds=%3d\n", label, minutes, RssKb(),
              CountEntries("/proc/self/task"), CountEntries("/proc/self/fd") - 1);
  std::fflush(stdout);
}

// Counts ends of stream; the driver starts over when it sees one.
class EndCounter : public orvex::EventListener {
 public:
  void OnEos(UserData) override { ++eos_; }
  void OnError(const orvex::ErrorType& error, UserData) override {
    std::printf("error %d\n", static_cast<int>(error));
  }
  std::atomic<int> eos_{0};
};

bool Play(Orvex& player, const std::string& uri) {
  return player.Open(uri) && player.Prepare() && player.Start();
}

}  // namespace

int main(int argc, char** argv) {
  double minutes = 60;
  int seek_every_s = 5;
  int change_every_s = 0;
  int lifecycles = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const double value = std::atof(argv[i + 1]);
    if (flag == "--minutes") minutes = value;
    else if (flag == "--seek-every") seek_every_s = static_cast<int>(value);
    else if (flag == "--change-every") change_every_s = static_cast<int>(value);
    else if (flag == "--lifecycles") lifecycles = static_cast<int>(value);
    else {
      std::fprintf(stderr, "unknown flag %s\n", argv[i]);
      return 2;
    }
  }
  if (change_every_s != 0) {
    std::fprintf(stderr, "--change-every: channel change is not available yet\n");
    return 2;
  }

  orvex::testing::HttpServer server(orvex::testing::FixturePath("dash"));
  if (!server.Start()) return 1;
  const std::string uri = server.UrlFor("/long/manifest.mpd");
  EndCounter listener;
  Orvex::Ptr player = Orvex::Create(orvex::PlayerType::kDASH);
  player->RegisterListener(&listener, nullptr);

  // The first lifecycle sets up what GStreamer and libcurl keep per process.
  if (!Play(*player, uri)) return 1;
  std::this_thread::sleep_for(std::chrono::seconds(2));
  player->Stop();
  player->Close();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  PrintFigures("warm", 0);
  if (lifecycles > 0) {
    for (int i = 0; i < lifecycles; ++i) {
      if (!Play(*player, uri)) std::printf("lifecycle %d did not start\n", i);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      player->Stop();
      player->Close();
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    PrintFigures("cycles", 0);
  }

  if (!Play(*player, uri)) return 1;
  std::mt19937 random(5);
  std::uniform_int_distribution<uint64_t> target_of(0, 40000);
  const auto start = Clock::now();
  auto next_seek = start + std::chrono::seconds(seek_every_s);
  auto next_print = start + std::chrono::minutes(1);
  int seen_eos = 0;
  uint64_t seeks = 0;
  while (Clock::now() - start < std::chrono::duration<double, std::ratio<60>>(minutes)) {
    // Paced by the clock: the soak is about time passing.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto now = Clock::now();
    if (listener.eos_ != seen_eos) {
      seen_eos = listener.eos_;
      player->Seek(0);  // loop
    } else if (seek_every_s > 0 && now >= next_seek) {
      player->Seek(target_of(random));
      ++seeks;
      next_seek = now + std::chrono::seconds(seek_every_s);
    }
    if (now >= next_print) {
      PrintFigures("play",
                   std::chrono::duration<double, std::ratio<60>>(now - start).count());
      next_print += std::chrono::minutes(1);
    }
  }
  player->Stop();
  player->Close();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  PrintFigures("closed", minutes);
  std::printf("seeks %llu, ends of stream %d\n", static_cast<unsigned long long>(seeks),
              seen_eos);
  return 0;
}
