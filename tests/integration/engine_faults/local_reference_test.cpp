// A manifest fetched over HTTP names local files in every place a reference
// can stand; the engine refuses each and opens none of them (inotify on the
// planted folder proves it). A local manifest may name local files anywhere.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>

#include "platform/log_capture.h"
#include "support/file_watch.h"
#include "support/http_server.h"
#include "support/source_event_log.h"
#include "support/test_env.h"
#include "tracksource/tracksource.h"

namespace orvex {
namespace testing {
namespace {

using Entry = SourceEventLog::Entry;

// Takes a full path, unlike a fixture-relative reader. A file that cannot be opened gives an empty
// string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The search resumes behind the inserted text, so `to` may contain `from`; the rows rely on this
// when they put a folder in front of a template. `from` must not be empty, because an empty match
// would be found forever. Text without a match comes back unchanged.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// These are search strings and must match the fixture's manifest character for character.
const char kMedia[] = "chunk-stream$RepresentationID$-$Number%05d$.m4s";
const char kInit[] = "init-stream$RepresentationID$.m4s";

// The long fixture's number manifest, made live: segments from 20 s ago on.
std::string Live(std::string text, const std::string& extra) {
  // Written in UTC, as the Z in the format requires. At 12:00:30Z the start becomes 12:00:10Z, so
  // some segments are already available when the source opens the manifest.
  std::time_t start = std::time(nullptr) - 20;
  char when[32];
  std::strftime(when, sizeof(when), "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&start));
  // The update period of half a second makes the engine refresh the manifest soon, which is when a
  // Location reference comes into play.
  text = Replace(text, "type=\"static\"",
                 std::string("type=\"dynamic\" availabilityStartTime=\"") + when +
                     "\" minimumUpdatePeriod=\"PT0.5S\" timeShiftBufferDepth=\"PT10S\"");
  // A total duration would contradict a live presentation, so the attribute is removed.
  text = Replace(text, "mediaPresentationDuration=\"PT48.0S\"", "");
  return Replace(text, "\t<Period", extra + "\n\t<Period");
}

// `make` builds the whole manifest from the fixture's text. The planted path is known only at run
// time, so the rows hold functions and not finished strings.
struct Row {
  const char* name;
  // The manifest, given the fixture's text and the planted folder's path.
  std::function<std::string(const std::string& text, const std::string& planted)> make;
  bool error;             // ends in OnError (else: plays on without the reference)
  const char* log_line;   // with no error: the line that shows the attempt was made
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

// In the first six rows the local reference is needed to fetch media, so refusing it ends in an
// error. The last two are live manifests whose reference is an extra, and playback can go on
// without it.
std::vector<Row> Rows() {
  return {
      {"mpd_base_url",
       [](const std::string& t, const std::string& p) {
         return Replace(t, "\t<Period", "\t<BaseURL>file://" + p + "/</BaseURL>\n\t<Period");
       },
       true, nullptr},
      {"adaptation_set_base_url",
       [](const std::string& t, const std::string& p) {
         // Only the set holding Representation 0 gets the local base; the other one still points
         // to the server.
         return Replace(t, "<Representation id=\"0\"",
                        "<BaseURL>file://" + p + "/</BaseURL><Representation id=\"0\"");
       },
       true, nullptr},
      {"file_localhost_base_url",
       [](const std::string& t, const std::string& p) {
         // With localhost as its host, the URL still means this machine, so it has to be refused
         // like the form with an empty host.
         return Replace(t, "\t<Period",
                        "\t<BaseURL>file://localhost" + p + "/</BaseURL>\n\t<Period");
       },
       true, nullptr},
      {"media_template",
       [](const std::string& t, const std::string& p) {
         return Replace(t, kMedia, "file://" + p + "/" + kMedia);
       },
       true, nullptr},
      {"initialization",
       [](const std::string& t, const std::string& p) {
         return Replace(t, kInit, "file://" + p + "/" + kInit);
       },
       true, nullptr},
      {"segment_index",
       [](const std::string& t, const std::string& p) {
         // Only the template with timescale 12800 matches, so one stream is affected. The named
         // file exists in the planted folder, so an error cannot come from a missing file.
         return Replace(t, "<SegmentTemplate timescale=\"12800\"",
                        "<BaseURL>file://" + p +
                            "/chunk-stream0-00001.m4s</BaseURL><SegmentBase indexRange=\"0-99\"/>"
                            "<SegmentTemplate timescale=\"12800\"");
       },
       true, nullptr},
      {"location",
       [](const std::string& t, const std::string& p) {
         return Live(t, "\t<Location>file://" + p + "/manifest.mpd</Location>");
       },
       false, "manifest refresh [file://"},
      {"utc_timing",
       [](const std::string& t, const std::string& p) {
         return Live(t, "\t<UTCTiming schemeIdUri=\"urn:mpeg:dash:utc:http-iso:2014\" value=\"file://" +
                            p + "/time.txt\"/>");
       },
       false, "UTCTiming file://"},
  };
}

// Plants a real copy of the fixture for each row, so an attempt to open a local file would succeed
// and be noticed. TearDown also runs after a fatal failure in the test body, so the folder is
// removed either way.
class RemoteManifest : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/planted_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    planted_ = tmpl;
    ASSERT_EQ(std::system(("cp " + FixturePath("dash/long") + "/* " + planted_).c_str()), 0);
    // Gives the utc_timing row a readable time file to point at.
    std::ofstream(planted_ + "/time.txt") << "2030-01-01T00:00:00Z";
    ASSERT_TRUE(server_.Start());
  }
  void TearDown() override {
    server_.Stop();
    std::system(("rm -rf " + planted_).c_str());
  }
  std::string planted_;
  HttpServer server_{FixturePath("dash")};
};

TEST_P(RemoteManifest, NamingLocalFilesIsRefusedAndOpensNone) {
  const Row& row = GetParam();
  // The text comes from the fixture folder and not from the planted one, so the test itself does
  // not touch what it watches.
  const std::string text = row.make(ReadFile(FixturePath("dash/long/manifest-number.mpd")), planted_);
  // Served under /long/ so that the references left relative still find their segments next to it.
  server_.SetContent("/long/remote.mpd", text, "application/dash+xml");
  // Both the log capture and the folder watch start before the source exists, so its first attempt
  // is already covered. The watch also starts after the copying in SetUp, which would otherwise
  // count as a touch.
  platform::testing::ScopedLogCapture capture;
  FileWatch watch(planted_);
  ASSERT_TRUE(watch.ok());

  SourceEventLog log;
  TrackSource::Ptr source = TrackSource::CreateCompositor();
  source->RegisterListener(&log);
  source->RegisterBufferListener(&log);
  ASSERT_TRUE(source->AddSource(SourceType::kDash, server_.UrlFor("/long/remote.mpd"), {}, 0));
  std::future<bool> prepared = std::async(std::launch::async, [&] { return source->Prepare(); });
  ASSERT_EQ(prepared.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // Prepare may fail in the rows that expect an error, so its result only decides whether to
  // start.
  if (prepared.get()) source->Start();
  if (row.error) {
    EXPECT_TRUE(log.WaitUntil([&] { return log.HasErrors(); })) << "no error reported";
    std::string named;
    for (const Entry& e : log.Entries())
      if (e.kind == Entry::kErrorMsg && e.text.find("file://") != std::string::npos) named = e.text;
    EXPECT_NE(named, "") << "no report names the refused reference: " << log.ErrorSummary();
  } else {
    // Without proof that the reference was tried, an untouched folder would show nothing about the
    // refusal.
    EXPECT_TRUE(log.WaitUntil([&] { return capture.Contains(row.log_line); }))
        << "the reference was never tried";
    EXPECT_TRUE(capture.Contains("refused")) << "tried without a refusal";
  }
  source.reset();  // joins everything
  // Read only after the source is gone, so no late open can escape the check.
  EXPECT_EQ(watch.Touched(), "") << "a remote manifest made the engine open local files";
}

INSTANTIATE_TEST_SUITE_P(Kinds, RemoteManifest, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           return std::string(info.param.name);
                         });

// One rule for local manifests: every kind of reference may name a local
// file anywhere, relative ("../") or absolute (file://), as other players
// allow; the application chose to open a local document.
TEST(LocalManifest, NamesLocalFilesOutsideItsFolderThroughEveryKindOfReference) {
  char tmpl[] = "/tmp/local_manifest_XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string root = tmpl;
  // The segments lie beside the manifests folder and not in it, so playback can succeed only
  // through the references under test.
  ASSERT_EQ(std::system(("mkdir -p " + root + "/manifests " + root + "/outside && cp " +
                         FixturePath("dash/long") + "/*.m4s " + root + "/outside/")
                            .c_str()),
            0);
  const std::string text = ReadFile(FixturePath("dash/long/manifest-number.mpd"));
  // The forms are a relative base, an absolute base, relative templates and absolute templates.
  // The last two change both the media and the init name, since both kinds of file lie outside.
  const std::string forms[] = {
      Replace(text, "\t<Period", "\t<BaseURL>../outside/</BaseURL>\n\t<Period"),
      Replace(text, "\t<Period", "\t<BaseURL>file://" + root + "/outside/</BaseURL>\n\t<Period"),
      Replace(Replace(text, kMedia, std::string("../outside/") + kMedia), kInit,
              std::string("../outside/") + kInit),
      Replace(Replace(text, kMedia, "file://" + root + "/outside/" + kMedia), kInit,
              "file://" + root + "/outside/" + kInit),
  };
  for (size_t i = 0; i < sizeof(forms) / sizeof(forms[0]); ++i) {
    // Adds the index of the form to each failure message inside the loop.
    SCOPED_TRACE(i);
    const std::string path = root + "/manifests/m" + std::to_string(i) + ".mpd";
    // The temporary closes the file at the end of the statement, before the source opens it.
    std::ofstream(path) << forms[i];
    SourceEventLog log;
    TrackSource::Ptr source = TrackSource::CreateCompositor();
    source->RegisterListener(&log);
    source->RegisterBufferListener(&log);
    ASSERT_TRUE(source->AddSource(SourceType::kDash, path, {}, 0));
    ASSERT_TRUE(source->Prepare()) << log.ErrorSummary();
    ASSERT_TRUE(source->Start());
    // More than 50 video samples show that the init segment and media were read, so the wait need
    // not last to the end. The source goes before its log at the end of each pass, being declared
    // after it.
    EXPECT_TRUE(log.WaitUntil([&] { return log.Samples(kTrackTypeVideo) > 50 || log.HasErrors(); }));
    EXPECT_FALSE(log.HasErrors()) << log.ErrorSummary();
  }
  std::system(("rm -rf " + root).c_str());
}

}  // namespace
}  // namespace testing
}  // namespace orvex
