// Every transition row: from which state, on which event, with the guard
// accepting or rejecting, where the machine goes, whether the operation ran
// and which callbacks came (with the state visible while they ran).

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/log_capture.h"
#include "state_test_util.h"

namespace orvex {
namespace state_test {
namespace {

// One table of transitions feeds two parameterised suites: the whole table runs with an operation
// that returns true, and the part whose guard calls the operation runs again with one that returns
// false. A separate list pairs states with events that must be refused because no row takes them.
// Each of these tests drives a fresh fixture to its start state, sends one event, then compares
// the machine state, flags, callbacks and log with what is expected. The tests at the end cover
// the seeking flag, the transition log, a throwing operation and the event names.
enum class Guard { kCheckOp, kCheckSeekOp, kAlwaysTrue, kNone };

// The table fills this struct by position, so a field inserted in the middle shifts the meaning of
// the values in each row. An empty callbacks list is a real expectation, that none came, and not a
// way to skip the check.
struct RowCase {
  const char* row;
  Start from;
  Kind event;
  Guard guard;
  int target;                          // internal value afterwards
  State public_after;                  // public state afterwards
  std::vector<std::string> callbacks;  // in order
  int playing_after;                   // 1/0, -1: not checked
  int callback_internal;               // internal value seen by callbacks; -1: the source state's
};

// GoogleTest finds this operator through the type's namespace and uses it to describe the
// parameter of a failing test; without it the struct would be printed as raw bytes.
std::ostream& operator<<(std::ostream& os, const RowCase& c) {
  return os << "row " << c.row << " from " << StartName(c.from);
}

// The static local is built on the first call and shared by reference afterwards. The public state
// cannot be derived from the target alone, which is why both have a column: rows 0 and 5 both end
// in kIdle, yet the first reads as kIdle and the second as kNone.
const std::vector<RowCase>& Rows() {
  using S = Start;
  using K = Kind;
  using G = Guard;
  using P = State;
  // clang-format off
  static const std::vector<RowCase> rows = {
      // row    from                 event                 guard           target              public after            callbacks               playing seen by callbacks
      {"0",     S::kNone,            K::kOpen,             G::kCheckOp,     kIdle,              P::kIdle,              {"active"},             0,  kNone},
      {"1",     S::kNone,            K::kClose,            G::kAlwaysTrue,  kNone,              P::kNone,              {},                     0,  -1},
      {"2",     S::kIdle,            K::kClose,            G::kAlwaysTrue,  kNone,              P::kNone,              {},                     0,  -1},
      {"3",     S::kIdle,            K::kPrepareSource,    G::kCheckOp,     kSourceReady,       P::kTrackSourceReady,  {},                     0,  -1},
      {"4",     S::kSourceReady,     K::kPrepareRenderer,  G::kCheckOp,     kReady,             P::kReady,             {"prepare_done"},       0,  -1},
      {"5",     S::kSourceReady,     K::kClose,            G::kCheckOp,     kIdle,              P::kNone,              {},                     0,  -1},
      {"6",     S::kReady,           K::kStart,            G::kCheckOp,     kPlaying,           P::kPlaying,           {"playing"},            1,  -1},
      {"7",     S::kReady,           K::kPause,            G::kCheckOp,     kPaused,            P::kPaused,            {},                     0,  -1},
      {"8",     S::kReady,           K::kResume,           G::kCheckOp,     kPlaying,           P::kPlaying,           {"playing"},            1,  -1},
      {"9",     S::kPlaying,         K::kPause,            G::kCheckOp,     kPaused,            P::kPaused,            {},                     0,  -1},
      {"10",    S::kPaused,          K::kResume,           G::kCheckOp,     kPlaying,           P::kPlaying,           {"playing"},            1,  -1},
      {"11",    S::kPaused,          K::kStart,            G::kCheckOp,     kPlaying,           P::kPlaying,           {"playing"},            1,  -1},
      {"12",    S::kPaused,          K::kPause,            G::kAlwaysTrue,  kPaused,            P::kPaused,            {},                     0,  -1},
      {"13",    S::kPlaying,         K::kResume,           G::kAlwaysTrue,  kPlaying,           P::kPlaying,           {"playing"},            1,  -1},
      {"14",    S::kReady,           K::kRestore,          G::kCheckOp,     kReady,             P::kReady,             {},                     0,  -1},
      // Restore leaves playing_ alone, so the player still reads as playing.
      {"15",    S::kPlaying,         K::kRestore,          G::kCheckOp,     kPaused,            P::kPlaying,           {},                     1,  -1},
      {"16",    S::kPaused,          K::kRestore,          G::kCheckOp,     kPaused,            P::kPaused,            {},                     0,  -1},
      {"17",    S::kReady,           K::kStopSource,       G::kCheckOp,     kSourceStopped,     P::kIdle,              {},                     0,  -1},
      {"18",    S::kPaused,          K::kStopSource,       G::kCheckOp,     kSourceStopped,     P::kIdle,              {},                     0,  -1},
      {"19",    S::kPlaying,         K::kStopSource,       G::kCheckOp,     kSourceStopped,     P::kIdle,              {},                     0,  -1},
      // ChangingSource_ row 3 runs the operation; the exit's row 20 runs none.
      {"cs3+20", S::kSourceInitialized, K::kPrepareSource, G::kCheckOp,     kReady,             P::kReady,             {"change_source_done"}, 0,  kExit},
      {"21",    S::kReady,           K::kSeek,             G::kCheckSeekOp, kReady,             P::kReady,             {},                     0,  -1},
      {"22",    S::kPlaying,         K::kSeek,             G::kCheckSeekOp, kPlaying,           P::kPlaying,           {},                     1,  -1},
      {"23",    S::kPaused,          K::kSeek,             G::kCheckSeekOp, kPaused,            P::kPaused,            {},                     0,  -1},
      {"24",    S::kReady,           K::kSelectTrack,      G::kCheckOp,     kReady,             P::kReady,             {},                     0,  -1},
      {"25",    S::kPlaying,         K::kSelectTrack,      G::kCheckOp,     kPlaying,           P::kPlaying,           {},                     1,  -1},
      {"26",    S::kPaused,          K::kSelectTrack,      G::kCheckOp,     kPaused,            P::kPaused,            {},                     0,  -1},
      {"27",    S::kPlaying,         K::kOpenNextURL,      G::kCheckOp,     kOpenNext,          P::kPlaying,           {},                     1,  -1},
      {"28",    S::kNextSourceExit,  K::kSwitchSource,     G::kNone,        kExit,              P::kReady,             {"change_source_done"}, -1, -1},
      {"cs0",   S::kSourceStopped,   K::kInitializeSource, G::kCheckOp,     kSourceInitialized, P::kIdle,              {},                     0,  -1},
      {"cs1",   S::kSourceStopped,   K::kStopSource,       G::kNone,        kSourceStopped,     P::kIdle,              {},                     0,  -1},
      {"cs2",   S::kSourceInitialized, K::kStopSource,     G::kCheckOp,     kSourceStopped,     P::kIdle,              {},                     0,  -1},
      // Deferred: the caller hears success, the operation does not run.
      {"cs4",   S::kSourceStopped,   K::kSelectTrack,      G::kNone,        kSourceStopped,     P::kIdle,              {},                     0,  -1},
      {"cs5",   S::kSourceInitialized, K::kSelectTrack,    G::kNone,        kSourceInitialized, P::kIdle,              {},                     0,  -1},
      {"on0",   S::kNextSourceStart, K::kOpenNextURL,      G::kCheckOp,     kOpenNext,          P::kPlaying,           {},                     1,  -1},
      {"on1",   S::kNextSourceReady, K::kPrepareNextSource, G::kCheckOp,    kExit,              P::kReady,             {},                     1,  -1},
  };
  // clang-format on
  return rows;
}

// GoogleTest builds a new fixture object for each test, so each row gets its own f_ and no state
// carries over from one row to the next.
class StateRowTest : public ::testing::TestWithParam<RowCase> {
 protected:
  StateFixture f_;
};

// The list of callbacks must match exactly, so the check counts on DriveTo leaving no records from
// the way to the start state. Row 6, for example, starts in kReady and expects only "playing", not
// the "prepare_done" that row 4 gives on reaching that state.
TEST_P(StateRowTest, AcceptingGuard_TakesTheRow) {
  const RowCase& c = GetParam();
  f_.DriveTo(c.from);
  int calls = 0;
  EXPECT_TRUE(f_.Send(c.event, [&] {
    ++calls;
    return true;
  }));
  // Rows marked kAlwaysTrue or kNone still report success to the caller, but their operation must
  // stay uncalled, so the expected count is 0 for them and 1 for the two guards named here.
  const bool runs_op = c.guard == Guard::kCheckOp || c.guard == Guard::kCheckSeekOp;
  EXPECT_EQ(calls, runs_op ? 1 : 0);
  EXPECT_EQ(f_.manager.GetInternalState(), c.target);
  EXPECT_EQ(f_.manager.GetState(), c.public_after);
  EXPECT_EQ(f_.listener.Names(), c.callbacks);
  // A value of -1 falls back to the start state. Row 6 therefore expects its callback to see
  // kReady, while cs3+20 names kExit, because the callback comes only after the nested machine has
  // moved on from kSourceInitialized. For rows without callbacks the value is never used.
  const int seen = c.callback_internal >= 0 ? c.callback_internal : InternalOf(c.from);
  for (const auto& call : f_.listener.Calls()) EXPECT_EQ(call.internal, seen) << call.what;
  // Only row 28 holds -1 here and skips the check.
  if (c.playing_after >= 0) {
    EXPECT_EQ(f_.manager.IsPlaying(), c.playing_after == 1);
  }
  // An accepted seek leaves the flag set after the event has been processed, as it is cleared
  // separately through SetSeeking. Each other row must leave it false.
  EXPECT_EQ(f_.manager.IsSeeking(), c.guard == Guard::kCheckSeekOp);
}

// The condition must stay the same as runs_op in the accepting test. A new kind of guard that
// calls the operation has to be added in both places, or its rows get no rejecting run.
std::vector<RowCase> RowsWithOperation() {
  std::vector<RowCase> rows;
  for (const auto& c : Rows()) {
    if (c.guard == Guard::kCheckOp || c.guard == Guard::kCheckSeekOp) rows.push_back(c);
  }
  return rows;
}

std::string RowName(const ::testing::TestParamInfo<RowCase>& info) {
  std::string name = std::string("row_") + info.param.row;
  // GoogleTest accepts only letters, digits and underscores in a parameter name, so "cs3+20"
  // becomes "row_cs3_20". Names must also be unique within a suite, so two rows may not differ
  // only in '+' against '_'.
  for (char& ch : name) {
    if (ch == '+') ch = '_';
  }
  return name;
}

// A type of its own gives the rejecting test a suite of its own, which can then be instantiated
// with fewer rows. Under StateRowTest it would also get the rows that never call the operation,
// and those cannot be rejected by it.
class StateGuardedRowTest : public StateRowTest {};

TEST_P(StateGuardedRowTest, RejectingGuard_ChangesNothing) {
  const RowCase& c = GetParam();
  f_.DriveTo(c.from);
  const State before = f_.manager.GetState();
  const bool playing_before = f_.manager.IsPlaying();
  // The capture starts after DriveTo, so log lines from the way to the start state cannot satisfy
  // the check at the end.
  platform::testing::ScopedLogCapture log;
  int calls = 0;
  EXPECT_FALSE(f_.Send(c.event, [&] {
    ++calls;
    return false;
  }));
  // The operation is itself the guard, so it has to run once for the machine to learn of the
  // rejection; what must not follow is a state change or a callback.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(f_.manager.GetInternalState(), InternalOf(c.from));
  EXPECT_EQ(f_.manager.GetState(), before);
  EXPECT_TRUE(f_.listener.Names().empty());
  EXPECT_EQ(f_.manager.IsPlaying(), playing_before);
  // This matters for rows 21 to 23: if a failed seek left the flag set, the next seek would be
  // refused although none is running.
  EXPECT_FALSE(f_.manager.IsSeeking());
  // The number tells the two refusals apart: 2 when a row exists but its guard said no, 0 when no
  // row takes the event, as in the test for missing rows.
  EXPECT_TRUE(log.Contains("ProcessEventInternal_ failed ret 2", LOG_PRIO_ERROR));
}

INSTANTIATE_TEST_SUITE_P(AllRows, StateRowTest, ::testing::ValuesIn(Rows()), RowName);
INSTANTIATE_TEST_SUITE_P(GuardedRows, StateGuardedRowTest, ::testing::ValuesIn(RowsWithOperation()),
                         RowName);

struct NoRowCase {
  Start from;
  Kind event;
};

// This suite is instantiated without a name function, so its tests are known only by index, and
// the printed state and event number are what identify a failing pair.
std::ostream& operator<<(std::ostream& os, const NoRowCase& c) {
  return os << StartName(c.from) << " event " << static_cast<int>(c.event);
}

class StateNoRowTest : public ::testing::TestWithParam<NoRowCase> {
 protected:
  StateFixture f_;
};

// The operation would return true if it were called, so a refusal here can come only from the
// missing row and not from a guard.
TEST_P(StateNoRowTest, EventWithoutRow_IsRefusedAndLogged) {
  const NoRowCase& c = GetParam();
  f_.DriveTo(c.from);
  const bool playing_before = f_.manager.IsPlaying();
  platform::testing::ScopedLogCapture log;
  int calls = 0;
  EXPECT_FALSE(f_.Send(c.event, [&] {
    ++calls;
    return true;
  }));
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(f_.manager.GetInternalState(), InternalOf(c.from));
  EXPECT_EQ(f_.manager.IsPlaying(), playing_before);
  EXPECT_TRUE(f_.listener.Names().empty());
  EXPECT_TRUE(log.Contains("ProcessEventInternal_ failed ret 0", LOG_PRIO_ERROR));
  // Once per region.
  EXPECT_EQ(log.Count("dmain_msm: no_transition", LOG_PRIO_ERROR), 2u);
}

// These pairs are a selection, not every combination without a row. None of them may also stand in
// Rows(), so a transition added to the machine for one of them means taking the pair out here.
INSTANTIATE_TEST_SUITE_P(
    Refused, StateNoRowTest,
    ::testing::Values(NoRowCase{Start::kNone, Kind::kPrepareSource},
                      NoRowCase{Start::kIdle, Kind::kStart}, NoRowCase{Start::kIdle, Kind::kOpen},
                      NoRowCase{Start::kSourceReady, Kind::kStart},
                      NoRowCase{Start::kReady, Kind::kOpen}, NoRowCase{Start::kReady, Kind::kClose},
                      NoRowCase{Start::kPlaying, Kind::kPrepareRenderer},
                      NoRowCase{Start::kPaused, Kind::kOpenNextURL},
                      NoRowCase{Start::kReady, Kind::kCancelNext},
                      // The exit row must not fire before the sub machine reached its exit.
                      NoRowCase{Start::kSourceStopped, Kind::kPrepareSource},
                      NoRowCase{Start::kSourceStopped, Kind::kStart},
                      NoRowCase{Start::kSourceInitialized, Kind::kSeek},
                      NoRowCase{Start::kSourceInitialized, Kind::kInitializeSource},
                      NoRowCase{Start::kNextSourceStart, Kind::kStopSource},
                      NoRowCase{Start::kNextSourceStart, Kind::kPrepareNextSource}));

// Row 22 accepts a seek from kPlaying, so this refusal comes from the seeking flag, which the
// guard checks before it calls the operation. That is why the log shows ret 2 while calls stays 0.
// The counter is shared by both attempts, so the final 1 belongs to the seek sent after the flag
// was cleared.
TEST(StateSeek, SeekWhileSeeking_IsRefusedWithoutRunningTheOperation) {
  StateFixture f;
  f.DriveTo(Start::kPlaying);
  ASSERT_TRUE(f.Send(Kind::kSeek));
  ASSERT_TRUE(f.manager.IsSeeking());
  platform::testing::ScopedLogCapture log;
  int calls = 0;
  EXPECT_FALSE(f.Send(Kind::kSeek, [&] {
    ++calls;
    return true;
  }));
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(log.Contains("ProcessEventInternal_ failed ret 2", LOG_PRIO_ERROR));
  // The renderer's seek completion clears the flag; then a seek goes through.
  f.manager.SetSeeking(false);
  EXPECT_TRUE(f.Send(Kind::kSeek, [&] {
    ++calls;
    return true;
  }));
  EXPECT_EQ(calls, 1);
}

TEST(StateLog, EveryTransitionNamesFromAndTo) {
  StateFixture f;
  f.DriveTo(Start::kReady);
  platform::testing::ScopedLogCapture log;
  ASSERT_TRUE(f.Send(Kind::kStart));
  ASSERT_TRUE(f.Send(Kind::kStopSource));
  EXPECT_TRUE(log.Contains("[Ready] -> [Playing]"));
  EXPECT_TRUE(log.Contains("[Playing] -> [ChangingSource_]"));
  // Entering the nested machine is logged on a line of its own, prefixed with that machine's name,
  // in addition to the outer transition into it.
  EXPECT_TRUE(log.Contains("ChangingSource_: [(enter)] -> [SourceStopped]"));
}

// The exception must not reach the caller: it is turned into an ordinary refusal, and its text
// goes to the error log.
TEST(StateOperation, ThrowingOperation_IsRefusedAndLeavesTheMachineUsable) {
  StateFixture f;
  f.DriveTo(Start::kReady);
  platform::testing::ScopedLogCapture log;
  // The return type is spelled out because the body only throws; it would otherwise be deduced as
  // void, which does not fit an operation returning bool.
  EXPECT_FALSE(f.Send(Kind::kStart, []() -> bool { throw std::runtime_error("renderer gone"); }));
  EXPECT_TRUE(log.Contains("renderer gone", LOG_PRIO_ERROR));
  EXPECT_EQ(f.manager.GetInternalState(), kReady);
  // The same event succeeds right afterwards, which shows that the throw left nothing held or half
  // processed in the manager.
  EXPECT_TRUE(f.Send(Kind::kStart));
  EXPECT_EQ(f.manager.GetInternalState(), kPlaying);
}

TEST(StateEvents, NamesAreTheFixedTexts) {
  // The loop below visits only what is listed, so a new kind of event needs its own entry here.
  const std::vector<std::pair<Kind, const char*>> names = {
      {Kind::kOpen, "open"},
      {Kind::kClose, "close"},
      {Kind::kStart, "start"},
      {Kind::kStop, "stop"},
      {Kind::kPrepareSource, "preparesource"},
      {Kind::kPrepareRenderer, "preparerenderer"},
      {Kind::kRestore, "restore"},
      {Kind::kPause, "pause"},
      {Kind::kResume, "resume"},
      {Kind::kStopSource, "stopsource"},
      {Kind::kInitializeSource, "initializesource"},
      {Kind::kSeek, "seek"},
      {Kind::kSelectTrack, "selecttrack"},
      {Kind::kOpenNextURL, "opennexturl"},
      {Kind::kSwitchSource, "switchsource"},
      {Kind::kCancelNext, "cancelnext"},
      {Kind::kPrepareNextSource, "preparenextsource"},
  };
  for (const auto& entry : names) {
    auto event = MakeEvent(entry.first);
    EXPECT_EQ(event->kind(), entry.first);
    // The string comparison ends at the first NUL, so the rest of the buffer needs the loop that
    // follows. For "open" that loop starts at index 4, the terminator itself, and runs to the last
    // byte.
    EXPECT_STREQ(event->name(), entry.second);
    // NUL padded to the end of the fixed buffer.
    for (std::size_t i = std::strlen(entry.second); i < devent::Event::kNameSize; ++i) {
      EXPECT_EQ(event->name()[i], '\0') << entry.second;
    }
  }
  EXPECT_STREQ(devent::kStopSourceEvent.name(), "stopsource");
  EXPECT_FALSE(devent::kOpenEvent.op);
}

}  // namespace
}  // namespace state_test
}  // namespace orvex
