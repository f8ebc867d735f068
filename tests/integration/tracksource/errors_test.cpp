/*
 * Checks what a track source reports when its manifest or segments are missing, malformed or
 * stalled, and when it is used without a usable source. Faults are set on the fixture's HTTP
 * server before Prepare, since fetching starts there. A failure then shows up both in the return
 * values and in the errors a recorder collects, whose order the tests rely on.
 */
#include <algorithm>
#include <future>

#include "platform/log_capture.h"
#include "source_fixture.h"

namespace orvex {
namespace testing {
namespace {

using SourceErrors = SourceTest;

// Checks the shape of the network error text: the tests expect exactly 5 backquotes, whether a
// manifest or a segment failed.
size_t CountBackquotes(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '`'));
}

// Prepare fails, the listener hears the expected code, and nothing hangs.
TEST_F(SourceErrors, BrokenManifests_FailPrepareWithTheExpectedReport) {
  struct Case {
    const char* name;
    const char* path;
    HttpServer::Fault fault;
    ErrorType code;
    bool network_text;
    const char* transport;  // expected in the text's transport part
  } cases[] = {
      {"404", "/multi/manifest.mpd", HttpServer::Fault::kNotFound, ErrorType::kNetworkError,
       true, "HTTP 404"},
      {"closed", "/multi/manifest.mpd", HttpServer::Fault::kCloseWithoutAnswer,
       ErrorType::kNetworkError, true, ""},
      {"malformed", "/malformed/manifest.mpd", HttpServer::Fault::kNone,
       ErrorType::kNotSupportedFile, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first two cases share one path, and the malformed one needs the server to answer
    // normally, so no fault may carry over.
    server_->ClearFaults();
    if (c.fault != HttpServer::Fault::kNone) server_->SetFault(c.path, {c.fault});
    SourceRecorder recorder;
    // Each case replaces the fixture's source and listens with its own recorder, so errors of an
    // earlier case cannot satisfy this one.
    source_ = TrackSource::CreateCompositor();
    source_->RegisterListener(&recorder);
    source_->RegisterBufferListener(&recorder);
    ASSERT_TRUE(source_->AddSource(SourceType::kDash, server_->UrlFor(c.path), {}, 0));
    EXPECT_FALSE(source_->Prepare());
    std::vector<SourceRecorder::Error> errors = recorder.Errors();
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back().code, c.code);
    EXPECT_FALSE(errors.back().with_text) << "OnError comes last";
    // Network failures are reported twice, first with a text and last as a plain code. A malformed
    // manifest was fetched without trouble, so no text report is expected for it.
    auto with_text = std::find_if(errors.begin(), errors.end(),
                                  [](const SourceRecorder::Error& e) { return e.with_text; });
    EXPECT_EQ(with_text != errors.end(), c.network_text);
    if (with_text != errors.end()) {
      EXPECT_EQ(with_text->code, ErrorType::kNetworkError);
      EXPECT_EQ(CountBackquotes(with_text->text), 5u) << with_text->text;
      EXPECT_NE(with_text->text.find(c.transport), std::string::npos) << with_text->text;
      EXPECT_NE(with_text->text.find(c.path), std::string::npos) << "request names the URL";
    }
    EXPECT_TRUE(source_->GetTrackInfo().empty());
    // The source was given a pointer to this iteration's recorder, so it is destroyed before the
    // recorder goes out of scope.
    source_.reset();
  }
}

TEST_F(SourceErrors, MissingSegment_IsReportedAsANetworkError) {
  // Both video representations: the demuxer may have switched up already.
  server_->SetFault("/multi/chunk-stream0-00002.m4s", {HttpServer::Fault::kNotFound});
  server_->SetFault("/multi/chunk-stream1-00002.m4s", {HttpServer::Fault::kNotFound});
  ASSERT_TRUE(AddDash("/multi/manifest.mpd"));
  // The demuxer fetches ahead while preparing: the failure may end Prepare
  // or come after Start.
  if (source_->Prepare()) {
    ASSERT_TRUE(source_->Start());
  }
  // Covers both paths: errors already recorded by a failed Prepare satisfy the wait at once.
  ASSERT_TRUE(recorder_.WaitUntil([&] { return !recorder_.Errors().empty(); }));
  std::vector<SourceRecorder::Error> errors = recorder_.Errors();
  EXPECT_EQ(errors.back().code, ErrorType::kNetworkError);
  ASSERT_TRUE(errors.front().with_text);
  EXPECT_EQ(CountBackquotes(errors.front().text), 5u);
  // With segment 2 missing, only the first 2 s segment can deliver video, so no timestamp may
  // reach 2000 ms.
  for (const auto& s : recorder_.SamplesOf(kTrackTypeVideo)) EXPECT_LT(s.pts_ms, 2000u);
}

TEST_F(SourceErrors, Stop_InterruptsAPrepareWaitingForTheServer) {
  server_->SetFault("/multi/manifest.mpd", {HttpServer::Fault::kDelay, std::chrono::minutes(5)});
  ASSERT_TRUE(AddDash("/multi/manifest.mpd"));
  auto prepared = std::async(std::launch::async, [this] { return source_->Prepare(); });
  // Stop must hit a Prepare that is already waiting for its answer, so the test first waits until
  // the server has seen the request.
  ASSERT_TRUE(server_->WaitForRequests("/multi/manifest.mpd", 1, std::chrono::seconds(20)));
  source_->Stop();
  // 20 s is far below the 5 minute delay, so a finished Prepare means that Stop interrupted it and
  // not that the answer arrived.
  ASSERT_EQ(prepared.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_FALSE(prepared.get());
}

TEST_F(SourceErrors, UnusableSources_AreRefusedWithoutPretending) {
  EXPECT_FALSE(source_->AddSource(SourceType::kDash, "", {}, 0));
  EXPECT_FALSE(source_->Prepare()) << "no source yet";
  EXPECT_FALSE(source_->Start());
  EXPECT_FALSE(source_->Seek(1000, 1.0));
  EXPECT_FALSE(source_->SelectTrack(kTrackTypeAudio, 0, 0));
  int64_t duration = 0;
  EXPECT_FALSE(source_->GetDuration(&duration));
  EXPECT_FALSE(source_->IsValidSeekPosition(0));

  // AddSource accepts a path that does not exist. The failure only appears in Prepare, as an
  // invalid URI and not as a network error.
  ASSERT_TRUE(source_->AddSource(SourceType::kDash, "/no/such/manifest.mpd", {}, 0));
  EXPECT_FALSE(source_->Prepare());
  ASSERT_FALSE(recorder_.Errors().empty());
  EXPECT_EQ(recorder_.Errors().back().code, ErrorType::kInvalidUri);

  struct RateCase {
    double rate;
    ErrorType expected;
  } rates[] = {{1.0, ErrorType::kNone},   {-4.0, ErrorType::kNone},
               {16.0, ErrorType::kNone},  {0.0, ErrorType::kInvalidParameter},
               {1e9, ErrorType::kInvalidParameter}};
  // The rates go one after another to the same source, whose Prepare has just failed: negative and
  // fast rates are still accepted, while zero and 1e9 are refused.
  for (const auto& r : rates) EXPECT_EQ(source_->SetPlaybackRate(r.rate), r.expected) << r.rate;
  EXPECT_EQ(source_->GetTrickPlayMode(), 2);
  EXPECT_FALSE(source_->SetMaxBandwidth(-1));
}

}  // namespace
}  // namespace testing
}  // namespace orvex
