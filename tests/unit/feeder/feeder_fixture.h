#ifndef TESTS_UNIT_FEEDER_FEEDER_FIXTURE_H_
#define TESTS_UNIT_FEEDER_FEEDER_FIXTURE_H_

#include <gmock/gmock.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include "dashorvex/feeder.h"
#include "fakes/fake_track_renderer.h"
#include "orvexcore/trackrenderer_adapter.h"

namespace feeder_test {

using orvex::DecoderInputBuffer;
using orvex::DFeeder;
using orvex::kTrackTypeAudio;
using orvex::kTrackTypeMax;
using orvex::kTrackTypeSubtitle;
using orvex::kTrackTypeVideo;
using orvex::TrackRendererAdapter;
using orvex::TrackType;
using FakeRenderer = orvex::testing::FakeTrackRenderer;

// Long enough that a blocked call would have returned on any machine.
constexpr auto kStillBlocked = std::chrono::milliseconds(100);
constexpr auto kGenerous = std::chrono::seconds(10);

// A sample of `type` whose media is a fresh GstBuffer stamped with `pts_ms`.
inline DecoderInputBuffer::Ptr Media(TrackType type, uint64_t pts_ms) {
  GstBuffer* buffer = gst_buffer_new();
  GST_BUFFER_PTS(buffer) = pts_ms * GST_MSECOND;
  return DecoderInputBuffer::Create(type, buffer);
}

inline int RefCount(GstBuffer* buffer) { return GST_MINI_OBJECT_REFCOUNT_VALUE(buffer); }

template <typename T>
bool IsReady(std::future<T>& future, std::chrono::milliseconds within) {
  return future.wait_for(within) == std::future_status::ready;
}

// Members are destroyed feeder first, so workers never outlive the renderer.
class FeederTest : public ::testing::Test {
 protected:
  FeederTest() { gst_init(nullptr, nullptr); }

  void RefuseAll() {
    fake_->Configure([](FakeRenderer::Script& s) {
      s.submit_policy = [](const DecoderInputBuffer&) { return false; };
    });
  }
  void AcceptAll() {
    fake_->Configure([](FakeRenderer::Script& s) { s.submit_policy = nullptr; });
  }

  std::shared_ptr<FakeRenderer> fake_ = std::make_shared<FakeRenderer>();
  TrackRendererAdapter::Ptr renderer_ = FakeRenderer::MakeAdapter(fake_);
  DFeeder feeder_;
};

}  // namespace feeder_test

#endif  // TESTS_UNIT_FEEDER_FEEDER_FIXTURE_H_
