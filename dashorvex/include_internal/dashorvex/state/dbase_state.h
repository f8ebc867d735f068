#ifndef DASHORVEX_STATE_DBASE_STATE_H_
#define DASHORVEX_STATE_DBASE_STATE_H_

// Pieces shared by the main machine and its sub machines. Boost.MSM types:
// include only from the translation unit that instantiates the machine.

#include <boost/core/demangle.hpp>
#include <boost/msm/front/functor_row.hpp>
#include <boost/msm/front/state_machine_def.hpp>
#include <exception>
#include <string>
#include <typeinfo>

#include "dashorvex/state/devent.h"
#include "platform/log.h"

namespace orvex {

// Base of every front-end state: its internal value (see DStateManager).
class DBaseState {
 public:
  virtual ~DBaseState() = default;
  virtual int GetState() const { return 0; }
};

namespace dstate {

namespace msmf = boost::msm::front;

// Internal values of the states.
enum InternalState : int {
  kNoValue = -1,  // an entry that logs but publishes nothing
  kExitView = 0,
  kNone = 1,
  kIdle = 2,
  kInactive = 2,
  kSourceReady = 3,
  kReady = 4,
  kPlaying = 5,
  kPaused = 6,
  kSourceStopped = 8,
  kSourceInitialized = 9,
  kOpenNext = 10,
  kExit = 12,
};

// A plain state with a fixed internal value and a name for the transition log.
// on_entry/on_exit receive the machine that owns the state, which keeps the
// state's region bookkeeping (NoteExit/NoteEntry).
template <int kValue, int kRegion, class Derived>
struct ValueState : public boost::msm::front::state<DBaseState> {
  int GetState() const override { return kValue; }
  template <class Event, class Fsm>
  void on_entry(const Event&, Fsm& fsm) {
    fsm.NoteEntry(kRegion, Derived::kName, kValue);
  }
  template <class Event, class Fsm>
  void on_exit(const Event&, Fsm& fsm) {
    fsm.NoteExit(kRegion, Derived::kName);
  }
};

template <class Event>
std::string EventTypeName(const Event&) {
  return boost::core::demangle(typeid(Event).name());
}

// Runs an event's operation. A throwing operation counts as failed: the back
// end would otherwise report the event as handled with the transition undone.
inline bool RunOperation(const devent::Operation& op, const char* event_name) {
  if (!op) return true;
  try {
    return op();
  } catch (const std::exception& e) {
    LOG_ERROR("operation of event[%s] threw: %s", event_name, e.what());
  } catch (...) {
    LOG_ERROR("operation of event[%s] threw", event_name);
  }
  return false;
}

inline bool RunOp(const devent::Event& evt) { return RunOperation(evt.op, evt.name()); }

// Guards. Operations run here, so they run exactly when their transition is
// possible from the current state.
struct CheckOp {
  template <class Event, class Fsm, class Source, class Target>
  bool operator()(const Event& evt, Fsm&, Source&, Target&) const {
    return RunOp(evt);
  }
};

struct CheckSeekOp {
  template <class Event, class Fsm, class Source, class Target>
  bool operator()(const Event& evt, Fsm& fsm, Source&, Target&) const {
    if (fsm.seeking_) return false;
    return RunOp(evt);
  }
};

struct AlwaysTrue {
  template <class Event, class Fsm, class Source, class Target>
  bool operator()(const Event&, Fsm&, Source&, Target&) const {
    return true;
  }
};

}  // namespace dstate
}  // namespace orvex

#endif  // DASHORVEX_STATE_DBASE_STATE_H_
