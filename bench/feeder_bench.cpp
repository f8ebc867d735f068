// Throughput of the feeder on one track, and its per-buffer cost against a
// plain bounded queue of the same depth with one consumer thread.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <queue>
#include <thread>

#include "dashorvex/feeder.h"
#include "orvexcore/trackrenderer_adapter.h"

namespace {

using orvex::DecoderInputBuffer;
using orvex::TrackRendererAdapter;
using orvex::TrackRendererBackend;
using orvex::TrackType;

// A renderer that only counts: the figures are the feeder's, not a fake's.
class CountingBackend : public TrackRendererBackend {
 public:
  // The flag is fixed for the whole run; with false, SubmitPacket2 takes each buffer at the first
  // call and calls_ stays at 0.
  explicit CountingBackend(bool refuse_every_other) : refuse_every_other_(refuse_every_other) {}

  // The acquire load pairs with the release increment in SubmitPacket2, which runs on a worker
  // thread while the benchmark thread reads here.
  size_t accepted() const { return accepted_.load(std::memory_order_acquire); }
  // The counter is not reset between iterations, so `count` must be the running total pushed to
  // this backend: 1000 after the first batch of 1000, 2000 after the second. It yields instead of
  // sleeping, which keeps a sleep interval out of the measured time.
  void WaitForAccepted(size_t count) const {
    while (accepted() < count) std::this_thread::yield();
  }

  bool SubmitPacket2(const DecoderInputBuffer::Ptr& data, SubmitStatus* status) override {
    // Odd calls are refused: call 1 fails, call 2 succeeds, call 3 fails. A refused buffer returns
    // before the count below, so its retry cannot count it twice.
    if (refuse_every_other_ && (++calls_ % 2 == 1)) return false;
    // End-of-stream buffers and other track types are accepted but not counted; otherwise
    // WaitForAccepted could return before the pushed video had drained.
    if (!data->IsEos() && data->GetType() == orvex::kTrackTypeVideo) {
      accepted_.fetch_add(1, std::memory_order_release);
    }
    return true;
  }

  // From here on the interface does no work. Getters return success without writing to their
  // output arguments.
  bool RateChangeCapable() const override { return true; }
  void RegisterListener(EventListener*) override {}
  bool SetTrack(const std::vector<orvex::Track>&) override { return true; }
  void SetIniProperty(const std::map<std::string, bool>&) override {}
  void SetAttribute(const Attribute&, const boost::any&) override {}
  void GetAttribute(const Attribute&, boost::any*) override {}
  bool Prepare() override { return true; }
  bool Start() override { return true; }
  bool Stop() override { return true; }
  bool Pause() override { return true; }
  bool Resume() override { return true; }
  bool Seek(uint64_t, double, bool) override { return true; }
  bool SetPlaybackRate(double, bool) override { return true; }
  bool GetPlayingTime(uint64_t*) override { return true; }
  bool Activate(TrackType, const orvex::Track&) override { return true; }
  bool Deactivate(TrackType) override { return true; }
  bool Flush(TrackType) override { return true; }
  int GetState() override { return 0; }
  void SetVideoParDar(uint64_t, uint32_t, uint32_t, uint32_t, uint32_t, int) override {}
  bool SetDisplay(const orvex::DisplayType&, uint32_t, int, int, int, int) override { return true; }
  bool SetDisplay(const orvex::DisplayType&, void*) override { return true; }
  bool SetDisplayMode(const orvex::DisplayMode&) override { return true; }
  bool SetDisplayRoi(const orvex::Geometry&) override { return true; }
  bool SetDisplayRotate(const orvex::DisplayRotation&) override { return true; }
  bool GetDisplayRotate(orvex::DisplayRotation*) override { return true; }
  bool SetDisplayVisible(bool) override { return true; }
  bool GetDisplay(orvex::DisplayType*, orvex::Geometry*) override { return true; }
  bool GetDisplayMode(orvex::DisplayMode*) override { return true; }
  bool SetVideoRoi(const orvex::CropArea&) override { return true; }
  bool SetVideoStillMode(const orvex::StillMode&) override { return true; }
  bool SetAdvancedPictureQualityType(const orvex::AdvPictureQualityType&) override { return true; }
  bool SetAudioMute(bool) override { return true; }
  bool SetVolume(int) override { return true; }
  bool GetVolume(int*) override { return true; }
  bool SetAntiAcousticShock() override { return true; }
  bool GetVirtualRscId(const orvex::RscType, int*) override { return true; }
  bool SetMpegHMetadata(std::string) override { return true; }
  bool GetMpegHMetadata(std::string&) override { return true; }
  bool SetDrm(const orvex::drm::Property&) override { return true; }
  void DrmLicenseAcquiredDone(TrackType) override {}
  void SetAppId(const std::string&) override {}
  void SetAppInfo(const orvex::PlayerAppInfo&) override {}

 private:
  const bool refuse_every_other_;
  // The end-of-stream buffers of the unfed types arrive on other workers.
  std::atomic<uint64_t> calls_{0};
  // Written by the submitting thread and read by the benchmark thread. It only grows, which
  // WaitForAccepted relies on.
  std::atomic<size_t> accepted_{0};
};

// Keeps a plain pointer to the backend beside the adapter that receives it, so that a benchmark
// can read the count behind the adapter.
struct Renderer {
  explicit Renderer(bool refuse_every_other) {
    auto owned = std::make_unique<CountingBackend>(refuse_every_other);
    // Taken before the move below, which leaves `owned` null.
    backend = owned.get();
    adapter = std::make_unique<TrackRendererAdapter>(std::move(owned));
  }
  CountingBackend* backend;
  std::unique_ptr<TrackRendererAdapter> adapter;
};

// The baseline: the same depth and blocking rule (a producer waits while more
// than 3 are queued), one consumer handing each buffer to the renderer.
class PlainQueue {
 public:
  // The async policy gives Consume its own thread at once; the default policy could defer it until
  // wait(), and Push would then block for good on its fourth buffer.
  explicit PlainQueue(TrackRendererAdapter* renderer)
      : renderer_(renderer), consumer_(std::async(std::launch::async, [this] { Consume(); })) {}
  // Lets the consumer submit whatever is still queued, then waits for it to return before the
  // members it uses are destroyed.
  ~PlainQueue() {
    {
      // Changing done_ under the mutex keeps the consumer from missing the wake-up between testing
      // its condition and going to sleep.
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    consumer_.wait();
  }
  // Queues first and waits afterwards: with 3 buffers queued, the next makes 4 and the caller
  // stays here until the consumer takes one.
  void Push(DecoderInputBuffer::Ptr buffer) {
    std::unique_lock<std::mutex> lock(mutex_);
    queue_.push(std::move(buffer));
    // Producer and consumer wait on the same condition variable for different conditions, so all
    // waiters are woken and each tests its own.
    cv_.notify_all();
    cv_.wait(lock, [this] { return queue_.size() <= 3 || done_; });
  }

 private:
  void Consume() {
    for (;;) {
      DecoderInputBuffer::Ptr buffer;
      {
        // The lock covers only the removal, so a slow or refusing renderer does not keep Push from
        // queueing.
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this] { return !queue_.empty() || done_; });
        // done_ alone does not end the loop; buffers still queued at shutdown are submitted first.
        if (queue_.empty()) return;
        buffer = std::move(queue_.front());
        queue_.pop();
      }
      // Tells a blocked Push that there is room, before the submission and its retries begin.
      cv_.notify_all();
      while (!renderer_->SubmitPacket2(buffer, nullptr)) std::this_thread::yield();
    }
  }

  // Not owned; it must outlive the consumer thread.
  TrackRendererAdapter* renderer_;
  std::mutex mutex_;  // protects queue_ and done_
  std::condition_variable cv_;
  std::queue<DecoderInputBuffer::Ptr> queue_;
  bool done_ = false;
  // Declared last because members are initialised in declaration order: the thread started here
  // uses all the others at once.
  std::future<void> consumer_;
};

// The single drain wait of an iteration is spread over this many buffers.
constexpr int kBatch = 1000;

// Creating the buffers is part of the measured time, here as in the plain queue's loops, so it
// weighs on both sides.
void PushBatch(orvex::DFeeder& feeder, int count) {
  for (int i = 0; i < count; ++i) {
    feeder.OnRecv(DecoderInputBuffer::Create(orvex::kTrackTypeVideo, nullptr));
  }
}

// Buffers per second through one track, drain included.
void BM_FeederAlwaysAccepts(benchmark::State& state) {
  // Declared before the feeder, so it is destroyed after it and the adapter outlives its user.
  Renderer renderer(false);
  orvex::DFeeder feeder;
  feeder.Start(renderer.adapter.get(), {orvex::kTrackTypeVideo});
  size_t pushed = 0;
  for (auto _ : state) {
    PushBatch(feeder, kBatch);
    pushed += kBatch;
    renderer.backend->WaitForAccepted(pushed);
  }
  // Counts buffers, not iterations, so the reported rate is buffers per second.
  state.SetItemsProcessed(static_cast<int64_t>(pushed));
}
// Real time, because the submitting happens on another thread and the CPU time of this one would
// leave it out.
BENCHMARK(BM_FeederAlwaysAccepts)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every refusal costs the worker its 5 ms retry delay.
void BM_FeederRefusesEveryOtherCall(benchmark::State& state) {
  // Each buffer meets about one refusal, so 20 buffers spend roughly 100 ms in retry delays;
  // kBatch would take about 5 s per iteration.
  constexpr int kSmallBatch = 20;
  Renderer renderer(true);
  orvex::DFeeder feeder;
  feeder.Start(renderer.adapter.get(), {orvex::kTrackTypeVideo});
  size_t pushed = 0;
  for (auto _ : state) {
    PushBatch(feeder, kSmallBatch);
    pushed += kSmallBatch;
    renderer.backend->WaitForAccepted(pushed);
  }
  state.SetItemsProcessed(static_cast<int64_t>(pushed));
}
BENCHMARK(BM_FeederRefusesEveryOtherCall)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainQueueAlwaysAccepts(benchmark::State& state) {
  Renderer renderer(false);
  PlainQueue queue(renderer.adapter.get());
  size_t pushed = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      queue.Push(DecoderInputBuffer::Create(orvex::kTrackTypeVideo, nullptr));
    }
    pushed += kBatch;
    // The last Push can return with 3 buffers still queued and one in the consumer's hands; this
    // wait includes them in the time.
    renderer.backend->WaitForAccepted(pushed);
  }
  state.SetItemsProcessed(static_cast<int64_t>(pushed));
}
BENCHMARK(BM_PlainQueueAlwaysAccepts)->Unit(benchmark::kMillisecond)->UseRealTime();

// Both paths in turn within each iteration, so the ratio compares runs made
// under the same machine load.
void BM_FeederCostOverPlainQueue(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  // One renderer for each path, so each count can be compared with the same `pushed` total.
  Renderer feeder_renderer(false);
  Renderer plain_renderer(false);
  orvex::DFeeder feeder;
  feeder.Start(feeder_renderer.adapter.get(), {orvex::kTrackTypeVideo});
  PlainQueue queue(plain_renderer.adapter.get());
  Clock::duration feeder_time{};
  Clock::duration plain_time{};
  size_t pushed = 0;
  for (auto _ : state) {
    pushed += kBatch;
    auto start = Clock::now();
    PushBatch(feeder, kBatch);
    feeder_renderer.backend->WaitForAccepted(pushed);
    feeder_time += Clock::now() - start;

    start = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      queue.Push(DecoderInputBuffer::Create(orvex::kTrackTypeVideo, nullptr));
    }
    plain_renderer.backend->WaitForAccepted(pushed);
    plain_time += Clock::now() - start;
  }
  // Total time over total buffers: 6 ms for 3000 buffers gives 2000 ns.
  const double feeder_ns = std::chrono::duration<double, std::nano>(feeder_time).count() / pushed;
  const double plain_ns = std::chrono::duration<double, std::nano>(plain_time).count() / pushed;
  state.counters["feeder_ns_per_buffer"] = feeder_ns;
  state.counters["plain_ns_per_buffer"] = plain_ns;
  // Above 1 the feeder costs more per buffer: 3000 ns against 2000 ns gives 1.5. A plain time of
  // zero reports 0 instead of dividing by it.
  state.counters["ratio"] = plain_ns > 0 ? feeder_ns / plain_ns : 0;
}
// The time reported for this benchmark covers both paths together; the counters hold the
// comparison.
BENCHMARK(BM_FeederCostOverPlainQueue)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Stays outside the unnamed namespace, since it defines the program's main.
BENCHMARK_MAIN();
