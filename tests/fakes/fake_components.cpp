/*
 * Builds a scripted fake each time one of the two installed factories is asked for a source or a
 * renderer. The new fake is tied to the shared log, takes the front one-shot script and then the
 * standing one, and is listed before its owning wrapper is returned. Tests look instances up or
 * wait for them through the lists, which share mutex_ with the scripts. Scripts must be queued
 * before the player creates the instance they are meant for.
 */
#include "fakes/fake_components.h"

namespace orvex {
namespace testing {

// Both lambdas capture this, so the object must stay at one address while the factories are
// installed.
FakeComponents::FakeComponents()
    : source_factory_([this] { return CreateSource(); }),
      renderer_factory_([this] { return CreateRenderer(); }) {}

FakeComponents::~FakeComponents() = default;

void FakeComponents::ScriptNextSource(SourceScript script) {
  std::lock_guard<std::mutex> lock(mutex_);
  next_sources_.push_back(std::move(script));
}
void FakeComponents::ScriptNextRenderer(RendererScript script) {
  std::lock_guard<std::mutex> lock(mutex_);
  next_renderers_.push_back(std::move(script));
}
void FakeComponents::ScriptEverySource(SourceScript script) {
  std::lock_guard<std::mutex> lock(mutex_);
  every_source_ = std::move(script);
}
void FakeComponents::ScriptEveryRenderer(RendererScript script) {
  std::lock_guard<std::mutex> lock(mutex_);
  every_renderer_ = std::move(script);
}

TrackSource::Ptr FakeComponents::CreateSource() {
  auto fake = std::make_shared<FakeTrackSource>();
  fake->MirrorTo(log_);
  SourceScript next, every;
  {
    // Scripts are taken out under the lock but run after it is released, so a script can call this
    // object without deadlocking.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!next_sources_.empty()) {
      next = std::move(next_sources_.front());
      next_sources_.pop_front();
    }
    every = every_source_;
  }
  // Scripts run before the player sees the instance.
  if (next) next(*fake);
  // The standing script runs second, so it wins where both set the same value.
  if (every) every(*fake);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    sources_.push_back(fake);
  }
  created_.notify_all();
  return FakeTrackSource::MakeOwned(fake);
}

std::unique_ptr<TrackRendererBackend> FakeComponents::CreateRenderer() {
  auto fake = std::make_shared<FakeTrackRenderer>();
  fake->MirrorTo(log_);
  RendererScript next, every;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!next_renderers_.empty()) {
      next = std::move(next_renderers_.front());
      next_renderers_.pop_front();
    }
    every = every_renderer_;
  }
  if (next) next(*fake);
  if (every) every(*fake);
  {
    // Listing comes after the scripts, so a test woken by WaitForRenderers finds the instance
    // fully configured.
    std::lock_guard<std::mutex> lock(mutex_);
    renderers_.push_back(fake);
  }
  created_.notify_all();
  return FakeTrackRenderer::MakeBackend(fake);
}

std::shared_ptr<FakeTrackSource> FakeComponents::source() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sources_.empty() ? nullptr : sources_.back();
}
std::shared_ptr<FakeTrackRenderer> FakeComponents::renderer() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return renderers_.empty() ? nullptr : renderers_.back();
}
std::shared_ptr<FakeTrackSource> FakeComponents::source(size_t i) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return i < sources_.size() ? sources_[i] : nullptr;
}
std::shared_ptr<FakeTrackRenderer> FakeComponents::renderer(size_t i) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return i < renderers_.size() ? renderers_[i] : nullptr;
}
size_t FakeComponents::SourceCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sources_.size();
}
size_t FakeComponents::RendererCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return renderers_.size();
}
size_t FakeComponents::LiveSources() const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t n = 0;
  for (const auto& s : sources_) n += s->destroyed() ? 0 : 1;
  return n;
}
// Each destroyed() call takes the fake's own mutex while this one is held, so the lock order is
// this object first, then the fake.
size_t FakeComponents::LiveRenderers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t n = 0;
  for (const auto& r : renderers_) n += r->destroyed() ? 0 : 1;
  return n;
}
// The list never shrinks, so destroyed instances still count towards the total.
bool FakeComponents::WaitForSources(size_t count, CallLog::Timeout timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return created_.wait_for(lock, timeout, [&] { return sources_.size() >= count; });
}
bool FakeComponents::WaitForRenderers(size_t count, CallLog::Timeout timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return created_.wait_for(lock, timeout, [&] { return renderers_.size() >= count; });
}

}  // namespace testing
}  // namespace orvex
