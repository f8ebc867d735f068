#ifndef DASHORVEX_STATE_DSUB_MSM_CHANGINGSOURCE_H_
#define DASHORVEX_STATE_DSUB_MSM_CHANGINGSOURCE_H_

// Sub machine for a source change (TV channel change):
//
//   SourceStopped --InitializeSource--> SourceInitialized --PrepareSource--> PseudoExit
//        ^   '--StopSource (ignored)         |
//        '------------ StopSource -----------'
//
// SelectTrack is deferred in both states and dropped when the sub machine is
// left, so a selection made during a change never runs. Boost.MSM types:
// include only from the translation unit that instantiates the machine.

#include <boost/msm/front/functor_row.hpp>
#include <boost/msm/front/state_machine_def.hpp>

#include "dashorvex/state/dbase_state.h"
#include "dashorvex/state/dsub_state_machine_base.h"

namespace orvex {

struct ChangingSource_ : public boost::msm::front::state_machine_def<ChangingSource_, DBaseState>,
                         public dstate::SubMachineBookkeeping<ChangingSource_> {
  static constexpr const char* kName = "ChangingSource_";

  // Row 4/5 use the Defer action.
  typedef int activate_deferred_events;

  struct SourceStopped : dstate::ValueState<dstate::kSourceStopped, 0, SourceStopped> {
    static constexpr const char* kName = "SourceStopped";
  };
  struct SourceInitialized : dstate::ValueState<dstate::kSourceInitialized, 0, SourceInitialized> {
    static constexpr const char* kName = "SourceInitialized";
  };
  // Entering it hands the PrepareSource event to the main machine, which
  // queues it and then leaves the sub machine for Ready.
  struct PseudoExit : dstate::LoggedExit<devent::PrepareSource, PseudoExit> {
    static constexpr const char* kName = "PseudoExit";
  };

  typedef SourceStopped initial_state;

  int GetState() const override { return SubMachineBookkeeping::GetState(); }
  using SubMachineBookkeeping::no_transition;
  using SubMachineBookkeeping::on_entry;
  using SubMachineBookkeeping::on_exit;

  using none = dstate::msmf::none;
  using Defer = dstate::msmf::Defer;
  template <class S, class E, class T, class A, class G>
  using Row = dstate::msmf::Row<S, E, T, A, G>;

  // clang-format off
  struct transition_table : boost::mpl::vector<
    //   Source             Event                      Target             Action  Guard
    Row< SourceStopped,     devent::InitializeSource,  SourceInitialized, none,   dstate::CheckOp >,
    Row< SourceStopped,     devent::StopSource,        SourceStopped,     none,   none >,
    Row< SourceInitialized, devent::StopSource,        SourceStopped,     none,   dstate::CheckOp >,
    Row< SourceInitialized, devent::PrepareSource,     PseudoExit,        none,   dstate::CheckOp >,
    Row< SourceStopped,     devent::SelectTrack,       none,              Defer,  none >,
    Row< SourceInitialized, devent::SelectTrack,       none,              Defer,  none >
  > {};
  // clang-format on
};

}  // namespace orvex

#endif  // DASHORVEX_STATE_DSUB_MSM_CHANGINGSOURCE_H_
