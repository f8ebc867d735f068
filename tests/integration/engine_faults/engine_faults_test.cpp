// Broken servers and broken manifests, through the track source's public
// contract (and one row through the player): every fault ends in the error
// reports within a bound, a transient one is recovered without any, and
// nothing hangs or crashes. The bounds only turn a hang into a failure.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>

#include "orvex/orvex.h"
#include "support/http_server.h"
#include "support/recording_listener.h"
#include "support/source_event_log.h"
#include "support/test_env.h"
#include "tracksource/tracksource.h"

namespace orvex {
namespace testing {
namespace {

using std::chrono::seconds;
using Entry = SourceEventLog::Entry;

// The fixture server is rooted at the dash folder, so /long/ in a URL is the folder that
// ReadFixture reaches as dash/long/.
constexpr const char* kManifest = "/long/manifest-number.mpd";
constexpr const char* kTimelineManifest = "/long/manifest.mpd";
// The third segment of each stream (media 4 s to 6 s): mid-stream.
constexpr const char* kVideoSegment = "/long/chunk-stream0-00003.m4s";
constexpr const char* kAudioSegment = "/long/chunk-stream1-00003.m4s";

// Reads in binary mode so that sizes and byte offsets taken from the result match the file
// exactly. A file that cannot be opened yields an empty string, not a failure.
std::string ReadFixture(const std::string& relative) {
  std::ifstream in(FixturePath(relative), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The number manifest with its media template replaced.
std::string WithMedia(const std::string& media) {
  std::string text = ReadFixture("dash/long/manifest-number.mpd");
  const std::string from = "chunk-stream$RepresentationID$-$Number%05d$.m4s";
  // The search resumes one character into the text just inserted. `media` therefore must not
  // contain the original template anywhere after its first character, or the loop would never end.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1))
    text.replace(at, from.size(), media);
  return text;
}

// A well-formed 20 MB manifest: one timeline of 1.3 million entries.
std::string HugeManifest() {
  // The document stays valid XML with a single Representation, so its size is the only unusual
  // thing about it. The timeline is left open here and closed after the entries have been added.
  std::string text =
      "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
      "profiles=\"urn:mpeg:dash:profile:isoff-live:2011\" mediaPresentationDuration=\"PT48S\" "
      "minBufferTime=\"PT2S\"><Period start=\"PT0S\"><AdaptationSet contentType=\"video\" "
      "mimeType=\"video/mp4\"><Representation id=\"0\" codecs=\"avc1.4d400b\" "
      "bandwidth=\"30000\" width=\"160\" height=\"90\"><SegmentTemplate timescale=\"12800\" "
      "initialization=\"init-stream$RepresentationID$.m4s\" "
      "media=\"chunk-stream$RepresentationID$-$Number%05d$.m4s\"><SegmentTimeline>";
  // Each entry is 14 bytes and stands for 25600 / 12800 = 2 s. The declared 48 s would need just
  // 24 of them, so the timeline runs far beyond the presentation.
  const std::string entry = "<S d=\"25600\"/>";
  // 20 << 20 is 20,971,520 bytes. Reserving it up front spares the loop the repeated copying of a
  // growing string.
  text.reserve(20u << 20);
  while (text.size() < (20u << 20)) text += entry;
  return text + "</SegmentTimeline></SegmentTemplate></Representation></AdaptationSet>"
                "</Period></MPD>\n";
}

// Selects which set of checks the test applies once the source is gone.
enum class Outcome { kError, kPlaysToTheEnd };

// One row of the table. `arrange` sets up the server before any source exists, and `manifest` is
// the server path that the source is then given.
struct FaultCase {
  const char* name;
  const char* manifest;
  std::function<void(HttpServer&)> arrange;
  Outcome outcome;
  // Text that some OnErrorMsg report must contain (the failing URL), or null.
  const char* named_in_error;
  // Covers Prepare and playback together, because the deadline is computed once for both.
  seconds bound;
};

// gtest prints a row by its name, not its bytes.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// Applies the same fault to the third video and the third audio segment. The init segments and the
// first two media segments stay intact, so the trouble starts after 4 s of good media.
void OnBothStreams(HttpServer& server, const HttpServer::FaultSpec& spec) {
  server.SetFault(kVideoSegment, spec);
  server.SetFault(kAudioSegment, spec);
}

// In these rows the fourth value of a fault is -1 where it lasts for the whole test and 1 where it
// hits one request and then clears. Rows that fail on the content of an answer, not on the request
// for it, name no URL.
std::vector<FaultCase> Cases() {
  using F = HttpServer::Fault;
  return {
      {"404_mid_stream", kManifest,
       [](HttpServer& s) { OnBothStreams(s, {F::kNotFound}); }, Outcome::kError,
       "-00003.m4s", seconds(30)},
      {"503_on_every_attempt", kManifest,
       [](HttpServer& s) { OnBothStreams(s, {F::kStatus, {}, 0, -1, 503}); }, Outcome::kError,
       "-00003.m4s", seconds(60)},
      {"garbage_segment", kManifest,
       [](HttpServer& s) {
         // A fixed seed makes the bytes the same on every run. The unsigned arithmetic wraps
         // modulo 2^32, and the top eight bits are taken because the low bits of such a generator
         // repeat with short periods. The first step gives 3554416254, whose top byte is 0xD3.
         std::string garbage(8192, '\0');
         uint32_t x = 12345;
         for (auto& c : garbage) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
         s.SetContent(kVideoSegment, garbage, "video/mp4");
         s.SetContent(kAudioSegment, garbage, "audio/mp4");
       },
       Outcome::kError, nullptr, seconds(30)},
      {"truncated_segment", kManifest,
       [](HttpServer& s) {
         // Served whole and well-framed at the HTTP level; the media is cut.
         std::string video = ReadFixture("dash/long/chunk-stream0-00003.m4s");
         std::string audio = ReadFixture("dash/long/chunk-stream1-00003.m4s");
         // Integer division rounds down, so a segment of 1001 bytes would be cut to its first 500.
         s.SetContent(kVideoSegment, video.substr(0, video.size() / 2), "video/mp4");
         s.SetContent(kAudioSegment, audio.substr(0, audio.size() / 2), "audio/mp4");
       },
       Outcome::kError, nullptr, seconds(30)},
      {"connection_closed_mid_segment", kManifest,
       [](HttpServer& s) { OnBothStreams(s, {F::kTruncateBody, {}, 1500}); }, Outcome::kError,
       "-00003.m4s", seconds(60)},
      {"server_stalls_mid_segment", kManifest,
       [](HttpServer& s) { OnBothStreams(s, {F::kStallBody, {}, 1500}); }, Outcome::kError,
       "-00003.m4s", seconds(120)},
      {"segment_drips_a_byte_a_second", kManifest,
       [](HttpServer& s) { OnBothStreams(s, {F::kDripBody, std::chrono::seconds(1), 0}); },
       Outcome::kError, "-00003.m4s", seconds(90)},
      {"manifest_not_xml", "/bad/not-xml.mpd",
       [](HttpServer& s) {
         // The content type claims a DASH manifest, so it is the body alone that gives the
         // document away.
         s.SetContent("/bad/not-xml.mpd", "{\"this\": \"is json, not a manifest\"}\n",
                      "application/dash+xml");
       },
       Outcome::kError, nullptr, seconds(15)},
      {"empty_manifest", "/bad/empty.mpd",
       [](HttpServer& s) { s.SetContent("/bad/empty.mpd", "", "application/dash+xml"); },
       Outcome::kError, nullptr, seconds(15)},
      {"manifest_of_20_MB", "/bad/huge.mpd",
       [](HttpServer& s) { s.SetContent("/bad/huge.mpd", HugeManifest(), "application/dash+xml"); },
       Outcome::kError, nullptr, seconds(30)},
      {"template_width_0999999999", "/bad/wide.mpd",
       [](HttpServer& s) {
         // The 0 is the padding flag and the width is 999,999,999. Honouring it would make a
         // single segment name nearly a gigabyte long, so the expected result is an error within
         // 15 s.
         s.SetContent("/bad/wide.mpd",
                      WithMedia("chunk-stream$RepresentationID$-$Number%0999999999d$.m4s"),
                      "application/dash+xml");
       },
       Outcome::kError, nullptr, seconds(15)},
      {"500_once_then_success", kManifest,
       [](HttpServer& s) { OnBothStreams(s, {F::kStatus, {}, 0, 1, 500}); },
       Outcome::kPlaysToTheEnd, nullptr, seconds(60)},
      {"503_with_retry_after_once_then_success", kManifest,
       [](HttpServer& s) {
         // The count of 1 lets the request after the first one through. The header text carries
         // its own CRLF because it is given as a complete header line.
         HttpServer::FaultSpec spec(F::kStatus, {}, 0, 1, 503);
         spec.headers = "Retry-After: 1\r\n";
         OnBothStreams(s, spec);
       },
       Outcome::kPlaysToTheEnd, nullptr, seconds(60)},
      {"connection_reset_once_then_success", kTimelineManifest,
       [](HttpServer& s) { OnBothStreams(s, {F::kCloseWithoutAnswer, {}, 0, 1}); },
       Outcome::kPlaysToTheEnd, nullptr, seconds(60)},
      {"segment_redirected", kManifest,
       [](HttpServer& s) {
         s.SetContent("/moved/video-3.m4s", ReadFixture("dash/long/chunk-stream0-00003.m4s"),
                      "video/mp4");
         // Only the video segment moves. The audio is still served from its usual path, so both
         // streams reach the end only if the redirect is followed to the copy registered above.
         s.SetFault(kVideoSegment, {F::kRedirect, {}, 0, -1, 500, "/moved/video-3.m4s"});
       },
       Outcome::kPlaysToTheEnd, nullptr, seconds(60)},
  };
}

// googletest builds a new fixture object for each row, so faults and contents set on one server
// cannot leak into the next row. A fatal failure in SetUp keeps the test body from running.
class EngineFaults : public ::testing::TestWithParam<FaultCase> {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.Start()); }
  void TearDown() override { server_.Stop(); }
  HttpServer server_{FixturePath("dash")};
};

// Runs one row: arrange the fault, prepare and play until an error or the end, destroy the source,
// then judge the log. The log is read last so that it holds everything the source had to report.
TEST_P(EngineFaults, EndsInTheErrorReportsOrRecovers) {
  const FaultCase& c = GetParam();
  c.arrange(server_);
  // Taken after `arrange`, so the time spent building a 20 MB manifest does not count against the
  // bound.
  const auto deadline = std::chrono::steady_clock::now() + c.bound;
  // Declared before the source, so it is destroyed after it on every way out of the test. The
  // source holds a pointer to it as its listener.
  SourceEventLog log;
  TrackSource::Ptr source = TrackSource::CreateCompositor();
  source->RegisterListener(&log);
  source->RegisterBufferListener(&log);
  ASSERT_TRUE(source->AddSource(SourceType::kDash, server_.UrlFor(c.manifest), {}, 0));

  // Prepare runs on its own thread so that a hang can be noticed at the deadline instead of
  // blocking the test.
  std::future<bool> prepared = std::async(std::launch::async, [&] { return source->Prepare(); });
  if (prepared.wait_until(deadline) != std::future_status::ready) {
    ADD_FAILURE() << "Prepare still running after " << c.bound.count() << " s";
    source->Stop();  // unblocks a well-behaved Prepare; the test fails either way
    // The task uses `source` by reference, so it has to finish before this function returns and
    // destroys it.
    prepared.wait();
    return;
  }
  // A false result is not a failure in itself, since a bad manifest may be rejected right here.
  // The checks on the log below decide, and they run whether or not Start was reached.
  if (prepared.get()) {
    ASSERT_TRUE(source->Start());
    // Playback gets what Prepare left of the bound: with 30 s and a Prepare of 4 s, about 26 s
    // remain. Either an error or the end of stream stops the wait, and the outcome is judged
    // later.
    const bool ended = log.WaitUntil([&] { return log.HasErrors() || log.Count(Entry::kEos) > 0; },
                                     std::chrono::duration_cast<std::chrono::milliseconds>(
                                         deadline - std::chrono::steady_clock::now()));
    EXPECT_TRUE(ended) << "neither an error nor the end within " << c.bound.count() << " s";
  }
  source.reset();  // joins everything: nothing more can be reported after this

  if (c.outcome == Outcome::kError) {
    // Error codes and error texts are separate entries in the log. Exactly one code is allowed,
    // although both streams meet the fault.
    EXPECT_EQ(log.Count(Entry::kError), 1u) << "one error, reported once: " << log.ErrorSummary();
    std::vector<Entry> entries = log.Entries();
    // Starts out true for rows that require no text, so the check after the loop passes for them.
    bool named = c.named_in_error == nullptr;
    for (const auto& e : entries) {
      if (e.kind == Entry::kError) {
        EXPECT_NE(e.code, ErrorType::kNone);
      }
      if (e.kind == Entry::kErrorMsg && c.named_in_error &&
          e.text.find(c.named_in_error) != std::string::npos)
        named = true;
    }
    EXPECT_TRUE(named) << "no report names the failing request (" << c.named_in_error
                       << "): " << log.ErrorSummary();
    // Nothing from beyond the failure point is passed off as playable.
    EXPECT_EQ(log.Count(Entry::kEos), 0u);
  } else {
    // A recovered fault must leave no trace in the reports; an error followed by successful
    // playback would still fail here.
    EXPECT_FALSE(log.HasErrors()) << log.ErrorSummary();
    EXPECT_EQ(log.Count(Entry::kEos), 1u);
    Entry last;
    ASSERT_TRUE(log.LastSample(kTrackTypeVideo, &last));
    // The 48 s fixture has 24 segments of 2 s, so the last one starts at 46 s. A later video
    // timestamp shows that samples of that final segment arrived.
    EXPECT_GT(last.pts_ms, 46000u) << "the stream did not play to its end";
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, EngineFaults, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                           // googletest uses this as the test's name suffix, so row names must be
                           // unique and hold only letters, digits and underscores.
                           return std::string(info.param.name);
                         });

// Plays `url` on a new source until its end or an error; the source is
// gone when this returns.
void PlayToTheEnd(const std::string& url, SourceEventLog* log) {
  // The ASSERT macros below return from this helper only. Callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE to stop as well, and they check the log themselves, because an error
  // also ends the wait.
  TrackSource::Ptr source = TrackSource::CreateCompositor();
  source->RegisterListener(log);
  source->RegisterBufferListener(log);
  ASSERT_TRUE(source->AddSource(SourceType::kDash, url, {}, 0));
  ASSERT_TRUE(source->Prepare()) << log->ErrorSummary();
  ASSERT_TRUE(source->Start());
  EXPECT_TRUE(log->WaitUntil([&] { return log->HasErrors() || log->Count(Entry::kEos) > 0; },
                             std::chrono::seconds(60)));
}

// Names a URL may not hold as they stand: the requests are encoded, the
// server finds the files, the stream plays to its end.
TEST(EngineUrls, SegmentNamesWithSpacesPlay) {
  // mkdtemp writes the generated name over the X characters, so this must be a writable array and
  // not a pointer to a literal.
  char tmpl[] = "/tmp/spaced_XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string root = tmpl;
  // Without the g flag sed changes only the first match, so chunk-stream0-00001.m4s becomes "chunk
  // stream0-00001.m4s" and the dash before the number stays.
  ASSERT_EQ(std::system(("cd " + FixturePath("dash/long") +
                         " && for f in *.m4s; do cp \"$f\" \"" + root +
                         "/$(echo \"$f\" | sed 's/-stream/ stream/')\"; done")
                            .c_str()),
            0);
  std::string text = ReadFixture("dash/long/manifest-number.mpd");
  for (const char* from : {"chunk-stream", "init-stream"}) {
    // Only the first dash becomes a space, which gives "chunk stream" and "init stream". This must
    // agree with the sed expression above, or the manifest would name files that do not exist.
    const std::string to = std::string(from).replace(std::string(from).find('-'), 1, " ");
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1))
      text.replace(at, std::strlen(from), to);
  }
  // The temporary stream is closed at the end of this statement, so the manifest is completely on
  // disk before the server starts.
  std::ofstream(root + "/manifest.mpd") << text;
  HttpServer server(root);
  ASSERT_TRUE(server.Start());
  SourceEventLog log;
  ASSERT_NO_FATAL_FAILURE(PlayToTheEnd(server.UrlFor("/manifest.mpd"), &log));
  EXPECT_FALSE(log.HasErrors()) << log.ErrorSummary();
  EXPECT_EQ(log.Count(Entry::kEos), 1u);
  // The path is given with a plain space, as the file is named on disk. Number 24 is the last
  // segment of the 48 s.
  EXPECT_GT(server.RequestCount("/chunk stream0-00024.m4s"), 0u);
  server.Stop();
  std::system(("rm -rf " + root).c_str());
}

// Each stream as one file (init and fragments concatenated) addressed by
// byte ranges, from a server that answers every range with the whole file:
// each file is read once, and the stream plays to its end.
TEST(EngineRanges, ServerIgnoringRangesReadsEachFileOnceAndPlays) {
  HttpServer server(FixturePath("dash"));
  ASSERT_TRUE(server.Start());
  server.SetRangeSupport(false);
  // Each duration divided by its timescale gives 2 s: 25600 / 12800 for video and 96000 / 48000
  // for audio. Twenty-four fragments therefore fill the 48 s that the manifest declares.
  struct Stream {
    const char* id;
    const char* set;  // AdaptationSet attributes
    const char* rep;  // Representation attributes
    int timescale, duration;
  } streams[] = {
      {"0", "contentType=\"video\"",
       "mimeType=\"video/mp4\" codecs=\"avc1.4d400b\" bandwidth=\"30000\" width=\"160\" "
       "height=\"90\"",
       12800, 25600},
      {"1", "contentType=\"audio\" lang=\"eng\"",
       "mimeType=\"audio/mp4\" codecs=\"mp4a.40.2\" bandwidth=\"16000\" "
       "audioSamplingRate=\"48000\"",
       48000, 96000},
  };
  std::string sets;
  for (const Stream& st : streams) {
    const std::string id = st.id;
    std::string file = ReadFixture("dash/long/init-stream" + id + ".m4s");
    // Byte ranges include both ends, hence the -1: an init segment of 800 bytes is written as
    // 0-799.
    std::string list = "<SegmentList timescale=\"" + std::to_string(st.timescale) +
                       "\" duration=\"" + std::to_string(st.duration) +
                       "\"><Initialization range=\"0-" + std::to_string(file.size() - 1) + "\"/>";
    for (int n = 1; n <= 24; ++n) {
      char name[64];
      std::snprintf(name, sizeof(name), "dash/long/chunk-stream%s-%05d.m4s", st.id, n);
      const std::string fragment = ReadFixture(name);
      // The size of `file` before the append is the offset at which this fragment begins, so the
      // range must be written first. After 800 bytes, a fragment of 5000 becomes 800-5799.
      list += "<SegmentURL mediaRange=\"" + std::to_string(file.size()) + "-" +
              std::to_string(file.size() + fragment.size() - 1) + "\"/>";
      file += fragment;
    }
    server.SetContent("/single/stream" + id + ".mp4", file, "video/mp4");
    // The BaseURL is relative, so it resolves against the manifest's own folder to the /single/
    // path registered just above.
    sets += "<AdaptationSet " + std::string(st.set) + "><Representation id=\"" + id + "\" " +
            st.rep + "><BaseURL>stream" + id + ".mp4</BaseURL>" + list +
            "</SegmentList></Representation></AdaptationSet>";
  }
  server.SetContent("/single/manifest.mpd",
                    "<?xml version=\"1.0\"?><MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" "
                    "type=\"static\" mediaPresentationDuration=\"PT48S\" minBufferTime=\"PT2S\" "
                    "profiles=\"urn:mpeg:dash:profile:isoff-on-demand:2011\"><Period>" +
                        sets + "</Period></MPD>",
                    "application/dash+xml");
  SourceEventLog log;
  ASSERT_NO_FATAL_FAILURE(PlayToTheEnd(server.UrlFor("/single/manifest.mpd"), &log));
  EXPECT_FALSE(log.HasErrors()) << log.ErrorSummary();
  EXPECT_EQ(log.Count(Entry::kEos), 1u);
  // The manifest lists 25 ranges for each file, the init segment and 24 fragments. A single
  // request means that the one full answer served them all.
  EXPECT_EQ(server.RequestCount("/single/stream0.mp4"), 1u) << "the video file was read again";
  EXPECT_EQ(server.RequestCount("/single/stream1.mp4"), 1u) << "the audio file was read again";
  server.Stop();
}

// The same 404 through the player: the application hears OnError.
TEST(EngineFaultsThroughThePlayer, MissingSegmentMidStream_ReachesTheApplicationAsOnError) {
  // Set before the player is created. The variable stays set for whatever runs later in this
  // process.
  setenv("ORVEX_HEADLESS", "1", 1);
  HttpServer server(FixturePath("dash"));
  ASSERT_TRUE(server.Start());
  OnBothStreams(server, {HttpServer::Fault::kNotFound});
  // Declared before the player so that it outlives it, since the player keeps reporting to it
  // until it is gone.
  RecordingListener recorder;
  Orvex::Ptr player = Orvex::Create(PlayerType::kDASH);
  ASSERT_TRUE(player);
  player->RegisterListener(&recorder, nullptr);
  ASSERT_TRUE(player->Open(server.UrlFor(kManifest)));
  ASSERT_TRUE(player->PrepareAsync());
  // Waits for either result of the preparation, not just for success, because the missing segment
  // may be met before playback starts.
  ASSERT_TRUE(recorder.WaitUntil([&] { return !recorder.Starting("OnPrepareDone:").empty(); },
                                 seconds(30)));
  if (recorder.Starting("OnPrepareDone:").back().name == "OnPrepareDone:1") {
    ASSERT_TRUE(player->Start());
  }
  EXPECT_TRUE(recorder.WaitUntil([&] { return !recorder.Starting("OnError:").empty(); },
                                 seconds(60)))
      << "no OnError within 60 s";
  // The return values are ignored, as the player has already met an error. It is destroyed before
  // the events are counted.
  player->Stop();
  player->Close();
  player.reset();
  EXPECT_EQ(recorder.CountOf("OnEos"), 0u);
  const std::vector<RecordingListener::Event> errors = recorder.Starting("OnError:");
  ASSERT_FALSE(errors.empty());
  // The recorder writes the error code as a decimal number after the colon, so the comparison is
  // made on text built the same way.
  EXPECT_NE(errors.front().name, "OnError:" + std::to_string(static_cast<int>(ErrorType::kNone)));
  server.Stop();
}

}  // namespace
}  // namespace testing
}  // namespace orvex
