// Catch-up from 3 s behind a 3 s target on a live stream published on
// 127.0.0.1, through the whole player with the real source and renderer:
//   rules         the low-latency catch-up with the shipped rule file
//   proportional  rate = 1 + 0.1 x error (s), clamped to 0.97..1.03
//   sigmoid       rate = 1 + 0.5 x tanh(error (s)), so 0.5..1.5
// The two controllers run here, every 500 ms (the rules' own period), and
// set the player's rate through its public SetPlaybackRate; low latency is
// not switched on for them. The three run side by side, one player and one
// live stream each. Figures: time from playing until the latency enters and
// stays within +-10 % of the target, the largest rate used, and the time
// played muted (the catch-up mutes above 1.25x; a rate set by the
// application never mutes, so for the controllers the time above 1.25x is
// shown instead).
//
// ORVEX_BENCH_RULES=<file> runs the rules scenario with another rule file.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "orvex/orvex.h"
#include "platform/log_capture.h"
#include "platform/services_testing.h"
#include "support/live_simulator.h"
#include "support/recording_listener.h"

namespace {

using Clock = std::chrono::steady_clock;
using orvex::testing::LiveSimulator;

constexpr int64_t kTargetMs = 3000;
constexpr int64_t kToleranceMs = kTargetMs / 10;
constexpr double kHoldS = 3.0;
constexpr double kRunLimitS = 30.0;

enum class Controller { kRules, kProportional, kSigmoid };

struct Figures {
  const char* name = "";
  double start_latency_ms = -1;
  double settle_s = -1;  // -1: not settled within the run
  double end_latency_ms = -1;
  double largest_rate = 1.0;
  double muted_s = 0;
  double above_125_s = 0;
  std::string error;
};


// The rate of the catch-up task's latest status line.
double LatestRuleRate(const platform::testing::ScopedLogCapture& logs, double fallback) {
  const auto lines = logs.Lines();
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const char* rate = std::strstr(it->text.c_str(), "[LLTASK] state[");
    if (!rate) continue;
    rate = std::strstr(rate, "rate[");
    double value = 0;
    if (rate && std::sscanf(rate, "rate[%lfx]", &value) == 1) return value;
  }
  return fallback;
}

double ControllerRate(Controller c, int64_t latency_ms) {
  const double error_s = static_cast<double>(latency_ms - kTargetMs) / 1000.0;
  if (c == Controller::kProportional) return std::min(1.03, std::max(0.97, 1.0 + 0.1 * error_s));
  return 1.0 + 0.5 * std::tanh(error_s);
}

Figures Run(Controller c, const platform::testing::ScopedLogCapture& logs) {
  Figures f;
  f.name = c == Controller::kRules ? "rules" : c == Controller::kProportional ? "proportional"
                                                                             : "sigmoid";
  LiveSimulator::Options options;
  options.edge_at_start = std::chrono::milliseconds(12000);
  options.suggested_presentation_delay = std::chrono::milliseconds(6000);
  LiveSimulator live(options);
  if (!live.Start()) {
    f.error = "live simulator did not start";
    return f;
  }
  orvex::testing::RecordingListener listener;
  orvex::Orvex::Ptr player = orvex::Orvex::Create(orvex::PlayerType::kDASH);
  player->RegisterListener(&listener, nullptr);
  bool ok = player->Open(live.ManifestUrl());
  if (ok && c == Controller::kRules) {
    player->SetStreamingProperty(
        "CONFIG_LOW_LATENCY", "TARGET_LATENCY=3000,MAX_LATENCY=6000,MAXPLAYACKRATE=2,FLAG=1");
  }
  ok = ok && player->Prepare() && player->Start() && listener.WaitFor("OnStateChangedToPlaying", 1, std::chrono::seconds(20));
  if (!ok) {
    f.error = "did not play";
    player->Stop();
    player->Close();
    return f;
  }

  const auto begin = Clock::now();
  auto last_sample = begin;
  auto last_control = begin - std::chrono::seconds(1);
  double rate = 1.0;
  double inside_since = -1;
  while (true) {
    const auto now = Clock::now();
    const double t = std::chrono::duration<double>(now - begin).count();
    const double dt = std::chrono::duration<double>(now - last_sample).count();
    last_sample = now;
    // The rate that played since the previous sample.
    if (rate > 1.25) {
      f.above_125_s += dt;
      if (c == Controller::kRules) f.muted_s += dt;
    }
    uint64_t played = 0;
    player->GetPlayingTime(&played);
    const int64_t latency = live.LiveEdgeMs() - static_cast<int64_t>(played);
    if (f.start_latency_ms < 0) f.start_latency_ms = static_cast<double>(latency);
    f.end_latency_ms = static_cast<double>(latency);
    if (c == Controller::kRules) {
      rate = LatestRuleRate(logs, rate);
    } else if (now - last_control >= std::chrono::milliseconds(500)) {
      last_control = now;
      const double next = ControllerRate(c, latency);
      if (std::fabs(next - rate) > 0.001 && player->SetPlaybackRate(next)) rate = next;
    }
    f.largest_rate = std::max(f.largest_rate, rate);
    const bool near = std::llabs(latency - kTargetMs) <= kToleranceMs;
    if (!near) inside_since = -1;
    if (near && inside_since < 0) inside_since = t;
    if (inside_since >= 0 && t - inside_since >= kHoldS) {
      f.settle_s = inside_since;
      break;
    }
    if (t > kRunLimitS) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  player->Stop();
  player->Close();
  live.Stop();
  return f;
}

}  // namespace

int main() {
  setenv("ORVEX_HEADLESS", "1", 1);
  // The rule file where the player looks for it: beside the configuration.
  char pattern[] = "/tmp/orvex-catchup-bench-XXXXXX";
  const std::string root = mkdtemp(pattern);
  const std::string resource = root + "/res/";
  std::filesystem::create_directories(resource + "video_player_ruvion");
  const char* rules = getenv("ORVEX_BENCH_RULES");
  std::string source = rules ? rules : __FILE__;
  if (!rules) {
    source.resize(source.rfind('/'));
    source.resize(source.rfind('/'));
    source += "/dashorvex/res/dashorvex.json";
  }
  std::filesystem::copy_file(source, resource + "video_player_ruvion/dashorvex.json");
  platform::testing::ScopedPlatformConfig platform("{\"resource_path\": \"" + resource + "\"}");
  std::vector<Figures> figures;
  {
    platform::testing::ScopedLogCapture logs;
    std::vector<std::future<Figures>> runs;
    for (Controller c : {Controller::kRules, Controller::kProportional, Controller::kSigmoid}) {
      runs.push_back(std::async(std::launch::async, [c, &logs] { return Run(c, logs); }));
    }
    for (auto& run : runs) figures.push_back(run.get());
  }
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);

  std::printf("rule file: %s\n", source.c_str());
  std::printf("%-13s %-12s %-22s %-13s %-12s %-12s %s\n", "controller", "start", "settled (+-10%)",
              "largest rate", "muted", "above 1.25x", "latency at end");
  for (const Figures& f : figures) {
    if (!f.error.empty()) {
      std::printf("%-13s %s\n", f.name, f.error.c_str());
      continue;
    }
    char settled[40];
    if (f.settle_s >= 0)
      std::snprintf(settled, sizeof(settled), "%.1f s", f.settle_s);
    else
      std::snprintf(settled, sizeof(settled), "not within %.0f s", kRunLimitS);
    std::printf("%-13s %-12s %-22s %-13s %-12s %-12s %.0f ms\n", f.name,
                (std::to_string(static_cast<int>(f.start_latency_ms)) + " ms").c_str(), settled,
                (std::to_string(f.largest_rate).substr(0, 5) + "x").c_str(),
                (std::to_string(f.muted_s).substr(0, 4) + " s").c_str(),
                (std::to_string(f.above_125_s).substr(0, 4) + " s").c_str(), f.end_latency_ms);
  }
  return 0;
}
