#ifndef TESTS_FAKES_FAKE_COMPONENTS_H_
#define TESTS_FAKES_FAKE_COMPONENTS_H_

// Installs the fake track source and the fake renderer as the components a
// player creates, for the lifetime of this object (the factories do not
// nest: one FakeComponents at a time).
//
//   FakeComponents fakes;
//   fakes.ScriptNextSource([](FakeTrackSource& s) {
//     s.Configure([](FakeTrackSource::Script& sc) { sc.tracks = {...}; });
//     s.Gate().Block("Prepare");
//   });
//   player->Open(uri);                 // the player creates both here
//   auto source = fakes.source();      // the latest created source
//   source->WaitForCall("Prepare");
//
// Every instance the player creates is kept (as a shared_ptr, so it can be
// inspected after the player destroyed it; destroyed() tells). Scripts given
// to ScriptNext*() apply, in order, one to each newly created instance;
// ScriptEvery*() applies to every instance after the next-instance script.
// Calls of all instances are also mirrored into Log() as "source.<name>" and
// "renderer.<name>", to check order across components.
//
// Destroy this after the player: the fakes join their raised threads.

#include <cstddef>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "fakes/call_log.h"
#include "fakes/fake_track_renderer.h"
#include "fakes/fake_track_source.h"
#include "orvexcore/trackrenderer_testing.h"
#include "tracksource/tracksource_testing.h"

namespace orvex {
namespace testing {

class FakeComponents {
 public:
  using SourceScript = std::function<void(FakeTrackSource&)>;
  using RendererScript = std::function<void(FakeTrackRenderer&)>;

  FakeComponents();
  ~FakeComponents();
  FakeComponents(const FakeComponents&) = delete;
  FakeComponents& operator=(const FakeComponents&) = delete;

  void ScriptNextSource(SourceScript script);
  void ScriptNextRenderer(RendererScript script);
  void ScriptEverySource(SourceScript script);
  void ScriptEveryRenderer(RendererScript script);

  // The latest instance created (null before any).
  std::shared_ptr<FakeTrackSource> source() const;
  std::shared_ptr<FakeTrackRenderer> renderer() const;
  // Instance `i` in creation order (null when there is none).
  std::shared_ptr<FakeTrackSource> source(size_t i) const;
  std::shared_ptr<FakeTrackRenderer> renderer(size_t i) const;
  size_t SourceCount() const;
  size_t RendererCount() const;
  // Instances not yet destroyed.
  size_t LiveSources() const;
  size_t LiveRenderers() const;
  bool WaitForSources(size_t count, CallLog::Timeout timeout = CallLog::kDefaultTimeout) const;
  bool WaitForRenderers(size_t count,
                        CallLog::Timeout timeout = CallLog::kDefaultTimeout) const;

  // Calls of every instance, in one order.
  CallLog& Log() { return *log_; }

 private:
  TrackSource::Ptr CreateSource();
  std::unique_ptr<TrackRendererBackend> CreateRenderer();

  std::shared_ptr<CallLog> log_ = std::make_shared<CallLog>();
  // mutex_ protects the scripts and the instance lists; never held while a
  // script runs.
  mutable std::mutex mutex_;
  mutable std::condition_variable created_;
  std::deque<SourceScript> next_sources_;
  std::deque<RendererScript> next_renderers_;
  SourceScript every_source_;
  RendererScript every_renderer_;
  std::vector<std::shared_ptr<FakeTrackSource>> sources_;
  std::vector<std::shared_ptr<FakeTrackRenderer>> renderers_;
  // Last members: uninstalled first, before the state above goes.
  ScopedTrackSourceFactory source_factory_;
  ScopedTrackRendererFactory renderer_factory_;
};

}  // namespace testing
}  // namespace orvex

#endif  // TESTS_FAKES_FAKE_COMPONENTS_H_
