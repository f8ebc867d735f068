/*
 * Plays small DASH fixtures through the GStreamer track source and compares what comes out with
 * known content. A test adds its sources and settings, calls Prepare to learn the tracks, then
 * Start to make data flow, and waits on the recorder for an event such as end of stream before it
 * judges the samples. The waits matter because delivery runs alongside the test. Expected numbers
 * such as 6000 ms or 480x270 belong to the fixture files, so a changed fixture needs changed
 * numbers here.
 */
#include <unistd.h>

#include <algorithm>

#include "source_fixture.h"

namespace orvex {
namespace testing {
namespace {

using SourcePlayback = SourceTest;

TEST_F(SourcePlayback, Prepare_DescribesEveryStreamOfTheManifest) {
  ASSERT_TRUE(AddDash("/multi/manifest.mpd"));
  ASSERT_TRUE(source_->Prepare());
  // Find returns pointers into this vector, so it has to stay alive and unchanged while video,
  // english and french are in use.
  std::vector<Track> tracks = source_->GetTrackInfo();
  ASSERT_EQ(tracks.size(), 3u);

  const Track* video = Find(tracks, kTrackTypeVideo, 0);
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(video->mimetype, "video/x-h264");
  EXPECT_TRUE(video->active);
  // The current width merely has to be positive, so the test does not depend on which of the two
  // representations is picked first; the maxima are exact.
  EXPECT_GT(video->width, 0);
  EXPECT_EQ(video->maxwidth, 480);
  EXPECT_EQ(video->maxheight, 270);
  EXPECT_EQ(video->framerate_num, 25);
  EXPECT_EQ(video->framerate_den, 1);

  const Track* english = Find(tracks, kTrackTypeAudio, 0);
  const Track* french = Find(tracks, kTrackTypeAudio, 1);
  ASSERT_NE(english, nullptr);
  ASSERT_NE(french, nullptr);
  EXPECT_EQ(english->mimetype, "audio/mpeg");
  EXPECT_EQ(english->version, 4);
  EXPECT_EQ(english->sample_rate, 48000);
  EXPECT_EQ(english->channels, 2);
  EXPECT_GT(english->codec_data_len, 0);
  EXPECT_TRUE(english->active);
  EXPECT_FALSE(french->active);
  EXPECT_EQ(english->language_code, "eng");
  EXPECT_EQ(french->language_code, "fra");
  EXPECT_NE(english->id, french->id);

  int64_t duration = 0;
  ASSERT_TRUE(source_->GetDuration(&duration));
  EXPECT_EQ(duration, 6000);
  EXPECT_FALSE(source_->GetLiveStatus());
  EXPECT_EQ(source_->GetStreamingProperty("IS_LIVE"), "0");
  EXPECT_EQ(source_->GetStreamingProperty("IS_DVB_DASH"), "0");
  EXPECT_EQ(source_->GetStreamingProperty("INTERNAL_START_TIME"), "-1");
  EXPECT_EQ(source_->GetAvailableBitstreamCount(), 2);
  EXPECT_EQ(source_->GetSourceType(), SourceType::kDash);
  // The end itself is a valid target: with a duration of 6000, position 6000 is accepted and 6001
  // refused.
  EXPECT_TRUE(source_->IsValidSeekPosition(6000));
  EXPECT_FALSE(source_->IsValidSeekPosition(6001));
}

TEST_F(SourcePlayback, Start_DeliversEveryTypeInTimestampOrderThenEos) {
  ASSERT_TRUE(AddDash("/multi/manifest.mpd"));
  ASSERT_TRUE(source_->Prepare());
  EXPECT_TRUE(recorder_.Samples().empty()) << "nothing flows before Start";
  ASSERT_TRUE(source_->Start());
  ASSERT_TRUE(recorder_.WaitUntil([&] { return recorder_.eos_count() > 0; }));

  for (TrackType type : {kTrackTypeVideo, kTrackTypeAudio}) {
    std::vector<SourceRecorder::Sample> samples = recorder_.SamplesOf(type);
    ASSERT_GT(samples.size(), 100u) << type;
    EXPECT_EQ(samples.front().pts_ms, 0u) << type;
    // A timestamp marks where a sample starts, so the last one lies below the duration; 5800 of
    // 6000 ms leaves 200 ms for it.
    EXPECT_GT(samples.back().pts_ms, 5800u) << type;
    // Order is checked within one type, as audio and video may interleave freely. Equal neighbours
    // pass: 40, 40, 80 is fine, 80, 40 is not.
    for (size_t i = 1; i < samples.size(); ++i)
      ASSERT_LE(samples[i - 1].pts_ms, samples[i].pts_ms) << type << " sample " << i;
    // The listener's buffer holds its own reference next to the sample's.
    EXPECT_GE(samples.front().refcount, 1);
  }
  EXPECT_TRUE(recorder_.SamplesOf(kTrackTypeVideo).front().key_frame);
  // One end of stream is expected for the whole source, although audio and video both end.
  EXPECT_EQ(recorder_.eos_count(), 1);
  EXPECT_TRUE(recorder_.Errors().empty());
  // A fast run may report no buffering at all, so the closing 100 is demanded only if there was a
  // report.
  std::vector<int> buffering = recorder_.buffering();
  if (!buffering.empty()) {
    EXPECT_EQ(buffering.back(), 100) << "an episode left open";
  }
}

// Every buffering report pauses the player until 100 %: an episode opened
// by a slow segment must close.
TEST_F(SourcePlayback, SlowSegment_OpensABufferingEpisodeThatCloses) {
  // Segment 2 of all three streams is delayed, so the choice of representation does not matter.
  // The faults are set before Prepare so that no request can slip past them.
  for (const char* path : {"/multi/chunk-stream0-00002.m4s", "/multi/chunk-stream1-00002.m4s",
                           "/multi/chunk-stream2-00002.m4s"})
    server_->SetFault(path, {HttpServer::Fault::kDelay, std::chrono::milliseconds(1500)});
  ASSERT_TRUE(AddDash("/multi/manifest.mpd"));
  source_->SetBufferConfig({{"total_buffer_size_in_time", 3000}});
  ASSERT_TRUE(source_->Prepare());
  ASSERT_TRUE(source_->Start());
  ASSERT_TRUE(recorder_.WaitUntil([&] { return recorder_.eos_count() > 0; }));
  // End of stream and the closing report are separate callbacks, so the 100 gets its own wait
  // instead of being assumed to have come first.
  ASSERT_TRUE(recorder_.WaitUntil([&] {
    std::vector<int> b = recorder_.buffering();
    return !b.empty() && b.back() == 100;
  }));
  std::vector<int> buffering = recorder_.buffering();
  EXPECT_LT(buffering.front(), 100);
  // Reports of 40, 100, 20, 100 pass as two episodes; 40, 100, 100 fails because the second 100
  // closes nothing.
  for (size_t i = 1; i < buffering.size(); ++i) {
    if (buffering[i - 1] == 100) {
      EXPECT_LT(buffering[i], 100) << "100 closes an episode";
    }
  }
  EXPECT_GT(recorder_.CountOf(kTrackTypeVideo), 100u);
}

TEST_F(SourcePlayback, Seek_LandsAtTheKeyFrameBeforeTheTargetAndDataResumes) {
  ASSERT_TRUE(AddDash("/multi/manifest.mpd"));
  ASSERT_TRUE(source_->Prepare());
  ASSERT_TRUE(source_->Start());
  // Waiting for more than five video samples makes the seek interrupt a stream that is already
  // flowing.
  ASSERT_TRUE(recorder_.WaitUntil([&] { return recorder_.CountOf(kTrackTypeVideo) > 5; }));

  // As the player does it: hold the source, seek, release.
  ASSERT_TRUE(source_->Pause());
  ASSERT_TRUE(source_->Seek(3000, 1.0));
  // Cleared while the source is held: samples from before the seek are dropped and none delivered
  // after Resume are lost, so front() below is the first one from the new position.
  recorder_.ClearSamples();
  ASSERT_TRUE(source_->Resume());
  ASSERT_TRUE(recorder_.WaitUntil([&] { return recorder_.seek_done_count() == 1; }));
  ASSERT_TRUE(recorder_.WaitUntil([&] { return recorder_.eos_count() > 0; }));

  std::vector<SourceRecorder::Sample> video = recorder_.SamplesOf(kTrackTypeVideo);
  ASSERT_FALSE(video.empty());
  EXPECT_TRUE(video.front().key_frame);
  // With key frames at 0, 2000 and 4000, a target of 3000 lands on 2000; the two bounds leave room
  // for a key frame anywhere from 2000 to 3000.
  EXPECT_LE(video.front().pts_ms, 3000u);
  EXPECT_GE(video.front().pts_ms, 2000u);  // key frames every 2 s
  EXPECT_GT(video.back().pts_ms, 5800u);
  std::vector<SourceRecorder::Sample> audio = recorder_.SamplesOf(kTrackTypeAudio);
  ASSERT_FALSE(audio.empty());
  // Audio has to reach back to the target as well, or playback would begin with a silent gap.
  EXPECT_LE(audio.front().pts_ms, 3000u);
}

TEST_F(SourcePlayback, ResumeTime_StartsAtTheKeyFrameBeforeIt) {
  ASSERT_TRUE(AddDash("/multi/manifest.mpd", {{"RESUME_TIME", "4500"}}));
  ASSERT_TRUE(source_->Prepare());
  ASSERT_TRUE(source_->Start());
  ASSERT_TRUE(recorder_.WaitUntil([&] { return recorder_.eos_count() > 0; }));
  std::vector<SourceRecorder::Sample> video = recorder_.SamplesOf(kTrackTypeVideo);
  ASSERT_FALSE(video.empty());
  // Key frames are 2 s apart, so the last one at or before 4500 is at 2 * 2000 = 4000.
  EXPECT_EQ(video.front().pts_ms, 4000u);
  EXPECT_EQ(recorder_.seek_done_count(), 0) << "the start position is not a player seek";
}

TEST_F(SourcePlayback, PreferredLanguage_ChoosesTheInitialAudio) {
  // Set before Prepare, which makes the initial choice. No audio track is German, so the second
  // wish wins, and the two-letter "fr" has to match the track that reports "fra".
  source_->SetPreferredLanguage({{kTrackTypeAudio, {"de", "fr"}}});
  ASSERT_TRUE(AddDash("/multi/manifest.mpd"));
  ASSERT_TRUE(source_->Prepare());
  std::vector<Track> tracks = source_->GetTrackInfo();
  EXPECT_EQ(ActiveIndex(tracks, kTrackTypeAudio), 1);
  EXPECT_EQ(ActiveIndex(tracks, kTrackTypeVideo), 0);
  const Track* french = Find(tracks, kTrackTypeAudio, 1);
  ASSERT_NE(french, nullptr);
  EXPECT_GT(french->codec_data_len, 0) << "the selected stream is described from its data";
}

TEST_F(SourcePlayback, SelectTrack_SwitchesTheAudioAndAnnouncesIt) {
  ASSERT_TRUE(AddDash("/multi/manifest.mpd"));
  ASSERT_TRUE(source_->Prepare());
  // The audio indexes are 0 and 1, so 2 is refused, and the refusal must not disturb the valid
  // call that follows.
  EXPECT_FALSE(source_->SelectTrack(kTrackTypeAudio, 2, 0));
  ASSERT_TRUE(source_->SelectTrack(kTrackTypeAudio, 1, 0));
  EXPECT_EQ(ActiveIndex(source_->GetTrackInfo(), kTrackTypeAudio), 1);
  ASSERT_TRUE(source_->Start());
  // The change is announced through a callback, hence the wait. The recorder keeps audio and video
  // changes in one list, hence the check of the type.
  ASSERT_TRUE(recorder_.WaitUntil([&] { return !recorder_.changed_tracks().empty(); }));
  Track changed = recorder_.changed_tracks().front();
  EXPECT_EQ(changed.type, kTrackTypeAudio);
  EXPECT_EQ(changed.index, 1);
  EXPECT_EQ(changed.language_code, "fra");
  EXPECT_TRUE(changed.active);
  ASSERT_TRUE(recorder_.WaitUntil([&] { return recorder_.eos_count() > 0; }));
  EXPECT_GT(recorder_.CountOf(kTrackTypeAudio), 100u);
}

TEST_F(SourcePlayback, StopPosition_HoldsBuffersAndReportsOnce) {
  ASSERT_TRUE(AddDash("/multi/manifest.mpd"));
  ASSERT_TRUE(source_->Prepare());
  // Set between Prepare and Start so that the limit holds from the first sample on.
  source_->SetStopPosition(2000);
  ASSERT_TRUE(source_->Start());
  ASSERT_TRUE(recorder_.WaitUntil([&] { return !recorder_.stop_reports().empty(); }));
  // The limit is exclusive: a sample at 1999 may pass, one at 2000 may not.
  for (const auto& s : recorder_.Samples()) EXPECT_LT(s.pts_ms, 2000u);
  // The braces build a list holding the single value 2000; parentheses would give 2000 zeros.
  EXPECT_EQ(recorder_.stop_reports(), std::vector<uint64_t>{2000});
  EXPECT_EQ(recorder_.eos_count(), 0);

  source_->SetStopPosition(UINT64_MAX);  // release
  // With the limit out of reach the held buffers flow on to the end of stream, and the earlier
  // report must not be repeated.
  ASSERT_TRUE(recorder_.WaitUntil([&] { return recorder_.eos_count() > 0; }));
  EXPECT_EQ(recorder_.stop_reports().size(), 1u);
}

TEST_F(SourcePlayback, SubtitleAdaptationSet_IsATrackWithTimedCues) {
  ASSERT_TRUE(AddDash("/subtitle/manifest.mpd"));
  ASSERT_TRUE(source_->Prepare());
  std::vector<Track> tracks = source_->GetTrackInfo();
  const Track* subtitle = Find(tracks, kTrackTypeSubtitle, 0);
  ASSERT_NE(subtitle, nullptr);
  EXPECT_TRUE(subtitle->active);
  EXPECT_EQ(subtitle->language_code, "en");
  EXPECT_FALSE(subtitle->mimetype.empty());
  ASSERT_TRUE(source_->Start());
  ASSERT_TRUE(recorder_.WaitUntil([&] { return recorder_.eos_count() > 0; }));
  std::vector<SourceRecorder::Sample> cues = recorder_.SamplesOf(kTrackTypeSubtitle);
  // Asserted before cues[0] and cues[1] are read, because indexing past the end of a vector is
  // undefined.
  ASSERT_EQ(cues.size(), 3u);
  EXPECT_EQ(cues[0].pts_ms, 500u);
  EXPECT_EQ(cues[1].pts_ms, 2000u);
  EXPECT_NE(cues[0].text.find("First cue"), std::string::npos);
}

TEST_F(SourcePlayback, SideLoadedSubtitle_ReplacesTheManifestSubtitle) {
  // The sidecar is added before the manifest, yet it gets subtitle index 1, after the manifest's
  // own track at 0.
  ASSERT_TRUE(source_->AddSource(SourceType::kExternalSubtitle,
                                 FixturePath("dash/subtitle/subs_sidecar.vtt"), {}, 0));
  // A missing file is refused at once, and the good sidecar added before it stays usable.
  EXPECT_FALSE(source_->AddSource(SourceType::kExternalSubtitle, "/no/such/file.vtt", {}, 0));
  ASSERT_TRUE(AddDash("/subtitle/manifest.mpd"));
  ASSERT_TRUE(source_->Prepare());
  ASSERT_TRUE(source_->Start());
  ASSERT_TRUE(recorder_.WaitUntil([&] { return recorder_.eos_count() > 0; }));
  std::vector<Track> tracks = source_->GetTrackInfo();
  const Track* sidecar = Find(tracks, kTrackTypeSubtitle, 1);
  ASSERT_NE(sidecar, nullptr);
  EXPECT_TRUE(sidecar->active);
  EXPECT_FALSE(Find(tracks, kTrackTypeSubtitle, 0)->active);
  std::vector<SourceRecorder::Sample> cues = recorder_.SamplesOf(kTrackTypeSubtitle);
  // The manifest's own track carries three cues, so a count of one shows that none of them came
  // through.
  ASSERT_EQ(cues.size(), 1u);
  EXPECT_NE(cues[0].text.find("Side-loaded cue"), std::string::npos);
}

TEST_F(SourcePlayback, LocalManifest_PlaysAsPathAndAsFileUri) {
  for (std::string uri : {FixturePath("dash/multi/manifest.mpd"),
                          "file://" + FixturePath("dash/multi/manifest.mpd")}) {
    // Replaces the fixture's source, so the new one needs its own listener registration. A fresh
    // recorder keeps the second round from seeing the first round's end of stream.
    source_ = TrackSource::CreateCompositor();
    SourceRecorder recorder;
    source_->RegisterListener(&recorder);
    source_->RegisterBufferListener(&recorder);
    ASSERT_TRUE(source_->AddSource(SourceType::kDash, uri, {}, 0)) << uri;
    ASSERT_TRUE(source_->Prepare()) << uri;
    EXPECT_EQ(source_->GetTrackInfo().size(), 3u) << uri;
    ASSERT_TRUE(source_->Start());
    ASSERT_TRUE(recorder.WaitUntil([&] { return recorder.eos_count() > 0; })) << uri;
    EXPECT_GT(recorder.CountOf(kTrackTypeVideo), 100u) << uri;
    // The source was given the address of this round's recorder, which dies at the closing brace,
    // so the source has to go first. TearDown then resets an empty pointer, which does nothing.
    source_.reset();
  }
  EXPECT_EQ(server_->TotalRequests(), 0u) << "local files never go through the test server";
}

TEST_F(SourcePlayback, MaxResolution_CapsTheRepresentation) {
  ASSERT_TRUE(AddDash("/multi/manifest.mpd", {{"ADAPTIVE_INFO_FIXED_MAX_RESOLUTION", "320X180"}}));
  // The generous bandwidth leaves the resolution cap as the reason to stay on the small
  // representation.
  ASSERT_TRUE(source_->SetMaxBandwidth(10000000));
  ASSERT_TRUE(source_->Prepare());
  ASSERT_TRUE(source_->Start());
  ASSERT_TRUE(recorder_.WaitUntil([&] { return recorder_.eos_count() > 0; }));
  // Not even the init segment of stream 1 may be fetched, so a brief switch upwards would be
  // noticed too; the third segment of stream 0 shows that playback went on with the small one.
  EXPECT_EQ(server_->RequestCount("/multi/init-stream1.m4s"), 0u);
  EXPECT_GT(server_->RequestCount("/multi/chunk-stream0-00003.m4s"), 0u);
  int bandwidth = 0;
  EXPECT_TRUE(source_->GetMaxBandwidth(bandwidth));
  EXPECT_EQ(bandwidth, 10000000);
}

}  // namespace
}  // namespace testing
}  // namespace orvex
