/*
 * Checks the fakes that stand in for the track renderer and the track source, so that tests built
 * on them can rely on their behaviour. While a factory is installed, the normal Create calls hand
 * out objects backed by a fake. The test keeps its own shared pointer to that fake, scripts its
 * answers and reads back the calls it recorded, even after the owning object is destroyed.
 * Scripts, gates and hooks have to be set before the call they are meant to affect. Events travel
 * the other way, from the fake to the registered listener on another thread.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "fakes/fake_components.h"

namespace orvex {
namespace testing {
namespace {

using namespace std::chrono_literals;

TEST(FakeComponents, SeamsHandOutScriptedFakesAndTrackTheirDestruction) {
  {
    FakeComponents fakes;
    // A next-instance script has to be in place before Create, and it is used up by the first
    // instance made after it.
    fakes.ScriptNextRenderer([](FakeTrackRenderer& r) {
      r.Configure([](FakeTrackRenderer::Script& s) { s.rate_change_capable = false; });
    });
    fakes.ScriptNextSource([](FakeTrackSource& s) {
      s.Configure([](FakeTrackSource::Script& sc) { sc.prepare_result = false; });
    });

    TrackRendererAdapter::Ptr renderer = TrackRendererAdapter::Create();
    TrackSource::Ptr source = TrackSource::CreateCompositor();
    ASSERT_TRUE(renderer && source);
    ASSERT_EQ(fakes.RendererCount(), 1u);
    ASSERT_EQ(fakes.SourceCount(), 1u);
    EXPECT_FALSE(renderer->rate_change_capable);
    EXPECT_FALSE(source->Prepare());
    EXPECT_TRUE(renderer->Seek(1500, 2.0));  // two-argument form: mute off
    // Arguments are logged as comma-separated text: position 1500, rate 2.0 written as 2, and mute
    // off as 0.
    EXPECT_EQ(fakes.renderer()->Log().LastArgs("Seek"), "1500,2,0");

    // A second instance gets no next-instance script.
    TrackSource::Ptr second = TrackSource::CreateCompositor();
    EXPECT_TRUE(second->Prepare());

    source.reset();
    renderer.reset();
    EXPECT_TRUE(fakes.source(0)->destroyed());
    EXPECT_TRUE(fakes.renderer()->destroyed());
    // Two sources were made and one was reset, so one is left; the only renderer is gone.
    EXPECT_EQ(fakes.LiveSources(), 1u);
    EXPECT_EQ(fakes.LiveRenderers(), 0u);
    // Both fakes write to one shared log, which gives the order across them. The second source is
    // still alive here, so only one source.Destroy appears.
    EXPECT_EQ(fakes.Log().Names(),
              (std::vector<std::string>{"source.Prepare", "renderer.Seek", "source.Prepare",
                                        "source.Destroy", "renderer.Destroy"}));
  }
}

TEST(FakeComponents, ScopeEndUninstallsBothFactories) {
  // The counters live outside the block because they are read after the factories that update them
  // have gone.
  size_t made_renderers = 0;
  size_t made_sources = 0;
  {
    ScopedTrackRendererFactory renderers([&] {
      ++made_renderers;
      return FakeTrackRenderer::MakeBackend(std::make_shared<FakeTrackRenderer>());
    });
    ScopedTrackSourceFactory sources([&] {
      ++made_sources;
      return FakeTrackSource::MakeOwned(std::make_shared<FakeTrackSource>());
    });
    EXPECT_TRUE(TrackRendererAdapter::Create());
    EXPECT_TRUE(TrackSource::CreateCompositor());
  }
  // Create still yields an object after the scope, but the counters below stay at 1, so it did not
  // come from the factories above.
  EXPECT_TRUE(TrackRendererAdapter::Create());
  EXPECT_TRUE(TrackSource::CreateCompositor());
  EXPECT_EQ(made_renderers, 1u);
  EXPECT_EQ(made_sources, 1u);
}

// The pattern the player's Stop relies on: a blocked prepare is cut short.
TEST(FakeTrackSource, BlockedPrepareEndsOnReleaseOrStop) {
  struct Case {
    const char* name;
    bool stop;
    bool expected;
  };
  for (const Case& c : {Case{"release", false, true}, Case{"stop", true, false}}) {
    auto fake = std::make_shared<FakeTrackSource>();
    TrackSource::Ptr source = FakeTrackSource::MakeOwned(fake);
    // The gate must be closed before the thread starts, or Prepare could run straight through.
    fake->Gate().Block("Prepare");
    auto prepared = std::async(std::launch::async, [&] { return source->Prepare(); });
    // Waiting until one caller is held in the gate makes sure that the release or stop below meets
    // a blocked Prepare and not one that has yet to begin.
    ASSERT_TRUE(fake->Gate().WaitForWaiting(1, 10s)) << c.name;
    // The call is recorded before it blocks, so a test can see a Prepare that has not returned.
    EXPECT_TRUE(fake->WaitForCall("Prepare", 1s));
    EXPECT_EQ(prepared.wait_for(20ms), std::future_status::timeout) << c.name;
    if (c.stop) {
      source->StopSource();
    } else {
      fake->Gate().Release("Prepare");
    }
    ASSERT_EQ(prepared.wait_for(10s), std::future_status::ready) << c.name;
    EXPECT_EQ(prepared.get(), c.expected) << c.name;
  }
}

// Fixtures that hand one fake to every open rely on this.
TEST(FakeTrackSource, OneFakeBehindSeveralOwnersIsDestroyedWithTheLast) {
  auto fake = std::make_shared<FakeTrackSource>();
  TrackSource::EventListener listener;
  TrackSource::Ptr first = FakeTrackSource::MakeOwned(fake);
  TrackSource::Ptr second = FakeTrackSource::MakeOwned(fake);
  second->RegisterListener(&listener);
  first.reset();
  EXPECT_FALSE(fake->destroyed());
  EXPECT_EQ(fake->listener(), &listener);
  second.reset();
  EXPECT_TRUE(fake->WaitForDestroyed(1s));
  EXPECT_EQ(fake->listener(), nullptr);
  TrackSource::Ptr third = FakeTrackSource::MakeOwned(fake);
  EXPECT_FALSE(fake->destroyed());
  // Each owner that goes logs its own Destroy, so first and second make 2. destroyed() instead
  // tells whether an owner is left, and it turned false again with the third.
  EXPECT_EQ(fake->CountOf("Destroy"), 2u);
}

// Keeps the id of the thread that delivered OnEos. A promise can be set only once, so one instance
// can take a single event; a second would throw.
struct EosCounter : TrackSource::EventListener {
  std::promise<std::thread::id> raised_on;
  void OnEos() override { raised_on.set_value(std::this_thread::get_id()); }
};

TEST(FakeTrackSource, RaisesListenerEventsOnAnotherThreadAndHooksAnswerCalls) {
  auto fake = std::make_shared<FakeTrackSource>();
  TrackSource::Ptr source = FakeTrackSource::MakeOwned(fake);
  // With no listener registered there is nobody to call, and Raise says so by returning false.
  EXPECT_FALSE(fake->Raise([](TrackSource::EventListener& l) { l.OnEos(); }));

  EosCounter listener;
  source->RegisterListener(&listener);
  // A hook answering Seek with an event, as a real source reports seek done.
  fake->OnCall("Seek", [&] { fake->Raise([](TrackSource::EventListener& l) { l.OnEos(); }); });
  auto raised_on = listener.raised_on.get_future();
  EXPECT_TRUE(source->Seek(5000, 1.0));
  ASSERT_EQ(raised_on.wait_for(10s), std::future_status::ready);
  // The hook runs inside Seek, yet the event must arrive on a different thread from the one that
  // called Seek.
  EXPECT_NE(raised_on.get(), std::this_thread::get_id());
  EXPECT_EQ(fake->Log().LastArgs("Seek"), "5000,1");

  source.reset();
  EXPECT_EQ(fake->listener(), nullptr);  // nothing reaches a destroyed player
}

TEST(FakeTrackRenderer, RecordsAttributesAndAppliesTheSubmitPolicy) {
  GstBuffer* media = gst_buffer_new();
  GST_BUFFER_PTS(media) = 40 * GST_MSECOND;
  auto fake = std::make_shared<FakeTrackRenderer>();
  // The policy refuses audio and takes the rest, the answer under 12 is what GetAttribute returns
  // for kDisplayRotationSupport, and results overrides a method's return value by its name.
  fake->Configure([](FakeTrackRenderer::Script& s) {
    s.submit_policy = [](const DecoderInputBuffer& b) { return b.GetType() != kTrackTypeAudio; };
    s.attribute_answers[12] = boost::any(1u);
    s.results["Prepare"] = false;
  });
  TrackRendererAdapter::Ptr renderer = FakeTrackRenderer::MakeAdapter(fake);

  renderer->SetAttribute(TrackRendererAdapter::Attribute::kStartTime, uint64_t{5000});
  renderer->SetAttribute(TrackRendererAdapter::Attribute::kPrepareMarker, 1u);
  boost::any rotation;
  renderer->GetAttribute(TrackRendererAdapter::Attribute::kDisplayRotationSupport, &rotation);
  EXPECT_EQ(boost::any_cast<unsigned>(rotation), 1u);
  EXPECT_FALSE(renderer->Prepare());
  // Only attributes that were set are listed, in call order, as number and value text; the
  // GetAttribute call leaves no entry.
  EXPECT_EQ(fake->Attributes(),
            (std::vector<std::pair<int, std::string>>{{25, "5000"}, {32, "1"}}));

  EXPECT_TRUE(renderer->SubmitPacket2(DecoderInputBuffer::Create(kTrackTypeVideo, media),
                                      nullptr));
  EXPECT_FALSE(renderer->SubmitPacket2(DecoderInputBuffer::CreateEos(kTrackTypeAudio), nullptr));
  EXPECT_TRUE(renderer->SubmitPacket2(DecoderInputBuffer::CreateEos(kTrackTypeVideo), nullptr));
  EXPECT_TRUE(fake->WaitForSubmitted(kTrackTypeVideo, 1, 1s));
  // The PTS of 40 * GST_MSECOND is reported in milliseconds, as 40. End-of-stream buffers are
  // counted apart, so the video one adds no PTS, and the refused audio one shows up only in
  // RefusedCount.
  EXPECT_EQ(fake->SubmittedPts(kTrackTypeVideo), std::vector<uint64_t>{40});
  EXPECT_EQ(fake->SubmittedEos(kTrackTypeVideo), 1u);
  EXPECT_EQ(fake->SubmittedCount(kTrackTypeAudio), 0u);
  EXPECT_EQ(fake->RefusedCount(), 1u);
}

}  // namespace
}  // namespace testing
}  // namespace orvex
