#ifndef DASHORVEX_STATE_DSUB_STATE_MACHINE_BASE_H_
#define DASHORVEX_STATE_DSUB_STATE_MACHINE_BASE_H_

// Bookkeeping shared by the two sub machines. Boost.MSM types: include only
// from the translation unit that instantiates the machine.

#include <atomic>

#include "dashorvex/state/dbase_state.h"

namespace orvex {
namespace dstate {

// The sub machine's internal value is the main machine's region-one value
// while the sub machine is active, so entries publish it to the parent.
template <class Derived>
class SubMachineBookkeeping {
 public:
  int GetState() const { return current_.load(); }

  // Called by the parent's entry into this sub machine, before the sub
  // machine's initial state is entered.
  void AttachParent(std::atomic<int>* parent_value) { parent_value_ = parent_value; }

  void NoteEntry(int, const char* name, int value) {
    current_.store(value);
    if (parent_value_ != nullptr) parent_value_->store(value);
    LOG_INFO("%s: [%s] -> [%s]", Derived::kName, from_ != nullptr ? from_ : "(enter)", name);
    from_ = nullptr;
  }
  void NoteExit(int, const char* name) { from_ = name; }

  // Entry and exit of the sub machine as a whole, seen from the parent. The
  // derived machine brings these in with using-declarations, which hide the
  // empty defaults of its Boost.MSM base.
  template <class Event, class Fsm>
  void on_entry(const Event&, Fsm& parent) {
    AttachParent(&parent.region1_value_);
    parent.NoteEntry(0, Derived::kName, kNoValue);
  }
  template <class Event, class Fsm>
  void on_exit(const Event&, Fsm& parent) {
    parent.NoteExit(0, Derived::kName);
  }
  template <class Fsm, class Event>
  void no_transition(const Event& evt, Fsm&, int) {
    LOG_ERROR("no transition on event[%s], check transition_table current[%d]",
              EventTypeName(evt).c_str(), GetState());
  }

 private:
  // Written with the manager's lock held, read without it.
  std::atomic<int> current_{0};
  std::atomic<int>* parent_value_ = nullptr;
  const char* from_ = nullptr;
};

// An exit pseudo state that logs its entry and exit like every other state.
// Self names itself with kName.
template <class ExitEvent, class Self>
struct LoggedExit : public boost::msm::front::exit_pseudo_state<ExitEvent, DBaseState> {
  int GetState() const override { return kExit; }
  template <class Event, class Fsm>
  void on_entry(const Event&, Fsm& fsm) {
    fsm.NoteEntry(0, Self::kName, kExit);
  }
  template <class Event, class Fsm>
  void on_exit(const Event&, Fsm& fsm) {
    fsm.NoteExit(0, Self::kName);
  }
};

}  // namespace dstate
}  // namespace orvex

#endif  // DASHORVEX_STATE_DSUB_STATE_MACHINE_BASE_H_
