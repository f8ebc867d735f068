// What one Demuxer hands out for the committed fixtures: tracks from caps,
// samples in presentation time, representation switches, subtitles, EOS and
// errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "demux_recorder.h"
#include "stream/demuxer.h"

namespace orvex {
namespace test {
namespace {

using stream::Demuxer;

// An empty fixture is recorded as a failure but still pushed; the return value is the Demuxer's
// own answer. Epoch 0 is the one in force before any Flush.
bool Push(Demuxer& demuxer, const std::string& fixture, uint64_t epoch = 0) {
  const std::string bytes = ReadFixture(fixture);
  EXPECT_FALSE(bytes.empty()) << fixture;
  return demuxer.Push(epoch, bytes.data(), bytes.size());
}

// Gives INT64_MAX for no samples, and -1 if a sample lacks a timestamp, so neither can pass for an
// expected start time.
int64_t MinPts(const std::vector<DemuxEvent>& samples) {
  int64_t min = INT64_MAX;
  for (const auto& s : samples) min = std::min(min, s.pts_ms);
  return min;
}

// Parameter sets, then the IDR slice, as a decoder needs them at a switch.
void ExpectKeyFrameWithParameterSets(const DemuxEvent& sample) {
  EXPECT_TRUE(sample.key);
  EXPECT_TRUE(sample.annex_b);
  // Index of the first NAL unit of this type, or the list's size if there is none. For types 7, 8,
  // 5 it gives at(7) = 0, at(8) = 1 and at(5) = 2.
  auto at = [&](int type) {
    return std::find(sample.nal_types.begin(), sample.nal_types.end(), type) -
           sample.nal_types.begin();
  };
  const auto size = static_cast<std::ptrdiff_t>(sample.nal_types.size());
  // Has to come first: without an IDR slice at(5) equals the size, and the two order checks below
  // could pass on parameter sets alone.
  ASSERT_LT(at(5), size) << "no IDR slice";
  EXPECT_LT(at(7), at(5)) << "no SPS before the IDR slice";
  EXPECT_LT(at(8), at(5)) << "no PPS before the IDR slice";
}

// The expected first timestamp is the segment's 4000 ms plus the offset, but not below 0: -3000
// gives 1000, while -10000 would give -6000 and so becomes 0.
struct OffsetCase {
  int64_t offset_ms;
  int64_t first_pts_ms;
};

class DemuxerOffset : public ::testing::TestWithParam<OffsetCase> {};

// init + chunk 3 of the 320x180 video: media time starts at 4 s (tfdt).
TEST_P(DemuxerOffset, VideoSegmentLeavesInPresentationTime) {
  DemuxRecorder recorder;
  Demuxer demuxer(kTrackTypeVideo, recorder.Callbacks());
  // The zero case skips the flush and so covers the initial epoch 0; the others run in epoch 1.
  // That is why the pushes below ask the demuxer for its epoch.
  if (GetParam().offset_ms != 0) demuxer.Flush(1, GetParam().offset_ms);  // before Start
  ASSERT_TRUE(demuxer.Start());
  const uint64_t epoch = demuxer.epoch();
  ASSERT_TRUE(Push(demuxer, "multi/init-stream0.m4s", epoch));
  ASSERT_TRUE(Push(demuxer, "multi/chunk-stream0-00003.m4s", epoch));
  demuxer.EndOfStream(epoch);
  ASSERT_TRUE(recorder.WaitEos());
  // Stopping joins the output thread, so the events read below are final and a surplus one would
  // be counted.
  demuxer.Stop();

  const auto events = recorder.Events();
  // Must stop the test here, as front() and back() on an empty list are undefined.
  ASSERT_FALSE(events.empty());
  ASSERT_EQ(events.front().kind, DemuxEvent::kTrack) << "the track comes before its samples";
  const Track& track = events.front().track;
  EXPECT_EQ(track.type, kTrackTypeVideo);
  EXPECT_EQ(track.mimetype, "video/x-h264");
  EXPECT_EQ(track.streamtype, "byte-stream");
  EXPECT_EQ(track.width, 320);
  EXPECT_EQ(track.height, 180);
  EXPECT_EQ(track.framerate_num, 25);
  EXPECT_EQ(track.framerate_den, 1);
  EXPECT_EQ(events.back().kind, DemuxEvent::kEos) << "EOS after the last sample";
  EXPECT_EQ(recorder.Count(DemuxEvent::kEos), 1u);
  EXPECT_EQ(recorder.Count(DemuxEvent::kTrack), 1u);
  EXPECT_EQ(recorder.Count(DemuxEvent::kError), 0u);

  const auto samples = recorder.Samples();
  ASSERT_EQ(samples.size(), 50u);  // 2 s at 25 fps
  EXPECT_EQ(samples.front().pts_ms, GetParam().first_pts_ms);
  // Together with the line above: no later sample is presented before the first one, and none
  // lacks a timestamp, which would read as -1.
  EXPECT_EQ(MinPts(samples), GetParam().first_pts_ms);
  ExpectKeyFrameWithParameterSets(samples.front());
  for (const auto& s : samples) {
    // The clamp has to hold for decode times too, and a missing one would show as -1.
    EXPECT_GE(s.dts_ms, 0);
    EXPECT_GE(s.pts_ms, s.dts_ms);
  }
  EXPECT_EQ(demuxer.LastOutputMs(), samples.back().pts_ms);
}

INSTANTIATE_TEST_SUITE_P(Offsets, DemuxerOffset,
                         ::testing::Values(OffsetCase{0, 4000}, OffsetCase{10000, 14000},
                                           OffsetCase{-3000, 1000},
                                           // before the period start: clamped at 0
                                           OffsetCase{-10000, 0}));

// Two contiguous AAC segments. The init's edit list skips 1024 samples of
// priming: presentation starts at 0 with the second frame, and frames
// follow each other across the segment boundary without a gap.
TEST(DemuxerOutput, AudioKeepsCodecDataAndEditList) {
  DemuxRecorder recorder;
  Demuxer demuxer(kTrackTypeAudio, recorder.Callbacks());
  ASSERT_TRUE(demuxer.Start());
  ASSERT_TRUE(Push(demuxer, "multi/init-stream2.m4s"));
  ASSERT_TRUE(Push(demuxer, "multi/chunk-stream2-00001.m4s"));
  ASSERT_TRUE(Push(demuxer, "multi/chunk-stream2-00002.m4s"));
  demuxer.EndOfStream(0);
  ASSERT_TRUE(recorder.WaitEos());

  const auto tracks = recorder.Tracks();
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(tracks[0].type, kTrackTypeAudio);
  // GStreamer describes AAC as audio/mpeg version 4. The raw stream type has no ADTS headers, so a
  // decoder depends on the codec data checked below.
  EXPECT_EQ(tracks[0].mimetype, "audio/mpeg");
  EXPECT_EQ(tracks[0].version, 4);
  EXPECT_EQ(tracks[0].streamtype, "raw");
  EXPECT_EQ(tracks[0].sample_rate, 48000);
  EXPECT_EQ(tracks[0].channels, 2);
  // AudioSpecificConfig: AAC LC, 48 kHz, 2 channels.
  ASSERT_GE(tracks[0].codec_data_len, 2);
  // In bits, 0x11 0x90 is 00010 0011 0010 000: object type 2, frequency index 3, channel
  // configuration 2. The casts matter because 0x90 is negative in a signed char.
  EXPECT_EQ(static_cast<uint8_t>(tracks[0].codec_data.get()[0]), 0x11);
  EXPECT_EQ(static_cast<uint8_t>(tracks[0].codec_data.get()[1]), 0x90);

  const auto samples = recorder.Samples();
  // 94 + 94 frames of 1024 samples, less the priming frame.
  ASSERT_EQ(samples.size(), 187u);
  EXPECT_EQ(samples.front().pts_ms, 0);
  for (size_t i = 1; i < samples.size(); ++i) {
    const int64_t step = samples[i].pts_ms - samples[i - 1].pts_ms;
    // A frame lasts 1024 / 48000 s, or 21.33 ms, and timestamps are cut to whole milliseconds: 0,
    // 21, 42, 64. A lost frame would show as a step of 42 or 43.
    EXPECT_TRUE(step == 21 || step == 22) << "frame " << i << " after " << step << " ms";
  }
  // Segment 2 starts at 95232 / 48000 s in the manifest's timeline.
  EXPECT_EQ(samples[93].pts_ms, 1984);
}

// Rep 0 (320x180) then rep 1 (480x270) without a flush: the new caps are
// announced once, right before the first sample of the new representation,
// and the timeline continues.
TEST(DemuxerOutput, RepresentationSwitchAnnouncesNewCapsOnce) {
  DemuxRecorder recorder;
  Demuxer demuxer(kTrackTypeVideo, recorder.Callbacks());
  ASSERT_TRUE(demuxer.Start());
  ASSERT_TRUE(Push(demuxer, "multi/init-stream0.m4s"));
  ASSERT_TRUE(Push(demuxer, "multi/chunk-stream0-00001.m4s"));
  ASSERT_TRUE(Push(demuxer, "multi/init-stream1.m4s"));
  ASSERT_TRUE(Push(demuxer, "multi/chunk-stream1-00002.m4s"));
  demuxer.EndOfStream(0);
  ASSERT_TRUE(recorder.WaitEos());

  const auto events = recorder.Events();
  // Holds, for each track event, how many samples came before it; 0 and 50 mean one announcement
  // ahead of each representation.
  std::vector<size_t> track_at;
  size_t samples = 0;
  // Points into `events`, which is not modified afterwards, so it stays valid to the end of the
  // test.
  const DemuxEvent* first_after_switch = nullptr;
  for (const auto& e : events) {
    if (e.kind == DemuxEvent::kTrack) track_at.push_back(samples);
    if (e.kind == DemuxEvent::kSample) {
      // Tested before the increment, so a count of 50 picks the 51st sample, the first of the new
      // representation.
      if (samples == 50) first_after_switch = &e;
      ++samples;
    }
  }
  EXPECT_EQ(samples, 100u);
  // Guards the indexing below: two track events also mean two entries in Tracks().
  ASSERT_EQ(track_at.size(), 2u);
  EXPECT_EQ(track_at[0], 0u);
  EXPECT_EQ(track_at[1], 50u);
  const auto tracks = recorder.Tracks();
  EXPECT_EQ(tracks[0].width, 320);
  EXPECT_EQ(tracks[1].width, 480);
  EXPECT_EQ(tracks[1].height, 270);
  EXPECT_EQ(tracks[1].streamtype, "byte-stream");
  ASSERT_NE(first_after_switch, nullptr);
  // The first 50 frames at 25 fps cover 0 to 2 s, so the second chunk continues at 2000 ms.
  EXPECT_EQ(first_after_switch->pts_ms, 2000);
  ExpectKeyFrameWithParameterSets(*first_after_switch);
}

TEST(DemuxerOutput, WebVttFileGivesTimedCues) {
  struct Case {
    int64_t offset_ms;
    uint64_t first_ms;
  };
  for (const Case c : {Case{0, 500}, Case{10000, 10500}}) {
    SCOPED_TRACE(c.offset_ms);
    DemuxRecorder recorder;
    Demuxer demuxer(kTrackTypeSubtitle, recorder.Callbacks());
    // Flushes even for offset 0, so both cases push and end in epoch 1.
    demuxer.Flush(1, c.offset_ms);
    ASSERT_TRUE(demuxer.Start());
    ASSERT_TRUE(Push(demuxer, "subtitle/subs_en.vtt", 1));
    demuxer.EndOfStream(1);
    ASSERT_TRUE(recorder.WaitEos());

    const auto tracks = recorder.Tracks();
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0].type, kTrackTypeSubtitle);
    EXPECT_FALSE(tracks[0].subtitle_format.empty());
    const auto cues = recorder.Samples();
    ASSERT_EQ(cues.size(), 3u);
    const char* texts[] = {"First cue", "Second cue", "Third cue"};
    // Cue starts in the file are 500, 2000 and 4000 ms; with an offset of 10000 they become 10500,
    // 12000 and 14000.
    const uint64_t starts[] = {c.first_ms, c.first_ms + 1500, c.first_ms + 3500};
    for (size_t i = 0; i < 3; ++i) {
      // A substring match, so the raw data may carry more than the cue's text.
      EXPECT_NE(cues[i].text.find(texts[i]), std::string::npos) << cues[i].text;
      // A cue carries its start twice, as the buffer's own time and as its timestamp, and the
      // offset must have reached both.
      EXPECT_EQ(cues[i].time, starts[i]);
      EXPECT_EQ(cues[i].pts_ms, static_cast<int64_t>(starts[i]));
    }
  }
}

// Bad input ends in on_error, never a hang and never a sample or EOS.
TEST(DemuxerErrors, UndemuxableDataReportsAnError) {
  std::string garbage(256 * 1024, '\0');
  // A fixed seed gives the same bytes on every run. The 32-bit unsigned arithmetic wraps by
  // definition, and the top byte is taken because the low bits of such a generator repeat after
  // short periods.
  uint32_t x = 12345;
  for (auto& c : garbage) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  struct Case {
    const char* name;
    TrackType type;
    std::vector<std::string> pushes;  // fixture names, or "" for the garbage
    // When false, the data alone must bring the error; when true, the error must take the place of
    // the EOS.
    bool eos;
  };
  const Case cases[] = {
      {"garbage", kTrackTypeVideo, {""}, false},
      {"garbage then EOS", kTrackTypeVideo, {""}, true},
      {"garbage after a valid init", kTrackTypeVideo, {"multi/init-stream0.m4s", ""}, false},
      {"audio into a video demuxer", kTrackTypeVideo,
       {"multi/init-stream2.m4s", "multi/chunk-stream2-00001.m4s"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DemuxRecorder recorder;
    Demuxer demuxer(c.type, recorder.Callbacks());
    ASSERT_TRUE(demuxer.Start());
    for (const auto& p : c.pushes) {
      if (p.empty())
        demuxer.Push(0, garbage.data(), garbage.size());
      else
        Push(demuxer, p);
    }
    if (c.eos) demuxer.EndOfStream(0);
    ASSERT_TRUE(recorder.WaitError());
    // Stopped before counting, so a second error or a late EOS could not arrive after the checks.
    demuxer.Stop();
    EXPECT_EQ(recorder.Count(DemuxEvent::kError), 1u);
    EXPECT_EQ(recorder.Count(DemuxEvent::kSample), 0u);
    EXPECT_EQ(recorder.Count(DemuxEvent::kEos), 0u);
    // Also shows that the error came first: a track event has no text, so one announced ahead of
    // it would fail here.
    EXPECT_FALSE(recorder.Events().front().text.empty());
  }
}

}  // namespace
}  // namespace test
}  // namespace orvex
