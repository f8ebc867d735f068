// Timing of the whole player on a DASH fixture served on 127.0.0.1:
//   OpenToFirstAdvance: Open -> PrepareAsync -> Start until the playing time
//                       first moves past 0 (what a viewer waits for).
//   SeekLatency:        Seek(target) until the playing time moves on from
//                       the target after the seek completed.
// Real sinks are never used: the renderer stays headless without a display.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "orvex/orvex.h"
// The benchmarks link no test library: the loopback server is built in here.
#include "support/http_server.cpp"  // NOLINT(build/include)

namespace {

using Clock = std::chrono::steady_clock;

std::string FixtureDir() {
  std::string here = __FILE__;  // <root>/bench/e2e_latency.cpp
  here.resize(here.rfind('/'));
  here.resize(here.rfind('/'));
  return here + "/tests/fixtures/dash/multi";
}

class Listener : public orvex::EventListener {
 public:
  void OnPrepareDone(bool ret, UserData) override {
    std::lock_guard<std::mutex> lock(mutex_);
    prepared_ = ret ? 1 : -1;
    cv_.notify_all();
  }
  void OnSeekDone(UserData) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++seeks_;
    cv_.notify_all();
  }
  bool WaitPrepared() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(30), [&] { return prepared_ != 0; });
    return prepared_ == 1;
  }
  bool WaitSeeks(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return seeks_ >= count; });
  }

 private:
  std::mutex mutex_;  // protects prepared_ and seeks_
  std::condition_variable cv_;
  int prepared_ = 0;
  int seeks_ = 0;
};

// Polls until the playing time exceeds `ms`; false after 30 s.
bool WaitPlayingTimeAbove(orvex::Orvex* player, uint64_t ms) {
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < deadline) {
    uint64_t now = 0;
    if (player->GetPlayingTime(&now) && now > ms) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

void OpenToFirstAdvance(benchmark::State& state) {
  orvex::testing::HttpServer server(FixtureDir());
  if (!server.Start()) {
    state.SkipWithError("no loopback server");
    return;
  }
  for (auto _ : state) {
    Listener listener;
    orvex::Orvex::Ptr player = orvex::Orvex::Create(orvex::PlayerType::kDASH);
    player->RegisterListener(&listener, nullptr);
    const auto start = Clock::now();
    const bool ok = player->Open(server.UrlFor("/manifest.mpd")) && player->PrepareAsync() &&
                    listener.WaitPrepared() && player->Start() &&
                    WaitPlayingTimeAbove(player.get(), 0);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    player->Stop();
    player->Close();
    if (!ok) {
      state.SkipWithError("playback did not start");
      return;
    }
    state.SetIterationTime(seconds);
  }
}

void SeekLatency(benchmark::State& state) {
  orvex::testing::HttpServer server(FixtureDir());
  Listener listener;
  orvex::Orvex::Ptr player = orvex::Orvex::Create(orvex::PlayerType::kDASH);
  player->RegisterListener(&listener, nullptr);
  if (!server.Start() || !player->Open(server.UrlFor("/manifest.mpd")) ||
      !player->PrepareAsync() || !listener.WaitPrepared() || !player->Start() ||
      !WaitPlayingTimeAbove(player.get(), 0)) {
    state.SkipWithError("playback did not start");
    return;
  }
  int seeks = 0;
  uint64_t target = 1000;
  for (auto _ : state) {
    const auto start = Clock::now();
    const bool ok = player->Seek(target) && listener.WaitSeeks(++seeks) &&
                    WaitPlayingTimeAbove(player.get(), target);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!ok) {
      state.SkipWithError("seek did not complete");
      break;
    }
    state.SetIterationTime(seconds);
    target = target == 1000 ? 3000 : 1000;  // stays clear of the 6 s end
  }
  player->Stop();
  player->Close();
}

BENCHMARK(OpenToFirstAdvance)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(SeekLatency)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
