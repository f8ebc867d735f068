// Where samples land in time for containers that do not carry media time
// the way fMP4 does: WebM (matroskademux's segment time restarts at 0) and
// MPEG-TS (tsdemux counts from the first clock reference of each graph).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "demux_recorder.h"
#include "stream/demuxer.h"

namespace orvex {
namespace test {
namespace {

using stream::Demuxer;

bool Push(Demuxer& demuxer, uint64_t epoch, const std::string& media_fixture) {
  const std::string bytes = ReadFixture("../media/" + media_fixture);
  EXPECT_FALSE(bytes.empty()) << media_fixture;
  return demuxer.Push(epoch, bytes.data(), bytes.size());
}

// The earliest sample at or after `from_ms`, once one has come.
int64_t FirstFrom(DemuxRecorder& recorder, int64_t from_ms) {
  EXPECT_TRUE(recorder.WaitFor([&](const std::vector<DemuxEvent>& events) {
    for (const auto& e : events)
      if (e.kind == DemuxEvent::kSample && e.pts_ms >= from_ms) return true;
    return false;
  }));
  int64_t first = INT64_MAX;
  for (const auto& s : recorder.Samples())
    if (s.pts_ms >= from_ms) first = std::min(first, s.pts_ms);
  return first;
}

TEST(DemuxerTiming, WebMClusterTimesAreMediaTime) {
  DemuxRecorder recorder;
  Demuxer demuxer(kTrackTypeVideo, recorder.Callbacks());
  ASSERT_TRUE(demuxer.Start());
  const uint64_t epoch = demuxer.epoch();
  ASSERT_TRUE(Push(demuxer, epoch, "webm/init-stream0.webm"));
  demuxer.NoteSegmentStart(epoch, 2000);
  ASSERT_TRUE(Push(demuxer, epoch, "webm/chunk-stream0-00002.webm"));  // clusters from 2.007 s
  EXPECT_EQ(FirstFrom(recorder, 0), 2007);
}

// dashsink's segments: both streams' timestamps start at 3600 s; the audio
// file of 10-12 s starts at 9.899 s by its own clock, the video one at 10 s.
TEST(DemuxerTiming, TsSeekLandsEachStreamWhereItsTimestampsSay) {
  const struct {
    TrackType type;
    const char* first;  // the segment of 0-2 s
    const char* late;   // the segment of 10-12 s
    int64_t late_ms;    // its first sample after a seek
  } kCases[] = {
      {kTrackTypeVideo, "ts/video_0_1.ts", "ts/video_0_6.ts", 10000},
      {kTrackTypeAudio, "ts/audio_0_1.ts", "ts/audio_0_6.ts", 9899},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.late);
    DemuxRecorder recorder;
    Demuxer demuxer(c.type, recorder.Callbacks());
    ASSERT_TRUE(demuxer.Start());
    uint64_t epoch = demuxer.epoch();
    demuxer.NoteSegmentStart(epoch, 0);
    ASSERT_TRUE(Push(demuxer, epoch, c.first));
    EXPECT_EQ(FirstFrom(recorder, 0), 0);  // placed at its segment's start
    demuxer.Flush(++epoch, 0);             // a seek to 10 s
    demuxer.NoteSegmentStart(epoch, 10000);
    ASSERT_TRUE(Push(demuxer, epoch, c.late));
    EXPECT_NEAR(FirstFrom(recorder, 5000), c.late_ms, 1);

    // Started late, with nothing seen before: the segment's start.
    DemuxRecorder late_recorder;
    Demuxer late(c.type, late_recorder.Callbacks());
    ASSERT_TRUE(late.Start());
    late.NoteSegmentStart(late.epoch(), 10000);
    ASSERT_TRUE(Push(late, late.epoch(), c.late));
    EXPECT_EQ(FirstFrom(late_recorder, 0), 10000);
  }
}

}  // namespace
}  // namespace test
}  // namespace orvex
