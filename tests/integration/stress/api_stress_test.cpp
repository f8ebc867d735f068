// One DASH player on a real stream served on 127.0.0.1, hammered from four
// threads: random operations with random (also out-of-range) arguments, a
// storm of seeks, a storm of pauses and resumes. Afterwards Stop and Close
// each return within 5 s, the process holds no more threads or descriptors
// than before, and the same player opens and plays again.
//
// ORVEX_STRESS_SECONDS sets how long the random calls run (default 20);
// ORVEX_STRESS_SEED replays one run (the seed is printed).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <future>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "orvex/orvex.h"
#include "process_census.h"
#include "support/http_server.h"
#include "support/recording_listener.h"
#include "support/refusing_port.h"
#include "support/test_env.h"
#include "support/thread_census.h"

namespace orvex {
namespace testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr int kThreads = 4;
constexpr const char* kManifest = "/long/manifest.mpd";  // 48 s

int EnvInt(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::atoi(text) : fallback;
}

// Polled: neither the position nor the census has a notification.
bool Eventually(const std::function<bool()>& done, milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return true;
}

using Random = std::mt19937_64;

template <typename T>
T Pick(Random& r, std::initializer_list<T> values) {
  std::uniform_int_distribution<size_t> at(0, values.size() - 1);
  return *(values.begin() + at(r));
}

struct Urls {
  std::string stream;
  std::string refused;  // a port where every connection is refused
};

struct Storm {
  const char* name;
  // Runs on each of the four threads until `stop` is set.
  std::function<void(Orvex&, Random&, const std::atomic<bool>& stop, int thread, const Urls&)>
      work;
  // How long the storm lasts, from the environment's duration in seconds.
  std::function<milliseconds(int)> length;
  // Whether the player must play on, without a new Open, once it is over.
  bool plays_on;
};

void PrintTo(const Storm& storm, std::ostream* os) { *os << storm.name; }

class ApiStress : public ::testing::TestWithParam<Storm> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start());
    uri_ = server_.UrlFor(kManifest);
    player_ = Orvex::Create(PlayerType::kDASH);
    ASSERT_TRUE(player_);
    player_->RegisterListener(&listener_, &listener_);
  }

  uint64_t Position() {
    uint64_t ms = 0;
    player_->GetPlayingTime(&ms);
    return ms;
  }
  // Open, prepare, start, and the position moves on by a second.
  void PlayASecond() {
    ASSERT_TRUE(player_->Open(uri_));
    ASSERT_TRUE(player_->Prepare());
    ASSERT_TRUE(player_->Start());
    ExpectPlaysOn();
  }
  void ExpectPlaysOn() {
    uint64_t from = Position();
    EXPECT_TRUE(Eventually([&] { return Position() >= from + 1000; }, seconds(20)))
        << "the position stays at " << Position() << " (state "
        << static_cast<int>(player_->GetState()) << ")";
  }
  // Each of Stop and Close returns within 5 s, or the watchdog says which.
  void StopAndClose(Watchdog& watchdog) {
    for (const char* call : {"Stop", "Close"}) {
      watchdog.Step(call);
      std::future<bool> done = std::async(std::launch::async, [this, call] {
        return std::string(call) == "Stop" ? player_->Stop() : player_->Close();
      });
      ASSERT_EQ(std::future_status::ready, done.wait_for(seconds(5))) << call << " hangs";
      done.get();
    }
  }

  HttpServer server_{FixturePath("dash")};
  RefusingPort refusing_;
  RecordingListener listener_;
  std::string uri_;
  Orvex::Ptr player_;
};

TEST_P(ApiStress, AfterTheStorm_StopAndCloseReturnAndThePlayerPlaysAgain) {
  const Storm& storm = GetParam();
  const int duration_s = EnvInt("ORVEX_STRESS_SECONDS", 20);
  const uint64_t seed = static_cast<uint64_t>(EnvInt("ORVEX_STRESS_SEED", 0)) != 0
                            ? static_cast<uint64_t>(EnvInt("ORVEX_STRESS_SEED", 0))
                            : std::random_device()();
  std::printf("storm %s, seed %llu (ORVEX_STRESS_SEED replays it)\n", storm.name,
              static_cast<unsigned long long>(seed));
  const milliseconds length = storm.length(duration_s);
  // A step that takes a minute has hung: none waits that long by design.
  Watchdog watchdog(seconds(60));

  // One full lifecycle first: what GStreamer and libcurl set up once per
  // process is part of the baseline, not a leak.
  watchdog.Step("warm-up");
  ASSERT_NO_FATAL_FAILURE(PlayASecond());
  ASSERT_NO_FATAL_FAILURE(StopAndClose(watchdog));
  // The server's connection threads end a moment after the client closes:
  // the baseline is a census that holds still.
  Census before = TakeCensus();
  int still = 0;
  Eventually(
      [&] {
        const Census c = TakeCensus();
        still = c.threads == before.threads && c.fds == before.fds ? still + 1 : 0;
        before = c;
        return still >= 5;
      },
      seconds(5));
  Census now;

  watchdog.Step("storm setup");
  ASSERT_NO_FATAL_FAILURE(PlayASecond());
  watchdog.Step(std::string("storm ") + storm.name, std::chrono::duration_cast<seconds>(length));
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  const Urls urls{uri_, refusing_.UrlFor("/manifest.mpd")};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Random random(seed + static_cast<uint64_t>(t));
      storm.work(*player_, random, stop, t, urls);
    });
  }
  // The storm's own length: the threads run until told to stop.
  std::this_thread::sleep_for(length);
  stop = true;
  for (std::thread& t : threads) t.join();
  if (storm.plays_on) {
    watchdog.Step("plays on");
    player_->Resume();
    EXPECT_EQ(State::kPlaying, player_->GetState());
    ExpectPlaysOn();
  }

  ASSERT_NO_FATAL_FAILURE(StopAndClose(watchdog));
  watchdog.Step("census");
  EXPECT_TRUE(Eventually(
      [&] {
        now = TakeCensus();
        return now.threads <= before.threads && now.fds <= before.fds;
      },
      seconds(10)))
      << "threads " << before.threads << " -> " << now.threads << ", descriptors "
      << before.fds << " -> " << now.fds << "; threads now: " << Describe(LiveThreadNames());

  watchdog.Step("plays again");
  // Switched-off track types are an application setting that outlives the
  // stream: the storm may have switched both off, as an application would
  // switch them on again before it plays.
  player_->Activate(kTrackTypeAudio);
  player_->Activate(kTrackTypeVideo);
  ASSERT_NO_FATAL_FAILURE(PlayASecond());
  ASSERT_NO_FATAL_FAILURE(StopAndClose(watchdog));
}

// Every public operation, with arguments drawn to include the absurd.
void RandomCalls(Orvex& p, Random& r, const std::atomic<bool>& stop, const Urls& urls) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  std::uniform_int_distribution<int> op_of(0, 33);
  std::uniform_int_distribution<uint64_t> position_of(0, 50000);
  while (!stop) {
    const uint64_t position = Pick<uint64_t>(r, {position_of(r), 0, 47999, 48000, 1ull << 62,
                                                 std::numeric_limits<uint64_t>::max()});
    const TrackType type = static_cast<TrackType>(Pick<int>(r, {0, 1, 2, 3, -1, 77}));
    const int index = Pick<int>(r, {0, 1, 2, -1, 99, std::numeric_limits<int>::min()});
    switch (op_of(r)) {
      case 0: p.Open(Pick<std::string>(r, {urls.stream, urls.stream, "", "not a uri", urls.refused})); break;
      case 1: p.Prepare(); break;
      case 2: p.PrepareAsync(); break;
      case 3: p.Start(); break;
      case 4: case 5: p.Pause(); break;
      case 6: case 7: p.Resume(); break;
      case 8: case 9: p.Seek(position); break;
      case 10: p.SetPlaybackRate(Pick<double>(r, {1.0, 2.0, 0.5, -2.0, 0.0, 16.0, 1e9, nan, inf}));
        break;
      case 11: p.SetPlaybackRateBySeek(Pick<double>(r, {2.0, 4.0, -8.0, 0.0, 1e9, nan})); break;
      case 12: { uint64_t t; p.GetPlayingTime(&t); break; }
      case 13: { int64_t d; p.GetDuration(&d); break; }
      case 14: p.GetState(); break;
      case 15: p.GetTrackInfo(); p.GetActiveTrackInfo(); break;
      case 16: p.SelectTrack(type, index); break;
      case 17: Pick<bool>(r, {true, false}) ? p.Activate(type) : p.Deactivate(type); break;
      case 18: p.SetVolume(Pick<int>(r, {0, 50, 100, -1, 101, std::numeric_limits<int>::max()}));
        break;
      case 19: p.SetAudioMute(Pick<bool>(r, {true, false})); break;
      case 20: p.SetStopPosition(position); break;
      case 21:
        p.SetStreamingProperty(
            Pick<std::string>(r, {"INTERNAL_START_TIME", "CONFIG_LOW_LATENCY", "ADAPTIVE_INFO",
                                  "LIVE_LATENCY_TARGET", "MAX_RESOLUTION", "BOGUS"}),
            Pick<std::string>(r, {"", "1920X1080", "-1", "99999999999999999999", "x", "3000",
                                  "TARGET_LATENCY=1|MAX_LATENCY=0|FLAG=1"}));
        break;
      case 22:
        p.GetStreamingProperty(Pick<std::string>(
            r, {"GET_LIVE_DURATION", "IS_LIVE", "ADAPTIVE_INFO", "CURRENT_BANDWIDTH", ""}));
        break;
      case 23:
        p.SetData(Pick<std::string>(r, {"{}", "{\"max-bandwidth\":-1}", "[", "",
                                        "{\"max-bandwidth\":1e400}", "null"}));
        break;
      case 24: { std::string d; p.GetData(d); break; }
      case 25: p.Suspend(); break;
      case 26: p.Restore(Pick<State>(r, {State::kPlaying, State::kPaused, State::kNone})); break;
      case 27: { PlayerMemento m; p.GetMemento(&m); break; }
      case 28: p.SetDisplayVisible(Pick<bool>(r, {true, false})); break;
      case 29: p.GetTrackLanguageCode(type, index); p.GetTrackCount(type); break;
      case 30: p.SetPreferredLanguage(type, "eng", "", "zz-invalid-language-tag"); break;
      // Rare: each ends the stream for every thread until an Open.
      case 31: if (r() % 8 == 0) p.Stop(); break;
      case 32: if (r() % 8 == 0) p.Close(); break;
      case 33: p.SetDisplayMode(static_cast<DisplayMode>(Pick<int>(r, {0, 1, 2, 99}))); break;
    }
  }
}

const Storm kStorms[] = {
    {"RandomCalls",
     [](Orvex& p, Random& r, const std::atomic<bool>& stop, int, const Urls& urls) {
       RandomCalls(p, r, stop, urls);
     },
     [](int s) { return milliseconds(s * 1000); }, false},
    // 50 seeks in 2 s across the threads, then the player must play on.
    {"SeekStorm",
     [](Orvex& p, Random& r, const std::atomic<bool>& stop, int thread, const Urls&) {
       std::uniform_int_distribution<uint64_t> target_of(0, 44000);
       for (int i = 0; i < 50 / kThreads + (thread < 50 % kThreads) && !stop; ++i) {
         p.Seek(target_of(r));
         std::this_thread::sleep_for(milliseconds(2000 * kThreads / 50));
       }
     },
     [](int) { return milliseconds(2500); }, true},
    {"PauseResumeStorm",
     [](Orvex& p, Random& r, const std::atomic<bool>& stop, int, const Urls&) {
       while (!stop) r() % 2 ? p.Pause() : p.Resume();
     },
     [](int) { return milliseconds(2000); }, true},
};

INSTANTIATE_TEST_SUITE_P(Storms, ApiStress, ::testing::ValuesIn(kStorms),
                         [](const ::testing::TestParamInfo<Storm>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace testing
}  // namespace orvex
