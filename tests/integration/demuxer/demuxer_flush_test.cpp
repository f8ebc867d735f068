// Seek epochs, back-pressure and shutdown of one Demuxer: nothing of an
// older epoch comes out after a flush, producers and the output thread are
// unblocked by Flush/Stop, and a storm of flushes is survived.
#include <gtest/gtest.h>

#include <dirent.h>
#include <glib.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "demux_recorder.h"
#include "stream/demuxer.h"

namespace orvex {
namespace test {
namespace {

using stream::Demuxer;

int OpenDescriptors() {
  int n = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (dir && readdir(dir)) ++n;
  if (dir) closedir(dir);
  return n;
}

int Threads() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

bool Push(Demuxer& demuxer, uint64_t epoch, const std::string& fixture) {
  const std::string bytes = ReadFixture(fixture);
  return !bytes.empty() && demuxer.Push(epoch, bytes.data(), bytes.size());
}

// Samples of the old position (0-4 s) are still inside the graph (queued
// input, demuxed, parsed, pulled) when the flush comes; the new epoch
// starts at 4 s + 10 s and nothing earlier may come out.
TEST(DemuxerFlush, DropsEverythingOfTheOldEpoch) {
  DemuxRecorder recorder;
  Demuxer demuxer(kTrackTypeVideo, recorder.Callbacks());
  demuxer.SetHold(true);
  ASSERT_TRUE(demuxer.Start());
  ASSERT_TRUE(Push(demuxer, 0, "multi/init-stream0.m4s"));
  ASSERT_TRUE(Push(demuxer, 0, "multi/chunk-stream0-00001.m4s"));
  ASSERT_TRUE(Push(demuxer, 0, "multi/chunk-stream0-00002.m4s"));
  // The caps come through while samples are held back.
  ASSERT_TRUE(recorder.WaitFor([](const std::vector<DemuxEvent>& events) {
    return !events.empty() && events[0].kind == DemuxEvent::kTrack;
  }));
  EXPECT_EQ(recorder.Count(DemuxEvent::kSample), 0u);
  EXPECT_EQ(demuxer.LastOutputMs(), -1);

  demuxer.Flush(1, 10000);
  EXPECT_EQ(demuxer.epoch(), 1u);
  // A segment downloaded before the seek and pushed after it.
  EXPECT_FALSE(Push(demuxer, 0, "multi/chunk-stream0-00002.m4s"));
  demuxer.EndOfStream(0);  // stale: ignored
  ASSERT_TRUE(Push(demuxer, 1, "multi/init-stream0.m4s"));
  ASSERT_TRUE(Push(demuxer, 1, "multi/chunk-stream0-00003.m4s"));
  demuxer.EndOfStream(1);
  demuxer.SetHold(false);
  ASSERT_TRUE(recorder.WaitEos());

  const auto samples = recorder.Samples();
  ASSERT_EQ(samples.size(), 50u);
  EXPECT_EQ(samples.front().pts_ms, 14000);
  for (const auto& s : samples) EXPECT_GE(s.pts_ms, 14000);
  EXPECT_EQ(recorder.Count(DemuxEvent::kEos), 1u);
  EXPECT_EQ(recorder.Count(DemuxEvent::kError), 0u);
}

TEST(DemuxerFlush, StaleOrRepeatedEpochIsRefused) {
  DemuxRecorder recorder;
  Demuxer demuxer(kTrackTypeVideo, recorder.Callbacks());
  ASSERT_TRUE(demuxer.Start());
  demuxer.Flush(5, 0);
  demuxer.Flush(5, 1000);  // not after 5: no new epoch, offset unchanged
  demuxer.Flush(3, 2000);
  EXPECT_EQ(demuxer.epoch(), 5u);
  EXPECT_FALSE(Push(demuxer, 4, "multi/init-stream0.m4s"));
  EXPECT_FALSE(Push(demuxer, 6, "multi/init-stream0.m4s"));  // no flush to 6 yet
  ASSERT_TRUE(Push(demuxer, 5, "multi/init-stream0.m4s"));
  ASSERT_TRUE(Push(demuxer, 5, "multi/chunk-stream0-00002.m4s"));
  demuxer.EndOfStream(5);
  ASSERT_TRUE(recorder.WaitEos());
  EXPECT_EQ(recorder.Samples().front().pts_ms, 2000);
  demuxer.Stop();
  EXPECT_FALSE(Push(demuxer, 5, "multi/init-stream0.m4s"));
}

// An epoch ended before any data (a seek to the end): EOS, not an error.
TEST(DemuxerFlush, EndOfStreamWithoutData) {
  DemuxRecorder recorder;
  Demuxer demuxer(kTrackTypeAudio, recorder.Callbacks());
  ASSERT_TRUE(demuxer.Start());
  ASSERT_TRUE(Push(demuxer, 0, "multi/init-stream2.m4s"));
  demuxer.Flush(1, 0);
  demuxer.EndOfStream(1);
  ASSERT_TRUE(recorder.WaitEos());
  EXPECT_EQ(recorder.Count(DemuxEvent::kError), 0u);
  EXPECT_EQ(recorder.Count(DemuxEvent::kSample), 0u);
}

// A consumer that keeps on_sample stops the producer in Push (the input is
// small, the data much larger than all queues); Flush or Stop frees it.
TEST(DemuxerBackPressure, PushBlocksUntilFlushOrStop) {
  const std::string init = ReadFixture("multi/init-stream0.m4s");
  std::string media;
  for (int i = 0; i < 20; ++i) media += ReadFixture("multi/chunk-stream0-00001.m4s");
  constexpr size_t kMaxInput = 64 * 1024;
  constexpr size_t kPiece = 4096;
  ASSERT_GT(media.size(), 10 * kMaxInput);

  for (const bool use_stop : {false, true}) {
    SCOPED_TRACE(use_stop ? "Stop" : "Flush");
    DemuxRecorder recorder;
    recorder.CloseGate();
    Demuxer demuxer(kTrackTypeVideo, recorder.Callbacks(), kMaxInput);
    ASSERT_TRUE(demuxer.Start());
    std::atomic<size_t> accepted{0};
    std::atomic<bool> refused{false};
    std::thread producer([&] {
      if (!demuxer.Push(0, init.data(), init.size())) return refused.store(true);
      for (size_t at = 0; at < media.size(); at += kPiece) {
        if (!demuxer.Push(0, media.data() + at, std::min(kPiece, media.size() - at)))
          return refused.store(true);
        accepted += kPiece;
        recorder.Poke();
      }
    });
    ASSERT_TRUE(recorder.WaitBlocked());
    // The input fills up behind the held consumer and stays bounded.
    ASSERT_TRUE(recorder.WaitFor(
        [&](const std::vector<DemuxEvent>&) { return demuxer.QueuedInputBytes() + kPiece > kMaxInput; }));
    EXPECT_LE(demuxer.QueuedInputBytes(), kMaxInput + kPiece);
    EXPECT_LT(accepted.load(), media.size() / 2);
    EXPECT_EQ(recorder.Count(DemuxEvent::kSample), 1u);

    std::thread stopper;
    if (use_stop)
      stopper = std::thread([&] { demuxer.Stop(); });  // joins once on_sample returns
    else
      demuxer.Flush(1, 0);
    producer.join();  // freed while the consumer still holds its sample
    EXPECT_TRUE(refused.load());
    EXPECT_EQ(recorder.Count(DemuxEvent::kSample), 1u);
    recorder.OpenGate();
    if (stopper.joinable()) stopper.join();
    if (!use_stop) {
      // The flushed data never comes out; the new epoch works.
      ASSERT_TRUE(Push(demuxer, 1, "multi/init-stream0.m4s"));
      ASSERT_TRUE(Push(demuxer, 1, "multi/chunk-stream0-00003.m4s"));
      demuxer.EndOfStream(1);
      ASSERT_TRUE(recorder.WaitEos());
      const auto samples = recorder.Samples();
      ASSERT_EQ(samples.size(), 51u);
      EXPECT_EQ(samples[1].pts_ms, 4000);
      for (size_t i = 1; i < samples.size(); ++i) EXPECT_GE(samples[i].pts_ms, 4000);
    }
    demuxer.Stop();
  }
}

// Stop while the output thread is held (SetHold) and the producer blocked:
// it returns at once with the output thread joined; later calls are refused.
TEST(DemuxerBackPressure, StopWhileHeldAndBlocked) {
  const std::string init = ReadFixture("multi/init-stream0.m4s");
  std::string media;
  for (int i = 0; i < 10; ++i) media += ReadFixture("multi/chunk-stream0-00002.m4s");
  DemuxRecorder recorder;
  Demuxer demuxer(kTrackTypeVideo, recorder.Callbacks(), 16 * 1024);
  demuxer.SetHold(true);
  ASSERT_TRUE(demuxer.Start());
  std::atomic<bool> refused{false};
  std::thread producer([&] {
    bool ok = demuxer.Push(0, init.data(), init.size());
    for (size_t at = 0; ok && at < media.size(); at += 1024) {
      ok = demuxer.Push(0, media.data() + at, std::min<size_t>(1024, media.size() - at));
      recorder.Poke();
    }
    refused = !ok;
  });
  ASSERT_TRUE(recorder.WaitFor([&](const std::vector<DemuxEvent>& events) {
    return !events.empty() && demuxer.QueuedInputBytes() + 1024 > 16 * 1024;
  }));
  demuxer.Stop();
  producer.join();
  EXPECT_TRUE(refused.load());
  EXPECT_EQ(recorder.Count(DemuxEvent::kSample), 0u);
  demuxer.Stop();  // idempotent
}

// Stop() from two threads while the output thread sits in on_sample: one
// joins it, the other must not touch the thread meanwhile (under TSan a
// second join or a look at the thread being joined shows as a race).
TEST(DemuxerBackPressure, ConcurrentStops) {
  DemuxRecorder recorder;
  recorder.CloseGate();
  Demuxer demuxer(kTrackTypeVideo, recorder.Callbacks());
  ASSERT_TRUE(demuxer.Start());
  ASSERT_TRUE(Push(demuxer, 0, "multi/init-stream0.m4s"));
  ASSERT_TRUE(Push(demuxer, 0, "multi/chunk-stream0-00001.m4s"));
  ASSERT_TRUE(recorder.WaitBlocked());
  std::thread first([&] { demuxer.Stop(); });
  // An empty push is refused once the first Stop() has begun; it then waits
  // in the join behind the closed gate.
  while (demuxer.Push(0, nullptr, 0)) std::this_thread::yield();
  std::thread second([&] { demuxer.Stop(); });
  recorder.OpenGate();
  first.join();
  second.join();
  EXPECT_EQ(recorder.Count(DemuxEvent::kSample), 1u);
  EXPECT_EQ(recorder.Count(DemuxEvent::kEos), 0u);
}

// A period boundary: everything pushed so far comes out with the old offset
// before the new offset applies; a flush interrupts the wait.
TEST(DemuxerDrain, NewOffsetAfterEverythingPushedIsOut) {
  DemuxRecorder recorder;
  Demuxer demuxer(kTrackTypeVideo, recorder.Callbacks());
  ASSERT_TRUE(demuxer.Start());
  ASSERT_TRUE(Push(demuxer, 0, "multi/init-stream0.m4s"));
  ASSERT_TRUE(Push(demuxer, 0, "multi/chunk-stream0-00001.m4s"));
  ASSERT_TRUE(demuxer.DrainAndSetOffset(0, 6000));
  EXPECT_EQ(recorder.Count(DemuxEvent::kSample), 50u);
  ASSERT_TRUE(Push(demuxer, 0, "multi/init-stream0.m4s"));
  ASSERT_TRUE(Push(demuxer, 0, "multi/chunk-stream0-00001.m4s"));
  demuxer.EndOfStream(0);
  ASSERT_TRUE(recorder.WaitEos());
  const auto samples = recorder.Samples();
  ASSERT_EQ(samples.size(), 100u);
  EXPECT_EQ(samples[0].pts_ms, 0);
  EXPECT_EQ(samples[50].pts_ms, 6000);
  EXPECT_EQ(recorder.Count(DemuxEvent::kEos), 1u);

  // Held output: the drain can only end by the flush.
  DemuxRecorder held;
  Demuxer other(kTrackTypeVideo, held.Callbacks());
  other.SetHold(true);
  ASSERT_TRUE(other.Start());
  ASSERT_TRUE(Push(other, 0, "multi/init-stream0.m4s"));
  ASSERT_TRUE(Push(other, 0, "multi/chunk-stream0-00001.m4s"));
  std::atomic<int> drained{-1};
  std::thread drainer([&] { drained = other.DrainAndSetOffset(0, 6000) ? 1 : 0; });
  ASSERT_TRUE(held.WaitFor([](const std::vector<DemuxEvent>& e) { return !e.empty(); }));
  other.Flush(1, 0);
  drainer.join();
  EXPECT_EQ(drained.load(), 0);
}

// 200 flushes while a producer keeps pushing segments of both
// representations. Each epoch's offset puts its samples in its own 100 s
// band, so a stale sample shows as a band older than one already seen.
TEST(DemuxerFlush, StormOfFlushesUnderAProducer) {
  constexpr int64_t kBandMs = 100000;
  DemuxRecorder recorder;
  Demuxer demuxer(kTrackTypeVideo, recorder.Callbacks(), 256 * 1024);
  ASSERT_TRUE(demuxer.Start());
  const std::string inits[] = {ReadFixture("multi/init-stream0.m4s"),
                               ReadFixture("multi/init-stream1.m4s")};
  std::vector<std::string> chunks[2];
  for (int rep = 0; rep < 2; ++rep)
    for (int n = 1; n <= 3; ++n)
      chunks[rep].push_back(
          ReadFixture("multi/chunk-stream" + std::to_string(rep) + "-0000" + std::to_string(n) + ".m4s"));

  std::atomic<bool> done{false};
  std::thread producer([&] {
    for (unsigned i = 0; !done; ++i) {
      const uint64_t epoch = demuxer.epoch();
      const int rep = (i / 2) % 2;  // a switch every two segments
      const std::string& chunk = chunks[rep][i % 3];
      if (!demuxer.Push(epoch, inits[rep].data(), inits[rep].size())) continue;
      demuxer.Push(epoch, chunk.data(), chunk.size());
    }
  });
  for (uint64_t epoch = 1; epoch <= 200; ++epoch) {
    demuxer.Flush(epoch, static_cast<int64_t>(epoch) * kBandMs);
    // Let some of each epoch through before the next flush.
    if (epoch % 20 == 0) {
      ASSERT_TRUE(recorder.WaitFor([&](const std::vector<DemuxEvent>& events) {
        return !events.empty() && events.back().kind == DemuxEvent::kSample &&
               events.back().pts_ms / kBandMs == static_cast<int64_t>(epoch);
      }));
    }
  }
  done = true;
  producer.join();

  demuxer.Flush(201, 201 * kBandMs);
  const size_t before_last = recorder.Count(DemuxEvent::kSample);
  ASSERT_TRUE(Push(demuxer, 201, "multi/init-stream0.m4s"));
  ASSERT_TRUE(Push(demuxer, 201, "multi/chunk-stream0-00003.m4s"));
  demuxer.EndOfStream(201);
  ASSERT_TRUE(recorder.WaitEos());
  demuxer.Stop();

  const auto samples = recorder.Samples();
  int64_t band = 0;
  for (const auto& s : samples) {
    const int64_t b = s.pts_ms / kBandMs;
    EXPECT_GE(b, band) << "a sample of an older epoch after a flush";
    band = std::max(band, b);
    EXPECT_LT(s.pts_ms % kBandMs, 6000);
  }
  // Besides the new epoch's 50, at most the one sample that was already
  // being handed out when the last flush returned.
  ASSERT_GE(samples.size(), before_last + 50);
  EXPECT_LE(samples.size(), before_last + 51);
  EXPECT_EQ(samples.back().pts_ms, 201 * kBandMs + 5960);
  EXPECT_EQ(recorder.Count(DemuxEvent::kEos), 1u);
  EXPECT_EQ(recorder.Count(DemuxEvent::kError), 0u);
}

// Every flush builds a new graph: none may leave a descriptor (each
// pipeline's bus owns a socket pair) or a thread behind.
TEST(DemuxerLifecycle, FlushesLeaveNoDescriptorsOrThreads) {
  auto cycle = [](int flushes) {
    DemuxRecorder recorder;
    Demuxer demuxer(kTrackTypeVideo, recorder.Callbacks());
    ASSERT_TRUE(demuxer.Start());
    for (int epoch = 1; epoch <= flushes; ++epoch) {
      demuxer.Flush(epoch, 0);
      ASSERT_TRUE(Push(demuxer, epoch, "multi/init-stream0.m4s"));
      ASSERT_TRUE(Push(demuxer, epoch, "multi/chunk-stream0-00001.m4s"));
    }
    demuxer.EndOfStream(flushes);
    ASSERT_TRUE(recorder.WaitEos());
    demuxer.Stop();
  };
  cycle(2);  // GStreamer's one-time setup
  const int descriptors = OpenDescriptors();
  const int threads = Threads();
  cycle(100);
  EXPECT_EQ(OpenDescriptors(), descriptors);
  // Streaming threads go back to GLib's pools, which keep a few idle ones
  // around for a while; a thread per graph would show as ~100 more.
  EXPECT_LE(Threads(), threads + static_cast<int>(g_thread_pool_get_max_unused_threads()) + 2);
}

}  // namespace
}  // namespace test
}  // namespace orvex
