#ifndef DASHORVEX_STATE_SUB_MSM_OPEN_NEXT_H_
#define DASHORVEX_STATE_SUB_MSM_OPEN_NEXT_H_

// Sub machine for preparing the next URL while the current one plays:
//
//   NextSourceStart --OpenNextURL--> NextSourceReady --PrepareNextSource--> SuccessExit
//
// Boost.MSM types: include only from the translation unit that instantiates
// the machine.

#include <boost/msm/front/functor_row.hpp>
#include <boost/msm/front/state_machine_def.hpp>
#include <string>

#include "dashorvex/state/dbase_state.h"
#include "dashorvex/state/dsub_state_machine_base.h"

namespace orvex {

struct OpenNext_ : public boost::msm::front::state_machine_def<OpenNext_, DBaseState>,
                   public dstate::SubMachineBookkeeping<OpenNext_> {
  static constexpr const char* kName = "OpenNext_";

  // The main machine plays the current source meanwhile, so both inner
  // states have the sub machine's one value.
  struct NextSourceStart : dstate::ValueState<dstate::kOpenNext, 0, NextSourceStart> {
    static constexpr const char* kName = "NextSourceStart";
    template <class Event, class Fsm>
    void on_entry(const Event& evt, Fsm& fsm) {
      fsm.next_uri_.clear();
      ValueState::on_entry(evt, fsm);
    }
  };
  struct NextSourceReady : dstate::ValueState<dstate::kOpenNext, 0, NextSourceReady> {
    static constexpr const char* kName = "NextSourceReady";
  };
  struct SuccessExit : dstate::LoggedExit<devent::PrepareNextSource, SuccessExit> {
    static constexpr const char* kName = "SuccessExit";
  };

  typedef NextSourceStart initial_state;

  int GetState() const override { return SubMachineBookkeeping::GetState(); }
  using SubMachineBookkeeping::no_transition;
  using SubMachineBookkeeping::on_entry;
  using SubMachineBookkeeping::on_exit;

  // Emptied when the sub machine starts over; nothing else uses it yet.
  std::string next_uri_;

  using none = dstate::msmf::none;
  template <class S, class E, class T, class A, class G>
  using Row = dstate::msmf::Row<S, E, T, A, G>;

  // clang-format off
  struct transition_table : boost::mpl::vector<
    //   Source           Event                       Target           Action  Guard
    Row< NextSourceStart, devent::OpenNextURL,        NextSourceReady, none,   dstate::CheckOp >,
    Row< NextSourceReady, devent::PrepareNextSource,  SuccessExit,     none,   dstate::CheckOp >
  > {};
  // clang-format on
};

}  // namespace orvex

#endif  // DASHORVEX_STATE_SUB_MSM_OPEN_NEXT_H_
