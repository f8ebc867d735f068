/*
 * Builds events from an enum value and walks a state manager to a chosen starting state for the
 * state tests. StateFixture::DriveTo picks a list of kinds and passes them one by one to Send,
 * which has MakeEvent build the event and hands it to the manager. It then compares the internal
 * state with InternalOf and clears the listener's log. A refused event or a wrong final state
 * throws, so a test does not go on from a start it did not ask for.
 */
#include "state_test_util.h"

#include <stdexcept>

namespace orvex {
namespace state_test {

// Turns a Kind into the matching event, with op as its first constructor argument. The switch has
// no default, so compilers that check enum switches can point out a new Kind that is missing here;
// a value outside the enum ends in the throw.
std::unique_ptr<devent::Event> MakeEvent(Kind kind, devent::Operation op) {
  using namespace devent;
  switch (kind) {
    case Kind::kOpen:
      return std::make_unique<Open>(op);
    case Kind::kClose:
      return std::make_unique<Close>(op);
    case Kind::kStart:
      // Has to be qualified: the enum Start of state_test hides the name that the using directive
      // brings in.
      return std::make_unique<devent::Start>(op);
    case Kind::kStop:
      return std::make_unique<Stop>(op);
    case Kind::kPrepareSource:
      return std::make_unique<PrepareSource>(op);
    case Kind::kPrepareRenderer:
      return std::make_unique<PrepareRenderer>(op);
    case Kind::kRestore:
      return std::make_unique<Restore>(op);
    case Kind::kPause:
      return std::make_unique<Pause>(op);
    case Kind::kResume:
      return std::make_unique<Resume>(op);
    case Kind::kStopSource:
      // With one argument op becomes the delete step, not the stop work, which is the second
      // argument.
      return std::make_unique<StopSource>(op);
    case Kind::kInitializeSource:
      return std::make_unique<InitializeSource>(op);
    case Kind::kSeek:
      return std::make_unique<Seek>(op);
    case Kind::kSelectTrack:
      return std::make_unique<SelectTrack>(op);
    case Kind::kOpenNextURL:
      return std::make_unique<OpenNextURL>(op);
    case Kind::kSwitchSource:
      return std::make_unique<SwitchSource>(op);
    case Kind::kCancelNext:
      return std::make_unique<CancelNext>(op);
    case Kind::kPrepareNextSource:
      return std::make_unique<PrepareNextSource>(op);
  }
  throw std::logic_error("unknown event kind");
}

std::vector<std::string> StateCallbackLog::Names() const {
  std::vector<std::string> names;
  // Calls returns a copy taken under the mutex, so the loop needs no lock and cannot be disturbed
  // by callbacks arriving meanwhile.
  for (const auto& call : Calls()) names.push_back(call.what);
  return names;
}

const char* StartName(Start start) {
  switch (start) {
    case Start::kNone:
      return "None";
    case Start::kIdle:
      return "Idle";
    case Start::kSourceReady:
      return "SourceReady";
    case Start::kReady:
      return "Ready";
    case Start::kPlaying:
      return "Playing";
    case Start::kPaused:
      return "Paused";
    case Start::kSourceStopped:
      return "SourceStopped";
    case Start::kSourceInitialized:
      return "SourceInitialized";
    case Start::kNextSourceStart:
      return "NextSourceStart";
    case Start::kNextSourceReady:
      return "NextSourceReady";
    case Start::kNextSourceExit:
      return "SuccessExit";
  }
  return "?";
}

// Gives the internal value DriveTo expects. kNextSourceStart and kNextSourceReady share kOpenNext,
// so that check cannot tell them apart; only the number of events sent does. The final -1 equals
// none of the internal values and would make the check fail.
int InternalOf(Start start) {
  switch (start) {
    case Start::kNone:
      return kNone;
    case Start::kIdle:
      return kIdle;
    case Start::kSourceReady:
      return kSourceReady;
    case Start::kReady:
      return kReady;
    case Start::kPlaying:
      return kPlaying;
    case Start::kPaused:
      return kPaused;
    case Start::kSourceStopped:
      return kSourceStopped;
    case Start::kSourceInitialized:
      return kSourceInitialized;
    case Start::kNextSourceStart:
    case Start::kNextSourceReady:
      return kOpenNext;
    case Start::kNextSourceExit:
      return kExit;
  }
  return -1;
}

// Expects a manager in kNone, because each non-empty path begins with kOpen. For kNone itself
// nothing is sent and only the state is checked.
void StateFixture::DriveTo(Start start) {
  auto ok = [] { return true; };
  auto path = [&]() -> std::vector<Kind> {
    switch (start) {
      case Start::kNone:
        return {};
      case Start::kIdle:
        return {Kind::kOpen};
      case Start::kSourceReady:
        return {Kind::kOpen, Kind::kPrepareSource};
      case Start::kReady:
        return {Kind::kOpen, Kind::kPrepareSource, Kind::kPrepareRenderer};
      case Start::kPlaying:
        return {Kind::kOpen, Kind::kPrepareSource, Kind::kPrepareRenderer, Kind::kStart};
      case Start::kPaused:
        return {Kind::kOpen, Kind::kPrepareSource, Kind::kPrepareRenderer, Kind::kStart,
                Kind::kPause};
      case Start::kSourceStopped:
        return {Kind::kOpen, Kind::kPrepareSource, Kind::kPrepareRenderer, Kind::kStopSource};
      case Start::kSourceInitialized:
        return {Kind::kOpen, Kind::kPrepareSource, Kind::kPrepareRenderer, Kind::kStopSource,
                Kind::kInitializeSource};
      case Start::kNextSourceStart:
        return {Kind::kOpen, Kind::kPrepareSource, Kind::kPrepareRenderer, Kind::kStart,
                Kind::kOpenNextURL};
      // The first kOpenNextURL leads to kNextSourceStart and the second to kNextSourceReady. The
      // path for kNextSourceExit adds kPrepareNextSource to these.
      case Start::kNextSourceReady:
        return {Kind::kOpen,  Kind::kPrepareSource, Kind::kPrepareRenderer,
                Kind::kStart, Kind::kOpenNextURL,   Kind::kOpenNextURL};
      case Start::kNextSourceExit:
        return {Kind::kOpen,        Kind::kPrepareSource, Kind::kPrepareRenderer,  Kind::kStart,
                Kind::kOpenNextURL, Kind::kOpenNextURL,   Kind::kPrepareNextSource};
    }
    return {};
  }();
  for (Kind kind : path) {
    if (!Send(kind, ok)) throw std::logic_error(std::string("cannot drive to ") + StartName(start));
  }
  // Catches events that were all accepted but led elsewhere: for kReady, say, the manager must
  // report 4 after its three events.
  if (manager.GetInternalState() != InternalOf(start)) {
    throw std::logic_error(std::string("drove to the wrong state for ") + StartName(start));
  }
  // Drops the callbacks raised on the way, so a test compares only those it causes itself.
  listener.Clear();
}

}  // namespace state_test
}  // namespace orvex
