// Loading the catch-up rule file and deciding on it.

#include "dashorvex/lowlatency.h"

#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <utility>

#include "platform/log.h"
#include "platform/services.h"

namespace orvex {

namespace {

constexpr const char* kDefaultRulePath =
    "/opt/usr/apps/com.quessa.tv.tarvo-daemon/res/dashorvex.json";
constexpr const char* kRulePathUnderResource = "video_player_ruvion/dashorvex.json";
// A rule file is a few kilobytes. A larger one is a mistake (a directory
// even reports a size near 2^63), refused before anything is allocated.
constexpr std::streamoff kMaxRuleFileSize = 1024 * 1024;
// The file is five levels deep; the reader recurses per level.
constexpr int kMaxJsonDepth = 32;

constexpr const char* kTaskKey = "CTU(Catch-up) task";
constexpr const char* kStateRulesKey = "catchup-state-change";
constexpr const char* kRateRulesKey = "playback-rate-change in Catching state";

// One file's worth, complete before it replaces what is loaded.
struct LoadedRules {
  int64_t schedule_interval_ms = 0;
  int64_t target_latency_ms = 0;
  int64_t target_threshold_ms = 0;
  int64_t max_latency_ms = 0;
  int64_t max_playback_rate = 0;
  int64_t max_mute_playback_rate = 0;
  int64_t catchup_ending_latency_ms = 0;
  std::vector<LLCatchup::StateChangeMap> state_rules;
  std::vector<LLCatchup::PlaybackRateChangeMap> rate_rules;
};

void LogRefused(const std::string& why) {
  LOG_ERROR("Parse config file error \"%s\"", why.c_str());
}

bool ReadDocument(const std::string& path, Json::Value* root) {
  std::ifstream file(path, std::ios::in | std::ios::binary | std::ios::ate);
  if (!file.is_open()) {
    LogRefused("cannot open " + path);
    return false;
  }
  const std::streamoff size = file.tellg();
  if (size < 0 || size > kMaxRuleFileSize) {
    LogRefused(path + " is not a rule file of at most 1 MiB");
    return false;
  }
  std::string text(static_cast<size_t>(size), '\0');
  file.seekg(0, std::ios::beg);
  if (!file.read(&text[0], size)) {
    LogRefused("cannot read " + path);
    return false;
  }
  Json::CharReaderBuilder builder;
  builder["allowComments"] = true;
  builder["collectComments"] = true;
  builder["stackLimit"] = kMaxJsonDepth;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  bool parsed = false;
  try {
    parsed = reader->parse(text.data(), text.data() + text.size(), root, &errors);
  } catch (const std::exception& e) {
    // The reader throws rather than reports when nesting passes its limit.
    errors = e.what();
  }
  if (parsed && !root->isObject()) {
    parsed = false;
    errors = "the document is not a JSON object";
  }
  if (!parsed) LogRefused(errors);
  return parsed;
}

// A missing key reads 0 and a fraction is cut toward zero; anything that is
// not a number (text, true, an array) refuses the file instead of guessing.
bool ReadInteger(const Json::Value& root, const char* key, int64_t* out) {
  const Json::Value& value = root[key];
  if (value.isNull()) {
    *out = 0;
    return true;
  }
  if (value.isInt64()) {
    *out = value.asInt64();
    return true;
  }
  if (value.isDouble() && !value.isUInt64()) {
    const double d = value.asDouble();
    if (std::isfinite(d) && d > -9223372036854775808.0 && d < 9223372036854775808.0) {
      *out = static_cast<int64_t>(d);
      return true;
    }
  }
  LogRefused(std::string("\"") + key + "\" is not a 64-bit integer");
  return false;
}

bool ReadFigures(const Json::Value& root, LoadedRules* rules) {
  return ReadInteger(root, "schedule-interval-ms", &rules->schedule_interval_ms) &&
         ReadInteger(root, "target-latency-ms", &rules->target_latency_ms) &&
         ReadInteger(root, "target-threshold-ms", &rules->target_threshold_ms) &&
         ReadInteger(root, "max-latency-ms", &rules->max_latency_ms) &&
         ReadInteger(root, "max-playback-rate", &rules->max_playback_rate) &&
         ReadInteger(root, "max-mute-playback-rate", &rules->max_mute_playback_rate) &&
         ReadInteger(root, "catchup-ending-latency", &rules->catchup_ending_latency_ms);
}

// The "data" array of one rule set, each rule checked to be `width` strings.
// A missing set is an empty one.
bool RuleArray(const Json::Value& task, const char* set_key, unsigned width,
               std::vector<std::vector<std::string>>* out) {
  out->clear();
  const Json::Value& set = task[set_key];
  if (set.isNull()) return true;
  if (!set.isObject()) {
    LogRefused(std::string("\"") + set_key + "\" is not an object");
    return false;
  }
  const Json::Value& data = set["data"];
  if (data.isNull()) return true;
  if (!data.isArray()) {
    LogRefused(std::string("\"") + set_key + "\" data is not an array");
    return false;
  }
  for (Json::ArrayIndex i = 0; i < data.size(); ++i) {
    const Json::Value& rule = data[i];
    bool ok = rule.isArray() && rule.size() == width;
    for (Json::ArrayIndex j = 0; ok && j < width; ++j) ok = rule[j].isString();
    if (!ok) {
      LogRefused(std::string("\"") + set_key + "\" rule " + std::to_string(i + 1) +
                 " is not an array of " + std::to_string(width) + " strings");
      return false;
    }
    std::vector<std::string> parts;
    for (Json::ArrayIndex j = 0; j < width; ++j) parts.push_back(rule[j].asString());
    out->push_back(std::move(parts));
  }
  return true;
}

bool ReadRuleSets(const Json::Value& root, LoadedRules* rules) {
  const Json::Value& task = root[kTaskKey];
  if (!task.isNull() && !task.isObject()) {
    LogRefused(std::string("\"") + kTaskKey + "\" is not an object");
    return false;
  }
  const Json::Value empty(Json::objectValue);
  const Json::Value& sets = task.isNull() ? empty : task;

  std::vector<std::vector<std::string>> texts;
  if (!RuleArray(sets, kStateRulesKey, 3, &texts)) return false;
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::vector<std::string>& t = texts[i];
    LLCatchup::StateChangeMap map;
    if (!LLCatchup::IsValid(t[0], LLCatchup::kRuleStateName) ||
        !LLCatchup::IsValid(t[1], LLCatchup::kRuleCondition) ||
        !LLCatchup::IsValid(t[2], LLCatchup::kRuleStateName) ||
        !LLCatchup::ParseConditionList(t[1], &map.conditions)) {
      LOG_ERROR("[lltask] state rule %zu refused", i + 1);
      return false;
    }
    map.from = LLCatchup::ParseStatue(t[0]);
    map.to = LLCatchup::ParseStatue(t[2]);
    rules->state_rules.push_back(std::move(map));
  }

  if (!RuleArray(sets, kRateRulesKey, 2, &texts)) return false;
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::vector<std::string>& t = texts[i];
    LLCatchup::PlaybackRateChangeMap map;
    if (!LLCatchup::IsValid(t[0], LLCatchup::kRuleCondition) ||
        !LLCatchup::IsValid(t[1], LLCatchup::kRulePlaybackRate) ||
        !LLCatchup::ParseConditionList(t[0], &map.conditions)) {
      LOG_ERROR("[lltask] rate rule %zu refused", i + 1);
      return false;
    }
    map.rate_index = LLCatchup::ParsePlaybackrate(t[1]);
    rules->rate_rules.push_back(std::move(map));
  }
  return true;
}

bool Compare(LLCatchup::CompareType type, double left, double right) {
  if (std::isnan(left) || std::isnan(right)) return false;  // "!=" too
  switch (type) {
    case LLCatchup::kGreater:
      return left > right;
    case LLCatchup::kGreaterEqual:
      return left >= right;
    case LLCatchup::kEqual:
      return left == right;
    case LLCatchup::kNotEqual:
      return left != right;
    case LLCatchup::kLessEqual:
      return left <= right;
    case LLCatchup::kLess:
      return left < right;
    default:
      return false;
  }
}

// A figure below 0 (a clock ahead of the position, a negative number in the
// file) counts as 0: read as unsigned it would be years and start a 2.0x
// catch-up while ahead of live.
double AsRuleValue(int64_t value) { return static_cast<double>(std::max<int64_t>(0, value)); }

}  // namespace

std::string LLCatchup::RuleFilePath() {
  std::string path = kDefaultRulePath;
  if (char* resource = appfw_get_resource_path()) {
    if (resource[0] != '\0') path = std::string(resource) + kRulePathUnderResource;
    std::free(resource);
  }
  return path;
}

bool LLCatchup::init() {
  const std::string path = RuleFilePath();
  LOG_INFO("catch-up rule file : %s", path.c_str());
  LoadedRules fresh;
  Json::Value root;
  if (!ReadDocument(path, &root) || !ReadFigures(root, &fresh) || !ReadRuleSets(root, &fresh)) {
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    rate_ = 1.0;
    schedule_interval_ms_ = fresh.schedule_interval_ms;
    target_latency_ms_ = fresh.target_latency_ms;
    target_threshold_ms_ = fresh.target_threshold_ms;
    max_latency_ms_ = fresh.max_latency_ms;
    max_playback_rate_ = static_cast<double>(fresh.max_playback_rate);
    max_mute_playback_rate_ = static_cast<double>(fresh.max_mute_playback_rate);
    catchup_ending_latency_ms_ = fresh.catchup_ending_latency_ms;
    // The old tables move into `fresh` and are freed after the lock.
    state_change_maps_.swap(fresh.state_rules);
    rate_change_maps_.swap(fresh.rate_rules);
  }
  return true;
}

double LLCatchup::GetOperandValue(OperandType type, double constant) const {
  switch (type) {
    case kCurLatency:
      return AsRuleValue(cur_latency_ms_);
    case kMaxLatency:
      return AsRuleValue(max_latency_ms_);
    case kTargetLatency:
      return AsRuleValue(target_latency_ms_);
    case kTargetThreshold:
      return AsRuleValue(target_threshold_ms_);
    case kBufferTime:
      return AsRuleValue(buffer_time_ms_);
    case kConstant:
      return constant;
    default:
      LOG_ERROR("invalid operand value!");
      return 0.0;
  }
}

double LLCatchup::CalOperandItemValue(const OperandItem& item) const {
  const double first = GetOperandValue(item.first, item.first_constant);
  if (item.op == kSolo) return first;
  if (item.op == kOperatorInvalid) return 0.0;
  const double second = GetOperandValue(item.second, item.second_constant);
  switch (item.op) {
    case kAdd:
      return first + second;
    case kSubtract:
      return first - second;
    case kMultiply:
      return first * second;
    case kDivide:
      return first / second;  // by zero: IEEE infinity or NaN
    default:
      return 0.0;
  }
}

bool LLCatchup::RunCondition(const std::vector<SingleCond>& conditions) const {
  for (const SingleCond& c : conditions) {
    if (!Compare(c.compare, CalOperandItemValue(c.left), CalOperandItemValue(c.right))) {
      return false;
    }
  }
  return true;
}

CatchUpStatue LLCatchup::changeState() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Rules count by position; one the file does not have never holds.
  auto holds = [this](size_t index) {
    return index < state_change_maps_.size() && RunCondition(state_change_maps_[index].conditions);
  };
  CatchUpStatue state = state_;
  bool check_ending = false;
  if (state == kCTU_Ready) {
    if (holds(0)) {
      state = kCTU_Catching;
      check_ending = true;
    }
  } else if (state == kCTU_Catching) {
    if (holds(1) || holds(2)) {
      state = kCTU_Ready;
    } else {
      check_ending = true;
    }
  }
  if (check_ending && !(EndingLatencyMs() < std::max<int64_t>(0, cur_latency_ms_))) {
    state = kCTU_Ready;
  }
  state_ = state;
  return state;
}

dinternal::LowLatencyConfig LLCatchup::Configure(Origin origin,
                                                 const dinternal::LowLatencyConfig& config) {
  (origin == Origin::kApplication ? application_config_ : stream_config_) = config;
  return dinternal::Merged(application_config_, stream_config_);
}

int64_t LLCatchup::EndingLatencyMs() const {
  const int64_t target = std::max<int64_t>(0, target_latency_ms_);
  const int64_t ending = std::max<int64_t>(0, catchup_ending_latency_ms_);
  if (target >= ending) return ending;
  // The file's ending latency sits just above the file's target; a target
  // moved below it would stop catching far behind the new target. Compared
  // before the sum: the figures may be as large as their texts allow.
  const int64_t threshold = std::max<int64_t>(0, target_threshold_ms_);
  return threshold >= ending - target ? ending : target + threshold;
}

double LLCatchup::RateCap() const {
  const double cap = max_playback_rate_;
  // 0 (the file without the figure) or not a number: no cap. Catching up
  // never plays slower than normal, so a cap below 1.0 is 1.0.
  if (!(cap > 0.0)) return std::numeric_limits<double>::infinity();
  return std::max(1.0, cap);
}

double LLCatchup::changeRate() {
  std::lock_guard<std::mutex> lock(mutex_);
  double rate = 1.0;
  for (const PlaybackRateChangeMap& rule : rate_change_maps_) {
    if (RunCondition(rule.conditions)) {
      rate = RateOfIndex(rule.rate_index);
      break;
    }
  }
  rate = std::min(rate, RateCap());
  rate_ = rate;
  return rate;
}

}  // namespace orvex
