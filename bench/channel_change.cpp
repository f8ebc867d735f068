// Channel change time on two streams served on 127.0.0.1, in one run:
//   orvex change      StopSource -> ChangeSource -> OnChangeSourceDone -> Start
//   orvex reopen      Stop/Close -> Open -> PrepareAsync -> OnPrepareDone -> Start
//   playbin3 READY    READY -> uri -> PLAYING
//   playbin3 instant  uri set while PLAYING with instant-uri on
// Each switch is timed from its first call until the playing time of the new
// stream moves forward (a position near its start, the old one having played
// past kPlayBeforeSwitchMs) and a video sink has shown a frame of the new
// stream: the two channels differ in frame width (1280x720 and 960x540, made
// by bench/make_content.sh). Medians of kSwitches switches, alternating A and
// B. Not a test: run by hand, e.g. `build/bench/bench_channel_change`.
#include <gst/gst.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "content.h"
#include "frame_watch.h"
#include "orvex/orvex.h"
#include "playbin3.h"
#include "support/http_server.h"

namespace {

using Clock = std::chrono::steady_clock;
using orvex::testing::HttpServer;
using std::chrono::milliseconds;

constexpr int kSwitches = 7;
constexpr uint64_t kPlayBeforeSwitchMs = 2000;
// A position below this belongs to the new stream (both start at 0).
constexpr uint64_t kNewStreamBelowMs = 1500;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

class Side {
 public:
  virtual ~Side() = default;
  virtual bool Open(const std::string& uri) = 0;  // and play
  virtual bool Switch(const std::string& uri) = 0;
  virtual bool Position(uint64_t* ms) = 0;
  virtual void Close() = 0;
};

class OrvexSide : public Side, public orvex::EventListener {
 public:
  explicit OrvexSide(bool change) : change_(change) {}
  bool Open(const std::string& uri) override {
    player_ = orvex::Orvex::Create(orvex::PlayerType::kDASH);
    player_->RegisterListener(this, nullptr);
    return OpenAndStart(uri);
  }
  bool Switch(const std::string& uri) override {
    if (!change_) {
      player_->Stop();
      player_->Close();
      return OpenAndStart(uri);
    }
    Reset();
    if (!player_->StopSource() ||
        !player_->ChangeSource(uri, orvex::SourceType::kDash, orvex::ContentFormat::kMP4Mov, 0,
                               true) ||
        !WaitDone(&changed_)) {
      return false;
    }
    return player_->Start();
  }
  bool Position(uint64_t* ms) override { return player_->GetPlayingTime(ms); }
  void Close() override {
    player_->Stop();
    player_->Close();
    player_.reset();
  }
  void OnPrepareDone(bool ok, UserData) override { Set(&prepared_, ok); }
  void OnChangeSourceDone(bool ok, UserData) override { Set(&changed_, ok); }

 private:
  bool OpenAndStart(const std::string& uri) {
    Reset();
    return player_->Open(uri) && player_->PrepareAsync() && WaitDone(&prepared_) &&
           player_->Start();
  }
  void Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    prepared_ = changed_ = -1;
  }
  void Set(int* field, bool ok) {
    std::lock_guard<std::mutex> lock(mutex_);
    *field = ok ? 1 : 0;
    cv_.notify_all();
  }
  bool WaitDone(int* field) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return *field != -1; }) &&
           *field == 1;
  }
  const bool change_;
  orvex::Orvex::Ptr player_;
  std::mutex mutex_;  // protects prepared_ and changed_
  std::condition_variable cv_;
  int prepared_ = -1;
  int changed_ = -1;
};

class Playbin3Side : public Side {
 public:
  explicit Playbin3Side(bool instant) : instant_(instant) {}
  bool Open(const std::string& uri) override { return playbin_.Open(uri, instant_); }
  bool Switch(const std::string& uri) override { return playbin_.SwitchTo(uri); }
  bool Position(uint64_t* ms) override { return playbin_.Position(ms); }
  void Close() override { playbin_.Close(); }

 private:
  const bool instant_;
  bench::Playbin3 playbin_;
};

// Polls until the position moves forward inside [from_ms, below_ms) and a
// frame `width` wide was shown; the time since `since`, or a negative value
// after 30 s.
double WaitMoving(Side& side, Clock::time_point since, uint64_t from_ms, uint64_t below_ms,
                  int width) {
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  uint64_t seen = UINT64_MAX;
  while (Clock::now() < deadline) {
    uint64_t ms = 0;
    if (side.Position(&ms) && ms >= from_ms && ms < below_ms) {
      if (seen != UINT64_MAX && ms > seen && bench::LastShownWidth() == width)
        return Ms(Clock::now() - since);
      seen = ms;
    } else {
      seen = UINT64_MAX;
    }
    std::this_thread::sleep_for(milliseconds(2));
  }
  return -1;
}

bool PlayedPast(Side& side, uint64_t ms) {
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < deadline) {
    uint64_t now = 0;
    if (side.Position(&now) && now >= ms) return true;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return false;
}

double Median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Channel {
  std::string uri;
  int width;
};

void Run(const char* name, Side& side, const Channel& a, const Channel& b) {
  std::vector<double> times;
  int failures = 0;
  if (!side.Open(a.uri) || !PlayedPast(side, kPlayBeforeSwitchMs)) {
    std::printf("%-18s could not start\n", name);
    side.Close();
    return;
  }
  for (int i = 0; i < kSwitches; ++i) {
    const Channel& to = i % 2 == 0 ? b : a;
    bench::ResetShownFrames();
    const auto asked = Clock::now();
    const double t =
        side.Switch(to.uri) ? WaitMoving(side, asked, 0, kNewStreamBelowMs, to.width) : -1;
    if (t < 0) {
      ++failures;
    } else {
      times.push_back(t);
    }
    if (!PlayedPast(side, kPlayBeforeSwitchMs)) {
      ++failures;
      break;
    }
  }
  side.Close();
  std::printf("%-18s median %8.1f ms  min %8.1f  max %8.1f  (%zu switches, %d failed)\n", name,
              Median(times), times.empty() ? -1 : *std::min_element(times.begin(), times.end()),
              times.empty() ? -1 : *std::max_element(times.begin(), times.end()), times.size(),
              failures);
  std::fflush(stdout);
}

}  // namespace

int main() {
  setenv("ORVEX_HEADLESS", "1", 1);
  setenv("ORVEX_LOG_LEVEL", "none", 0);
  const std::string dir_a = bench::Content("720p", "1280x720", 60);
  const std::string dir_b = bench::Content("540p", "960x540", 20);
  if (dir_a.empty() || dir_b.empty()) return 1;
  gst_init(nullptr, nullptr);
  bench::WatchShownFrames();
  // Serves both: the two directories sit side by side.
  HttpServer server(dir_a.substr(0, dir_a.rfind('/')));
  if (!server.Start()) {
    std::fprintf(stderr, "cannot start the server\n");
    return 1;
  }
  const Channel a{server.UrlFor("/720p/manifest.mpd"), 1280};
  const Channel b{server.UrlFor("/540p/manifest.mpd"), 960};
  const std::string load_before = bench::LoadAverage();
  std::printf("channel change %s <-> %s, %d switches each\n", a.uri.c_str(), b.uri.c_str(),
              kSwitches);
  {
    OrvexSide side(true);
    Run("orvex change", side, a, b);
  }
  {
    OrvexSide side(false);
    Run("orvex reopen", side, a, b);
  }
  {
    Playbin3Side side(false);
    Run("playbin3 READY", side, a, b);
  }
  {
    Playbin3Side side(true);
    Run("playbin3 instant", side, a, b);
  }
  server.Stop();
  std::printf("load average before %s, after %s\n", load_before.c_str(),
              bench::LoadAverage().c_str());
  return 0;
}
