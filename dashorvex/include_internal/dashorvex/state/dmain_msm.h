/*
 * Decides which playback event is accepted in which state and publishes the result through
 * atomics. An event is offered to two regions, one for what the player is doing and one for
 * stopped or not. Most guards run the event's operation; once a guard passes, the source state's
 * exit notes its name, the action updates flags or calls the listener, and the target's entry
 * publishes the new value and logs the step. Source changes and opening the next source are sub
 * machines nested in region one, which publish into the same atomic.
 */
#ifndef DASHORVEX_STATE_DMAIN_MSM_H_
#define DASHORVEX_STATE_DMAIN_MSM_H_

// Front end of the playback state machine (diagram in dstate_manager.h).
// Boost.MSM types: include only from the translation unit that instantiates
// the machine, so the rest of the player compiles without MSM.

#include <atomic>
#include <boost/mpl/vector/vector40.hpp>
#include <boost/msm/back/state_machine.hpp>
#include <boost/msm/front/functor_row.hpp>
#include <boost/msm/front/state_machine_def.hpp>
#include <exception>
#include <functional>

#include "dashorvex/state/dbase_state.h"
#include "dashorvex/state/dsub_msm_changingsource.h"
#include "dashorvex/state/sub_msm_open_next.h"

namespace orvex {

namespace dstate {

// Actions. They run after the guard and before the target is entered, so a
// listener called from here still sees the source state.
struct Activate {
  template <class Event, class Fsm, class Source, class Target>
  void operator()(const Event&, Fsm& fsm, Source&, Target&) const {
    // Reached only once the Open operation has returned true. The flags come first, so on_active_
    // finds activated_ true and playing_ false while the published value is still 1 (None).
    fsm.activated_ = true;
    fsm.playing_ = false;
    if (fsm.on_active_) fsm.on_active_();
  }
};
// Runs on Close from SourceReady (row 5) and from Inactive (row 29). Stop leaves activated_ as it
// is, so after a Stop it is the Close that clears it.
struct Deactivate {
  template <class Event, class Fsm, class Source, class Target>
  void operator()(const Event&, Fsm& fsm, Source&, Target&) const {
    fsm.activated_ = false;
    fsm.playing_ = false;
  }
};
// Does nothing: reaching SourceReady calls no listener. OnPrepareDone does so one step later, when
// the renderer is prepared too.
struct SourcePrepared {
  template <class Event, class Fsm, class Source, class Target>
  void operator()(const Event&, Fsm&, Source&, Target&) const {}
};
struct OnPrepareDone {
  template <class Event, class Fsm, class Source, class Target>
  void operator()(const Event&, Fsm& fsm, Source&, Target&) const {
    // The published value is still 3 (SourceReady) during this call; 4 (Ready) appears when the
    // target is entered afterwards.
    if (fsm.on_prepare_done_) fsm.on_prepare_done_();
  }
};
struct SendPlayingEvent {
  template <class Event, class Fsm, class Source, class Target>
  void operator()(const Event&, Fsm& fsm, Source&, Target&) const {
    // Set before the listener call, so on the way from Ready the callback sees playing_ true
    // together with the old value 4. Row 13 also comes here for a Resume in Playing, so the
    // callback can repeat without a pause in between.
    fsm.playing_ = true;
    if (fsm.on_playing_) fsm.on_playing_();
  }
};
// Runs on Pause and StopSource and leaves seeking_ alone, so a seek still in progress keeps
// blocking a new one after the pause. Restore from Playing (row 15) has no action and enters
// Paused with playing_ unchanged.
struct PlayingStopped {
  template <class Event, class Fsm, class Source, class Target>
  void operator()(const Event&, Fsm& fsm, Source&, Target&) const {
    fsm.playing_ = false;
  }
};
// Runs after the seek operation has returned true. From then on CheckSeekOp refuses further seeks
// without running their operation, until StopCompleted or the player clears seeking_.
struct SetSeekFlag {
  template <class Event, class Fsm, class Source, class Target>
  void operator()(const Event&, Fsm& fsm, Source&, Target&) const {
    fsm.seeking_ = true;
  }
};
// Clears seeking_ too: the manager's Reset leaves the flags alone, so a leftover true would make
// CheckSeekOp refuse seeks after the next open.
struct StopCompleted {
  template <class Event, class Fsm, class Source, class Target>
  void operator()(const Event&, Fsm& fsm, Source&, Target&) const {
    fsm.playing_ = false;
    fsm.seeking_ = false;
  }
};
// Row 20 uses this without a guard because the PrepareSource operation has already run as the sub
// machine's guard on the way to PseudoExit; CheckOp there would run it a second time.
struct OnChangeSourceDone {
  template <class Event, class Fsm, class Source, class Target>
  void operator()(const Event&, Fsm& fsm, Source&, Target&) const {
    if (fsm.on_change_source_done_) fsm.on_change_source_done_();
  }
};

// Lets SwitchSource act only once OpenNext_ has reached its exit.
struct InSuccessExit {
  template <class Event, class Fsm, class Source, class Target>
  bool operator()(const Event&, Fsm&, Source& open_next, Target&) const {
    // Passes at 12 (kExit) and rejects at 10 (kOpenNext). This guard does not run the event's
    // operation, and as row 28 has no target, region one stays in OpenNext_ afterwards.
    return open_next.GetState() == kExit;
  }
};

}  // namespace dstate

struct DStateMachine_ : public boost::msm::front::state_machine_def<DStateMachine_, DBaseState> {
  // Flags and callbacks, in this order. Written with the manager's lock held
  // (the player also writes playing_/seeking_ directly), read without it by
  // GetState, hence atomic.
  std::atomic<bool> activated_{false};
  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> playing_{false};
  std::atomic<bool> seeking_{false};
  // An empty callback means nobody is told; the actions test for it because calling an empty
  // std::function throws.
  std::function<void()> on_active_;
  std::function<void()> on_playing_;
  std::function<void()> on_prepare_done_;
  std::function<void()> on_change_source_done_;

  // Mirror of the current states for lock-free readers: region one's internal
  // value (a sub machine publishes its own) and whether region two is Inactive.
  std::atomic<int> region1_value_{0};
  // Separate from region1_value_ because Stop does not move region one: a Stop while Playing
  // leaves 5 there and sets this to true.
  std::atomic<bool> inactive_{false};

  // Region one.
  struct None : dstate::ValueState<dstate::kNone, 0, None> {
    static constexpr const char* kName = "None";
  };
  struct Idle : dstate::ValueState<dstate::kIdle, 0, Idle> {
    static constexpr const char* kName = "Idle";
  };
  struct SourceReady : dstate::ValueState<dstate::kSourceReady, 0, SourceReady> {
    static constexpr const char* kName = "SourceReady";
  };
  struct Ready : dstate::ValueState<dstate::kReady, 0, Ready> {
    static constexpr const char* kName = "Ready";
  };
  struct Playing : dstate::ValueState<dstate::kPlaying, 0, Playing> {
    static constexpr const char* kName = "Playing";
  };
  struct Paused : dstate::ValueState<dstate::kPaused, 0, Paused> {
    static constexpr const char* kName = "Paused";
  };
  using ChangingSource = boost::msm::back::state_machine<ChangingSource_>;
  using OpenNext = boost::msm::back::state_machine<OpenNext_>;
  using PseudoExit = ChangingSource::exit_pt<ChangingSource_::PseudoExit>;

  // Region two.
  struct Active : dstate::ValueState<0, 1, Active> {
    static constexpr const char* kName = "Active";
  };
  // Swallows every event but Close (the back end answers "handled").
  struct Inactive : public boost::msm::front::interrupt_state<devent::Close, DBaseState> {
    // The base is interrupt_state, not ValueState, so this state supplies its own hooks. They must
    // keep passing region 1, or inactive_ and the log no longer follow the state.
    static constexpr const char* kName = "Inactive";
    int GetState() const override { return dstate::kInactive; }
    template <class Event, class Fsm>
    void on_entry(const Event&, Fsm& fsm) {
      fsm.NoteEntry(1, kName, dstate::kInactive);
    }
    template <class Event, class Fsm>
    void on_exit(const Event&, Fsm& fsm) {
      fsm.NoteExit(1, kName);
    }
  };

  // Position gives the region: None starts region 0, Active region 1. The region number each state
  // passes to NoteEntry and NoteExit must agree with it, as it selects the atomic and the from_
  // slot.
  typedef boost::mpl::vector<None, Active> initial_state;

  int GetState() const override { return region1_value_.load(); }

  // Completes what NoteExit began. For Start in Ready, NoteExit(0, "Ready") fills from_[0], the
  // action runs, then NoteEntry(0, "Playing", 5) stores 5 and logs [Ready] -> [Playing]. The
  // region indexes from_, so it must be 0 or 1.
  void NoteEntry(int region, const char* name, int value) {
    if (value == dstate::kNoValue) {
      // A sub machine publishes once its initial state is entered, so a
      // reader never sees a value in between.
    } else if (region == 0) {
      region1_value_.store(value);
    } else {
      // Active enters with 0 and Inactive with 2, so non-zero means Inactive.
      inactive_.store(value != 0);
    }
    LOG_INFO("[%s] -> [%s]", from_[region] != nullptr ? from_[region] : "(start)", name);
    // Forgotten after use, so an entry with no exit before it, as when the machine starts, logs
    // (start) and not a stale name.
    from_[region] = nullptr;
  }
  // Keeps the pointer, not a copy, so the name must stay valid until the next entry; the kName
  // literals do.
  void NoteExit(int region, const char* name) { from_[region] = name; }

  template <class Event, class Fsm>
  void on_entry(const Event&, Fsm&) {}
  template <class Event, class Fsm>
  void on_exit(const Event&, Fsm&) {}

  template <class Fsm, class Event>
  void no_transition(const Event& evt, Fsm&, int) {
    // Reached when neither region has a row for the event, such as Start in Playing, which logs
    // current[5]. A guard returning false is a rejection, not a missing row, and does not come
    // here.
    LOG_ERROR("no transition on event[%s], check transition_table current[%d]",
              dstate::EventTypeName(evt).c_str(), region1_value_.load());
  }

  // An operation that throws must not leave the machine wedged mid-event.
  template <class Fsm, class Event>
  void exception_caught(const Event& evt, Fsm&, std::exception& e) {
    // RunOperation already catches what an operation throws, so this mainly serves actions and
    // their listener callbacks. If on_playing_ throws, playing_ is already true but the target's
    // entry has not run, so region1_value_ keeps the old value.
    LOG_ERROR("event[%s] threw: %s", dstate::EventTypeName(evt).c_str(), e.what());
  }

  using none = dstate::msmf::none;
  // In the table below, a row whose target equals its source still runs exit and entry and logs,
  // say, [Ready] -> [Ready]; a target of none skips both. AlwaysTrue rows accept without running
  // the event's operation. The number in vector31 is the row count and must change with it.
  template <class S, class E, class T, class A, class G>
  using Row = dstate::msmf::Row<S, E, T, A, G>;
  using CheckOp = dstate::CheckOp;
  using CheckSeekOp = dstate::CheckSeekOp;
  using AlwaysTrue = dstate::AlwaysTrue;

  // clang-format off
  struct transition_table : boost::mpl::vector31<
    //   Source                Event                      Target          Action                       Guard
    Row< None,                 devent::Open,              Idle,           dstate::Activate,            CheckOp >,     //  0
    Row< None,                 devent::Close,             None,           none,                        AlwaysTrue >,  //  1
    Row< Idle,                 devent::Close,             None,           none,                        AlwaysTrue >,  //  2
    Row< Idle,                 devent::PrepareSource,     SourceReady,    dstate::SourcePrepared,      CheckOp >,     //  3
    Row< SourceReady,          devent::PrepareRenderer,   Ready,          dstate::OnPrepareDone,       CheckOp >,     //  4
    Row< SourceReady,          devent::Close,             Idle,           dstate::Deactivate,          CheckOp >,     //  5
    Row< Ready,                devent::Start,             Playing,        dstate::SendPlayingEvent,    CheckOp >,     //  6
    Row< Ready,                devent::Pause,             Paused,         dstate::PlayingStopped,      CheckOp >,     //  7
    Row< Ready,                devent::Resume,            Playing,        dstate::SendPlayingEvent,    CheckOp >,     //  8
    Row< Playing,              devent::Pause,             Paused,         dstate::PlayingStopped,      CheckOp >,     //  9
    Row< Paused,               devent::Resume,            Playing,        dstate::SendPlayingEvent,    CheckOp >,     // 10
    Row< Paused,               devent::Start,             Playing,        dstate::SendPlayingEvent,    CheckOp >,     // 11
    Row< Paused,               devent::Pause,             Paused,         dstate::PlayingStopped,      AlwaysTrue >,  // 12
    Row< Playing,              devent::Resume,            Playing,        dstate::SendPlayingEvent,    AlwaysTrue >,  // 13
    Row< Ready,                devent::Restore,           Ready,          none,                        CheckOp >,     // 14
    Row< Playing,              devent::Restore,           Paused,         none,                        CheckOp >,     // 15
    Row< Paused,               devent::Restore,           Paused,         none,                        CheckOp >,     // 16
    Row< Ready,                devent::StopSource,        ChangingSource, dstate::PlayingStopped,      CheckOp >,     // 17
    Row< Paused,               devent::StopSource,        ChangingSource, dstate::PlayingStopped,      CheckOp >,     // 18
    Row< Playing,              devent::StopSource,        ChangingSource, dstate::PlayingStopped,      CheckOp >,     // 19
    Row< PseudoExit,           devent::PrepareSource,     Ready,          dstate::OnChangeSourceDone,  none >,        // 20
    Row< Ready,                devent::Seek,              Ready,          dstate::SetSeekFlag,         CheckSeekOp >, // 21
    Row< Playing,              devent::Seek,              Playing,        dstate::SetSeekFlag,         CheckSeekOp >, // 22
    Row< Paused,               devent::Seek,              Paused,         dstate::SetSeekFlag,         CheckSeekOp >, // 23
    Row< Ready,                devent::SelectTrack,       Ready,          none,                        CheckOp >,     // 24
    Row< Playing,              devent::SelectTrack,       Playing,        none,                        CheckOp >,     // 25
    Row< Paused,               devent::SelectTrack,       Paused,         none,                        CheckOp >,     // 26
    Row< Playing,              devent::OpenNextURL,       OpenNext,       none,                        CheckOp >,     // 27
    Row< OpenNext,             devent::SwitchSource,      none,           dstate::OnChangeSourceDone,  dstate::InSuccessExit >, // 28
    Row< Inactive,             devent::Close,             Active,         dstate::Deactivate,          CheckOp >,     // 29
    Row< Active,               devent::Stop,              Inactive,       dstate::StopCompleted,       AlwaysTrue >   // 30
  > {};
  // clang-format on

 private:
  // One slot per region, so a Stop leaving Active does not overwrite the name region one has
  // noted. Not atomic: touched only while the machine processes an event, under the manager's
  // lock.
  const char* from_[2] = {nullptr, nullptr};
};

}  // namespace orvex

#endif  // DASHORVEX_STATE_DMAIN_MSM_H_
