#ifndef DASHORVEX_LOWLATENCY_H_
#define DASHORVEX_LOWLATENCY_H_

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "dashorvex/lowlatency_config.h"

namespace orvex {

enum CatchUpStatue : int { kCTU_Invalid = 0, kCTU_Ready = 1, kCTU_Catching = 2 };

// The catch-up rule engine of low-latency live playback: the latency figures
// of the current stream and the rules, read from a JSON rule file, that say
// when to catch up (Ready -> Catching -> Ready) and at which rate.
//
// Rule file: "dashorvex.json" in the folder of the player's configuration
// file, that is <resource path>video_player_ruvion/dashorvex.json when the
// platform names a resource path, else the device's fixed path
// /opt/usr/apps/com.quessa.tv.tarvo-daemon/res/dashorvex.json.
//
// Rule language, over the figures C (current latency), M (maximum), T
// (target), S (threshold), B (buffered time) and decimal constants:
//   list       := condition ("and" condition)*        blanks are ignored
//   condition  := expression compare expression       compare: > >= == != <= <
//   expression := term | term op term                 op: + - * /
// A term's kind is the first of C, M, T, S, B, digit found in it (so 2T is T).
// A figure below 0 counts as 0.
// The right-hand side starts at the first digit or C/M/T/S after the compare,
// so B can only stand first on the left. Values are doubles.
//
// Threads and ownership:
//  - init() is called by the low-latency configuration, on the application
//    thread or the track source's event thread (both may race: it serialises
//    on mutex_). changeState() and changeRate() are called by the catch-up
//    task. The rule tables are touched only under mutex_, so a reload never
//    shows a half-built table to a decision.
//  - The figures below are written without mutex_ (catch-up task: current
//    latency and buffer; configuration: target, maximum, rate) and read by
//    the latency properties and the buffering handling on other threads.
//    Each is an independent atomic value; no pair of them is read as a unit.
//
// mutex_ protects: state_change_maps_, rate_change_maps_, and serialises
// init/changeState/changeRate. It is a leaf lock: nothing is called under it
// except logging.
class LLCatchup {
 public:
  enum OperandType : int {
    kCurLatency = 0,
    kMaxLatency = 1,
    kTargetLatency = 2,
    kTargetThreshold = 3,
    kBufferTime = 4,
    kConstant = 5,
    kOperandInvalid = 6,
  };
  enum OperatorType : int {
    kSolo = 0,
    kAdd = 1,
    kSubtract = 2,
    kMultiply = 3,
    kDivide = 4,
    kOperatorInvalid = 5,
  };
  enum CompareType : int {
    kGreater = 0,
    kGreaterEqual = 1,
    kEqual = 2,
    kNotEqual = 3,
    kLessEqual = 4,
    kLess = 5,
    kCompareInvalid = 6,
  };
  enum RuleItemNameType : int { kRuleStateName = 0, kRuleCondition = 1, kRulePlaybackRate = 2 };

  struct OperandItem {
    OperandType first = kOperandInvalid;
    OperandType second = kOperandInvalid;
    OperatorType op = kSolo;
    double first_constant = 0.0;
    double second_constant = 0.0;
  };
  struct SingleCond {
    OperandItem left;
    CompareType compare = kCompareInvalid;
    OperandItem right;
  };
  struct StateChangeMap {
    CatchUpStatue from = kCTU_Invalid;
    CatchUpStatue to = kCTU_Invalid;
    std::vector<SingleCond> conditions;
  };
  struct PlaybackRateChangeMap {
    std::vector<SingleCond> conditions;
    int rate_index = 6;
  };

  LLCatchup() = default;
  LLCatchup(const LLCatchup&) = delete;
  LLCatchup& operator=(const LLCatchup&) = delete;

  // Reads the rule file into fresh tables and replaces the current ones only
  // when the whole file is good; on any failure (unreadable, not JSON, a bad
  // rule) the previous rules and figures stay as they were and false is
  // returned after an error line.
  bool init();
  // Decides the catch-up state from the state rules by their position:
  // rule 1 takes Ready to Catching, rule 2 or 3 take Catching to Ready, and
  // catching ends once the latency is at or below EndingLatencyMs().
  CatchUpStatue changeState();
  // The rate of the first rate rule that holds, else 1.0; never above
  // RateCap().
  double changeRate();
  // Catching ends at or below this latency: the ending latency, or, for a
  // target below it, the lower of it and target + threshold.
  int64_t EndingLatencyMs() const;
  // The fastest rate catching may use: max_playback_rate_, at least 1.0;
  // unbounded when that is 0 or not a number.
  double RateCap() const;

  // Where init() looks for the rule file.
  static std::string RuleFilePath();

  // Who configured low latency: the application's settings win over the
  // stream's hints, figure by figure, whichever came first.
  enum class Origin { kApplication, kStream };
  // Keeps `config` as what `origin` asks for and returns the figures in
  // force. Not locked: its one caller, the low-latency configuration,
  // serialises the calls.
  dinternal::LowLatencyConfig Configure(Origin origin, const dinternal::LowLatencyConfig& config);

  // Text checks and parsing, pure functions of their text. The Parse*
  // functions that can meet a malformed text return false instead of
  // guessing; the validation does not catch every such text.
  static bool IsValid(const std::string& text, RuleItemNameType type);
  static bool IsSubCharValid(const std::string& text, const std::string& allowed);
  static bool IsReal(const std::string& text);
  static std::string removeBlanks_(const std::string& text);
  static CatchUpStatue ParseStatue(const std::string& text);
  static int ParsePlaybackrate(const std::string& text);
  static double RateOfIndex(int rate_index);
  static bool ParseConditionList(const std::string& text, std::vector<SingleCond>* out);
  static bool ParseSCCondition(const std::string& text, SingleCond* out);
  static bool ParseOperandItem(const std::string& text, OperandItem* out);
  static OperandType ParseOperandType(const std::string& text);
  static bool ParseOperandConstant(const std::string& text, double* out);
  static CompareType ParseCompareType(const std::string& text);
  static OperatorType ParseOperatorType(char c);

  // Evaluation over the current figures.
  double GetOperandValue(OperandType type, double constant) const;
  double CalOperandItemValue(const OperandItem& item) const;
  bool RunCondition(const std::vector<SingleCond>& conditions) const;

  // Figures; see the thread notes above.
  std::atomic<CatchUpStatue> state_{kCTU_Ready};
  std::atomic<double> rate_{1.0};
  std::atomic<double> max_mute_playback_rate_{0.0};
  std::atomic<double> max_playback_rate_{0.0};
  std::atomic<int64_t> schedule_interval_ms_{3000};
  std::atomic<int64_t> max_latency_ms_{6000};
  std::atomic<int64_t> target_threshold_ms_{0};
  std::atomic<int64_t> target_latency_ms_{0};
  std::atomic<int64_t> catchup_ending_latency_ms_{0};
  std::atomic<int64_t> cur_latency_ms_{0};
  std::atomic<int64_t> buffer_time_ms_{0};

 private:
  std::mutex mutex_;
  std::vector<StateChangeMap> state_change_maps_;
  std::vector<PlaybackRateChangeMap> rate_change_maps_;
  // Configure() only.
  dinternal::LowLatencyConfig application_config_;
  dinternal::LowLatencyConfig stream_config_;
};

}  // namespace orvex

#endif  // DASHORVEX_LOWLATENCY_H_
