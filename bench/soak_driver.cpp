// Soak driver: plays a loopback-served stream for a long time, seeking every
// few seconds, changing channel every half minute and starting over at the
// end, and prints the process's resident memory, threads and descriptors
// once a minute. Run by bench/soak.sh; not a test (the figures are read), but
// every channel change is checked and each failure printed and counted.
// The loopback servers keep a line per request served (under 100 bytes of
// heap each), so "requests" shows the driver's own share of any growth.
//
//   soak_driver [--minutes N] [--seek-every S] [--change-every S]
//               [--lifecycles N] [--channels long|multi|mixed]
//
// --lifecycles N first runs N full open/prepare/start/stop/close cycles and
// prints what they left behind. --change-every S (0: never) alternates
// between two channels, each on its own loopback server: "long" (default)
// is the 48 s fixture under its two manifests (segment timeline and segment
// number), "multi" the 6 s multi and subtitle fixtures (different track
// lists). "mixed" pairs long with multi, whose tracks do not match: every
// change fails, which shows the failure count and the recovery work.

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "orvex/eventlistener.h"
#include "orvex/orvex.h"
#include "integration/stress/process_census.h"
#include "support/http_server.h"
#include "support/test_env.h"

namespace {

using Clock = std::chrono::steady_clock;
using orvex::Orvex;
using orvex::testing::HttpServer;

long RssKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// heap: bytes malloc has handed out and not had back, so growth of live
// objects can be told from pages the allocator keeps.
void PrintFigures(const char* label, double minutes, const std::string& extra = "") {
  const struct mallinfo2 heap = ::mallinfo2();
  const size_t heap_kb = (heap.uordblks + heap.hblkhd) / 1024;
  const orvex::testing::Census census = orvex::testing::TakeCensus();
  std::printf("%-10s t=%6.1f min  rss=%7ld kB  heap=%7zu kB  threads=%3d  fds=%3d%s\n", label,
              minutes, RssKb(), heap_kb, census.threads, census.fds, extra.c_str());
  std::fflush(stdout);
}

// Counts ends of stream and change reports. Not the tests' recording
// listener: that one keeps every event, which over an hour would be growth
// of the driver's own.
class SoakListener : public orvex::EventListener {
 public:
  void OnEos(UserData) override { ++eos_; }
  void OnError(const orvex::ErrorType& error, UserData) override {
    ++errors_;
    std::printf("error %d\n", static_cast<int>(error));
  }
  void OnChangeSourceDone(bool ok, UserData) override {
    std::lock_guard<std::mutex> lock(mutex_);
    change_results_.push_back(ok);
    changed_.notify_all();
  }
  // The outcome of the report after the first `n`: 1 ok, 0 failed, -1 none
  // within `timeout`.
  int WaitForChange(size_t n, std::chrono::seconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [&] { return change_results_.size() > n; })) return -1;
    return change_results_[n] ? 1 : 0;
  }
  size_t ChangeReports() {
    std::lock_guard<std::mutex> lock(mutex_);
    return change_results_.size();
  }

  std::atomic<int> eos_{0};
  std::atomic<int> errors_{0};

 private:
  std::mutex mutex_;  // protects change_results_
  std::condition_variable changed_;
  std::vector<bool> change_results_;
};

struct Channel {
  std::string uri;
  uint64_t duration_ms;
};

struct ChannelPair {
  const char* name;
  const char* a;
  uint64_t a_ms;
  const char* b;
  uint64_t b_ms;
};
constexpr ChannelPair kChannelPairs[] = {
    {"long", "/long/manifest.mpd", 48000, "/long/manifest-number.mpd", 48000},
    {"multi", "/multi/manifest.mpd", 6000, "/subtitle/manifest.mpd", 6000},
    {"mixed", "/long/manifest.mpd", 48000, "/multi/manifest.mpd", 6000},
};

bool Play(Orvex& player, const std::string& uri) {
  return player.Open(uri) && player.Prepare() && player.Start();
}

// Position has no notification: polled until it reaches from + 500 ms.
// Empty when it did; otherwise what went wrong.
std::string PlaysFrom(Orvex& player, uint64_t from_ms) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  uint64_t last = 0;
  while (Clock::now() < deadline) {
    uint64_t ms = 0;
    if (player.GetPlayingTime(&ms)) {
      if (ms < from_ms) return "position " + std::to_string(ms) + " below the requested time";
      if (ms >= from_ms + 500) return "";
      last = ms;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "position stuck at " + std::to_string(last) + " for 10 s";
}

// One checked change; empty when it played on from `time_ms`.
std::string ChangeTo(Orvex& player, SoakListener& listener, const Channel& to, uint64_t time_ms,
                     bool seamless) {
  const size_t n = listener.ChangeReports();
  if (!player.StopSource()) return "StopSource refused";
  if (player.GetState() != orvex::State::kIdle) return "not kIdle after StopSource";
  if (!player.ChangeSource(to.uri, orvex::SourceType::kDash, orvex::ContentFormat::kMP4Mov,
                           time_ms, seamless)) {
    return "ChangeSource refused";
  }
  switch (listener.WaitForChange(n, std::chrono::seconds(30))) {
    case -1: return "no OnChangeSourceDone within 30 s";
    case 0: return "OnChangeSourceDone(false)";
    default: break;
  }
  if (player.GetState() != orvex::State::kReady) return "not kReady after the change";
  if (!player.Start()) return "Start refused after the change";
  return PlaysFrom(player, time_ms);
}

}  // namespace

int main(int argc, char** argv) {
  double minutes = 60;
  int seek_every_s = 5;
  int change_every_s = 0;
  int lifecycles = 0;
  std::string channels = "long";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const double value = std::atof(argv[i + 1]);
    if (flag == "--minutes") minutes = value;
    else if (flag == "--seek-every") seek_every_s = static_cast<int>(value);
    else if (flag == "--change-every") change_every_s = static_cast<int>(value);
    else if (flag == "--lifecycles") lifecycles = static_cast<int>(value);
    else if (flag == "--channels") channels = argv[i + 1];
    else {
      std::fprintf(stderr, "unknown flag %s\n", argv[i]);
      return 2;
    }
  }
  const ChannelPair* pair = nullptr;
  for (const auto& candidate : kChannelPairs) {
    if (channels == candidate.name) pair = &candidate;
  }
  if (!pair) {
    std::fprintf(stderr, "--channels: long, multi or mixed\n");
    return 2;
  }

  // Two servers, so a change also moves to another origin (new connections).
  HttpServer server_a(orvex::testing::FixturePath("dash"));
  HttpServer server_b(orvex::testing::FixturePath("dash"));
  if (!server_a.Start() || !server_b.Start()) return 1;
  const Channel channel[2] = {{server_a.UrlFor(pair->a), pair->a_ms},
                              {server_b.UrlFor(pair->b), pair->b_ms}};
  SoakListener listener;
  Orvex::Ptr player = Orvex::Create(orvex::PlayerType::kDASH);
  player->RegisterListener(&listener, nullptr);

  // The first lifecycle sets up what GStreamer and libcurl keep per process.
  if (!Play(*player, channel[0].uri)) return 1;
  std::this_thread::sleep_for(std::chrono::seconds(2));
  player->Stop();
  player->Close();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  PrintFigures("warm", 0);
  if (lifecycles > 0) {
    for (int i = 0; i < lifecycles; ++i) {
      if (!Play(*player, channel[0].uri)) std::printf("lifecycle %d did not start\n", i);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      player->Stop();
      player->Close();
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    PrintFigures("cycles", 0);
  }

  if (!Play(*player, channel[0].uri)) return 1;
  int on = 0;  // index of the channel playing
  std::mt19937 random(5);
  // Seeks and changes land anywhere but the last 3 s, so playback goes on
  // past the check before the end of stream.
  auto time_in = [&](const Channel& c) {
    return std::uniform_int_distribution<uint64_t>(0, c.duration_ms - 3000)(random);
  };
  const auto start = Clock::now();
  auto next_seek = start + std::chrono::seconds(seek_every_s);
  auto next_change = start + std::chrono::seconds(change_every_s);
  auto next_print = start + std::chrono::minutes(1);
  int seen_eos = 0;
  uint64_t seeks = 0;
  size_t changes = 0;
  int failed_changes = 0;
  int reopened = 0;
  Clock::duration slowest_change{};
  while (Clock::now() - start < std::chrono::duration<double, std::ratio<60>>(minutes)) {
    // Paced by the clock: the soak is about time passing.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto now = Clock::now();
    if (listener.eos_ != seen_eos) {
      seen_eos = listener.eos_;
      player->Seek(0);  // loop
    } else if (change_every_s > 0 && now >= next_change) {
      const int to = 1 - on;
      const uint64_t at = time_in(channel[to]);
      const bool seamless = changes % 2 == 1;
      const std::string failure = ChangeTo(*player, listener, channel[to], at, seamless);
      slowest_change = std::max(slowest_change, Clock::now() - now);
      ++changes;
      if (failure.empty()) {
        on = to;
      } else {
        ++failed_changes;
        std::printf("change %zu to %s at %llu ms%s failed: %s\n", changes, channel[to].uri.c_str(),
                    static_cast<unsigned long long>(at), seamless ? " (seamless)" : "",
                    failure.c_str());
        player->Stop();
        player->Close();
        if (!Play(*player, channel[to].uri)) {
          std::printf("could not play again after the failed change\n");
          break;
        }
        on = to;
        ++reopened;
      }
      seen_eos = listener.eos_;
      next_change = Clock::now() + std::chrono::seconds(change_every_s);
      next_seek = Clock::now() + std::chrono::seconds(seek_every_s);
    } else if (seek_every_s > 0 && now >= next_seek) {
      player->Seek(time_in(channel[on]));
      ++seeks;
      next_seek = now + std::chrono::seconds(seek_every_s);
    }
    if (now >= next_print) {
      PrintFigures("play", std::chrono::duration<double, std::ratio<60>>(now - start).count(),
                   "  changes=" + std::to_string(changes) +
                       " failed=" + std::to_string(failed_changes) + " requests=" +
                       std::to_string(server_a.TotalRequests() + server_b.TotalRequests()));
      next_print += std::chrono::minutes(1);
    }
  }
  player->Stop();
  player->Close();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  PrintFigures("closed", minutes);
  std::printf(
      "seeks %llu, ends of stream %d, errors %d, changes %zu, failed %d, reopened %d, "
      "slowest change %lld ms, requests served %zu\n",
      static_cast<unsigned long long>(seeks), seen_eos, listener.errors_.load(), changes,
      failed_changes, reopened,
      static_cast<long long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(slowest_change).count()),
      server_a.TotalRequests() + server_b.TotalRequests());
  return failed_changes == 0 ? 0 : 3;
}
