/*
 * Gives a test a running HTTP server, a track source and a recorder already registered for both
 * events and buffers. Tests add a source by server path with AddDash and then drive source_
 * themselves, while Find and ActiveIndex search the track list it returns.
 */
#ifndef TESTS_INTEGRATION_TRACKSOURCE_SOURCE_FIXTURE_H_
#define TESTS_INTEGRATION_TRACKSOURCE_SOURCE_FIXTURE_H_

#include <gtest/gtest.h>

#include <memory>

#include "source_recorder.h"
#include "support/http_server.h"
#include "support/test_env.h"
#include "tracksource/tracksource.h"

namespace orvex {
namespace testing {

// The GStreamer track source against the DASH fixtures served on 127.0.0.1.
class SourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<HttpServer>(FixturePath("dash"));
    ASSERT_TRUE(server_->Start());
    source_ = TrackSource::CreateCompositor();
    ASSERT_TRUE(source_);
    source_->RegisterListener(&recorder_);
    source_->RegisterBufferListener(&recorder_);
  }
  void TearDown() override {
    source_.reset();  // stops and joins everything before the server goes
    server_->Stop();
  }
  bool AddDash(const std::string& path, TrackSource::PropertyMap properties = {}) {
    return source_->AddSource(SourceType::kDash, server_->UrlFor(path), properties, 0);
  }
  // The index counts within one type. The result points into `tracks`, so do not pass a temporary
  // vector.
  static const Track* Find(const std::vector<Track>& tracks, TrackType type, int index) {
    for (const auto& t : tracks)
      if (t.type == type && t.index == index) return &t;
    return nullptr;
  }
  static int ActiveIndex(const std::vector<Track>& tracks, TrackType type) {
    for (const auto& t : tracks)
      if (t.type == type && t.active) return t.index;
    return -1;
  }

  // Declared before source_ and therefore destroyed after it, as the source holds on to this
  // listener.
  SourceRecorder recorder_;
  std::unique_ptr<HttpServer> server_;
  TrackSource::Ptr source_;
};

}  // namespace testing
}  // namespace orvex

#endif  // TESTS_INTEGRATION_TRACKSOURCE_SOURCE_FIXTURE_H_
