#ifndef DASHORVEX_LISTENER_CONTEXT_H_
#define DASHORVEX_LISTENER_CONTEXT_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "dashorvex/dmsg.h"
#include "dashorvex/feeder.h"
#include "dashorvex/latency_control.h"
#include "dashorvex/message_loop.h"
#include "dashorvex/seek_to_live.h"
#include "dashorvex/state/dstate_manager.h"
#include "dashorvex/stream_state.h"
#include "dashorvex/task_set.h"
#include "dashorvex/track_state.h"
#include "orvex/eventlistener.h"
#include "orvexcore/trackrenderer_adapter.h"
#include "tracksource/tracksource.h"

namespace orvex {

// The application's listener and its user data: registered once, before the
// first stream, and read by every thread that reports to the application.
class DApplication {
 public:
  // False when a listener is registered already (one for the player's life:
  // queued messages are bound to it).
  bool Register(EventListener* listener, EventListener::UserData data) {
    if (listener_ != nullptr) return false;
    listener_ = listener;
    userdata_ = data;
    return true;
  }
  EventListener* listener() const { return listener_; }
  EventListener::UserData userdata() const { return userdata_; }

 private:
  EventListener* listener_ = nullptr;  // not owned
  EventListener::UserData userdata_ = nullptr;
};

// What the component and state listeners of a player reach: the
// application (its listener and the message queue to it), the components,
// the current stream, the tasks, and the few pieces of the player's own work
// a report starts. The player owns every part and outlives the context; the
// stream, its low latency and the components are read when used, since Open
// and Close replace them (while no report can arrive).
class DListenerContext {
 public:
  using TaskId = DTaskSet::TaskId;

  struct Parts {
    const DApplication& app;
    DMessageLoop& messages;
    DStateManager& state_manager;
    DTaskSet& tasks;
    DTrackState& track_state;
    const std::unique_ptr<DStream>& stream;
    const std::unique_ptr<DLatencyControl>& latency;
    DSeekToLive& seek_to_live;
    const TrackSource::Ptr& tracksource;
    const TrackRendererAdapter::Ptr& trackrenderer;
    const std::unique_ptr<DFeeder>& feeder;
    const std::atomic<bool>& prebuffer_mode;
    // 0 before the player's first playing, 1 once played, 2 once the
    // buffering follow-up has been started.
    std::atomic<int>& resume_reconfig_state;
  };
  // The player's own work, run where a report asks for it.
  struct Work {
    std::function<bool(TaskId, const char*, std::function<void()>)> start_task;
    std::function<void(int)> buffering;  // once the application heard of a report
    std::function<void()> resource_conflict;
    std::function<void()> resume_buffering_config;
    std::function<bool(uint64_t)> seek_to_live;
    std::function<std::vector<TrackType>()> track_types;
  };

  DListenerContext(Parts parts, Work work) : p_(parts), work_(std::move(work)) {}
  DListenerContext(const DListenerContext&) = delete;
  DListenerContext& operator=(const DListenerContext&) = delete;

  // ---- The application ----
  EventListener* listener() const { return p_.app.listener(); }
  EventListener::UserData userdata() const { return p_.app.userdata(); }
  void Post(std::unique_ptr<dmsg::Base> msg) const { p_.messages.Post(std::move(msg)); }

  // ---- The components: null outside an open stream ----
  TrackSource* source() const { return p_.tracksource.get(); }
  TrackRendererAdapter* renderer() const { return p_.trackrenderer.get(); }
  DFeeder* feeder() const { return p_.feeder.get(); }

  // ---- The stream and the player's state ----
  DStream& stream() const { return *p_.stream; }
  DLatencyControl& latency() const { return *p_.latency; }
  DSeekToLive& seek_to_live() const { return p_.seek_to_live; }
  DStateManager& state_manager() const { return p_.state_manager; }
  const DTrackState& track_state() const { return p_.track_state; }
  bool prebuffer_mode() const { return p_.prebuffer_mode; }
  // True for the first playing of the player's life.
  bool MarkFirstPlaying() const {
    int never = 0;
    return p_.resume_reconfig_state.compare_exchange_strong(never, 1);
  }
  // True once, for the first buffering start after the first playing.
  bool TakeBufferingFollowUp() const {
    int played = 1;
    return p_.resume_reconfig_state.compare_exchange_strong(played, 2);
  }

  // ---- The tasks and the player's work ----
  bool TaskRunning(TaskId id) const { return p_.tasks.IsRunning(id); }
  const Work& work() const { return work_; }

 private:
  const Parts p_;
  const Work work_;
};

}  // namespace orvex

#endif  // DASHORVEX_LISTENER_CONTEXT_H_
