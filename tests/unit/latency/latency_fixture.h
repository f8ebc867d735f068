#ifndef TESTS_UNIT_LATENCY_LATENCY_FIXTURE_H_
#define TESTS_UNIT_LATENCY_LATENCY_FIXTURE_H_

// A playing player on the shared fakes with a rule file of the test's
// choosing, and a source whose clock the test moves: the latency the tasks
// measure is server time - start time - the renderer's playing time.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "platform/services_testing.h"
#include "unit/lowlatency/rule_file_fixture.h"
#include "unit/player_rate/rate_fixture.h"

namespace orvex {
namespace testing {

// Worked-example figures with a fast schedule and one rate per band:
// above M 2.0x, above 1.5 T 1.5x, above T 1.25x.
inline std::string CatchUpRules(int interval_ms = 50) {
  return lltest::RuleFile(
      "\"schedule-interval-ms\": " + std::to_string(interval_ms) +
          R"(, "target-latency-ms": 2000, "target-threshold-ms": 300,
             "max-latency-ms": 6000, "max-playback-rate": 2, "max-mute-playback-rate": 2,
             "catchup-ending-latency": 2100)",
      {{"Ready", "C>T+S", "Catching"}, {"Catching", "C<=T", "Ready"}, {"Catching", "B<0", "Ready"}},
      {{"C>M", "2.0x"}, {"C>T*1.5", "1.5x"}, {"C>T", "1.25x"}});
}

class LatencyTest : public RateTest {
 protected:
  static constexpr uint64_t kStartMs = 1000000;
  static constexpr uint64_t kPlayingMs = 50000;

  LatencyTest() {
    char pattern[] = "/tmp/orvex-lat-XXXXXX";
    root_ = mkdtemp(pattern);
    const std::string resource = root_ + "/res/";
    std::filesystem::create_directories(resource + "video_player_ruvion");
    rule_path_ = resource + "video_player_ruvion/dashorvex.json";
    platform_ = std::make_unique<platform::testing::ScopedPlatformConfig>(
        "{\"resource_path\": \"" + resource + "\"}");
    WriteRules(CatchUpRules());
    source_->Configure([](FakeTrackSource::Script& s) {
      s.live = true;
      s.start_time = kStartMs;
    });
    PlayingAt(kPlayingMs);
    LatencyIs(0);
    // The renderer reports an instant rate change as a seek completion.
    renderer_->OnCall("SetPlaybackRate", [this] {
      renderer_->RaiseOnThread([this] {
        if (renderer_->listener()) renderer_->listener()->OnSeekDone();
      });
    });
  }
  ~LatencyTest() override {
    player_.reset();
    platform_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  void WriteRules(const std::string& text) const {
    std::ofstream(rule_path_, std::ios::binary | std::ios::trunc) << text;
  }
  void LatencyIs(int64_t latency_ms) {
    source_->Configure([latency_ms](FakeTrackSource::Script& s) {
      s.server_time = static_cast<uint64_t>(static_cast<int64_t>(kStartMs + kPlayingMs) +
                                            latency_ms);
    });
  }
  void SwitchOn(bool on = true) {
    player_->SetStreamingProperty("CONFIG_LOW_LATENCY",
                                  std::string("TARGET_LATENCY=2000,MAX_LATENCY=6000,"
                                              "MAXPLAYACKRATE=2,FLAG=") +
                                      (on ? "1" : "0"));
  }

  // Polls the captured log: the lines are the behaviour here.
  bool WaitForLog(const std::string& needle, size_t count = 1,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (logs_.Count(needle) < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  bool WaitForRendererRate(const std::string& args) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (true) {
      const std::vector<std::string> rates = RendererArgs("SetPlaybackRate");
      if (!rates.empty() && rates.back() == args) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      renderer_->Log().WaitForCount("SetPlaybackRate", rates.size() + 1,
                                    std::chrono::milliseconds(50));
    }
  }

  std::string root_;
  std::string rule_path_;
  std::unique_ptr<platform::testing::ScopedPlatformConfig> platform_;
};

}  // namespace testing
}  // namespace orvex

#endif  // TESTS_UNIT_LATENCY_LATENCY_FIXTURE_H_
