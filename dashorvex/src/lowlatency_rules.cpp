// The text side of the catch-up rules: validation of each rule part and the
// parse of condition lists into the structures the decisions evaluate.

#include <charconv>
#include <cmath>

#include "dashorvex/lowlatency.h"
#include "platform/log.h"

namespace orvex {

namespace {

// Checks single characters, not their order: "dna" passes here and is refused later by
// ParseSCCondition because it has no comparison.
constexpr const char* kConditionChars = " CMTSB*+=><and.0123456789";
constexpr const char* kCompareStart = "><=!";
// The right-hand side can start only with one of these: B is missing on
// purpose, so "T>B" reads ">B" as the comparison, which never holds.
constexpr const char* kRightStart = "0123456789CMTS";
constexpr const char* kOperators = "+-*/";

// Ties a rate's text in the rule file to the index kept in a parsed rule and to the speed played.
// ParsePlaybackrate and RateOfIndex both search this table, so a new row serves both, provided its
// index is unique and differs from kRateIndexOther.
struct RateText {
  const char* text;
  int index;
  double rate;
};
constexpr RateText kRates[] = {
    {"1.0x", 1, 1.0}, {"1.25x", 2, 1.25}, {"1.5x", 3, 1.5}, {"1.75x", 4, 1.75}, {"2.0x", 5, 2.0},
};
// Must have no row in kRates: RateOfIndex then finds nothing and falls back to normal speed.
constexpr int kRateIndexOther = 6;

}  // namespace

// The rule loader calls this on each part before parsing it, and a false refuses the whole file.
bool LLCatchup::IsValid(const std::string& text, RuleItemNameType type) {
  switch (type) {
    case kRuleStateName:
      if (text == "Ready" || text == "Catching") return true;
      LOG_ERROR("[lltask]\"%s\" invalid kCTU_State", text.c_str());
      return false;
    case kRuleCondition:
      if (IsSubCharValid(text, kConditionChars)) return true;
      LOG_ERROR("[lltask] Invalid string \"%s\"", text.c_str());
      return false;
    case kRulePlaybackRate:
      if (text.empty() || text.back() != 'x') return false;
      return IsReal(text);
  }
  // Reached only by a type value outside the three cases, since each of them returns.
  LOG_ERROR("[lltask] Invalid RuleItemNameType \"%s\"", text.c_str());
  return false;
}

bool LLCatchup::IsSubCharValid(const std::string& text, const std::string& allowed) {
  return text.find_first_not_of(allowed) == std::string::npos;
}

// Checks shape, not whether the rate is a known one: "3.0x" passes and ParsePlaybackrate later
// maps it to kRateIndexOther.
bool LLCatchup::IsReal(const std::string& text) {
  if (text.empty() || text.front() == '.' || text.back() != 'x') {
    LOG_ERROR("[lltask]\"%s\" invalid, first or back is dot character", text.c_str());
    return false;
  }
  // Stops one short of the end, because the last character is the 'x' already checked above.
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    const char c = text[i];
    if ((c < '0' || c > '9') && c != '.') {
      LOG_ERROR("\"%s\" invalid, contain other charactors beside dot or numerical character",
                text.c_str());
      return false;
    }
  }
  return true;
}

std::string LLCatchup::removeBlanks_(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != ' ') out.push_back(c);
  }
  return out;
}

CatchUpStatue LLCatchup::ParseStatue(const std::string& text) {
  if (text == "Ready") return kCTU_Ready;
  if (text == "Catching") return kCTU_Catching;
  return kCTU_Invalid;
}

// Compares the text, not the number, so "1.50x" does not match "1.5x" and ends up playing at 1.0.
int LLCatchup::ParsePlaybackrate(const std::string& text) {
  for (const RateText& r : kRates) {
    if (text == r.text) return r.index;
  }
  return kRateIndexOther;
}

double LLCatchup::RateOfIndex(int rate_index) {
  for (const RateText& r : kRates) {
    if (rate_index == r.index) return r.rate;
  }
  return 1.0;
}

// The conditions of one list must all hold, as RunCondition evaluates them. A blank text succeeds
// with an empty list, and RunCondition is true for an empty list, so such a rule always applies.
bool LLCatchup::ParseConditionList(const std::string& text, std::vector<SingleCond>* out) {
  out->clear();
  // Blanks go first, so the pieces reach the number parser and the exact comparison match without
  // them: "C > T + S" becomes "C>T+S".
  const std::string compact = removeBlanks_(text);
  if (compact.empty()) {
    LOG_ERROR("string \"%s\" is empty", text.c_str());
    return true;
  }
  // Collected apart from *out, which therefore stays empty when a later condition is refused.
  std::vector<SingleCond> conditions;
  size_t begin = 0;
  while (true) {
    const size_t end = compact.find("and", begin);
    SingleCond cond;
    // "C>T+SandB>2" is cut into "C>T+S" and "B>2". A trailing "and" leaves an empty last piece,
    // which is refused for having no comparison.
    if (!ParseSCCondition(compact.substr(begin, end == std::string::npos ? end : end - begin),
                          &cond)) {
      return false;
    }
    conditions.push_back(cond);
    if (end == std::string::npos) break;
    begin = end + 3;
  }
  for (size_t i = 0; i < conditions.size(); ++i) {
    const SingleCond& c = conditions[i];
    LOG_INFO(
        "[%d]: compareType[%d], OP1{%d, %d, %d, %.1f, %.1f}, OP2{%d, %d, %d, %.1f, %.1f} "
        "(NOTE: 0C_1M_2T_3S_4B, 1+_2-_3*_4/)",
        static_cast<int>(i), c.compare, c.left.first, c.left.second, c.left.op,
        c.left.first_constant, c.left.second_constant, c.right.first, c.right.second, c.right.op,
        c.right.first_constant, c.right.second_constant);
  }
  *out = std::move(conditions);
  return true;
}

// Cuts the text at two points: the first comparison character, and the first character after it
// that can start a right side. "C>=T+S" gives "C", ">=" and "T+S".
bool LLCatchup::ParseSCCondition(const std::string& text, SingleCond* out) {
  const size_t op_begin = text.find_first_of(kCompareStart);
  if (op_begin == std::string::npos) {
    // Without a comparison there is nothing to decide on; guessing one would
    // turn a typing error into a rule.
    LOG_ERROR("[lltask] condition \"%s\" has no comparison", text.c_str());
    return false;
  }
  size_t op_end = text.find_first_of(kRightStart, op_begin);
  // substr(op_end) below would throw on npos; at text.size() it returns an empty string.
  if (op_end == std::string::npos) op_end = text.size();
  const std::string left = text.substr(0, op_begin);
  const std::string compare = text.substr(op_begin, op_end - op_begin);
  const std::string right = text.substr(op_end);
  LOG_INFO("opd1[%s], compare[%s], opd2[%s]", left.c_str(), compare.c_str(), right.c_str());
  SingleCond cond;
  if (!ParseOperandItem(left, &cond.left) || !ParseOperandItem(right, &cond.right)) return false;
  // An unknown comparison is not refused here. "C=>T" gives kCompareInvalid, which Compare answers
  // with false, so the rule loads but never holds.
  cond.compare = ParseCompareType(compare);
  *out = cond;
  return true;
}

// Splits at the first operator: "T+S" becomes target, kAdd, threshold, and "5" a lone constant.
// Only constants can fail; a term of no known kind is stored as kOperandInvalid, which
// GetOperandValue logs and counts as 0.
bool LLCatchup::ParseOperandItem(const std::string& text, OperandItem* out) {
  OperandItem item;
  const size_t op = text.find_first_of(kOperators);
  const std::string first = op == std::string::npos ? text : text.substr(0, op);
  item.first = ParseOperandType(first);
  if (item.first == kConstant && !ParseOperandConstant(first, &item.first_constant)) return false;
  if (op == std::string::npos) {
    item.second = kOperandInvalid;
    // kSolo makes CalOperandItemValue return the first operand without reading the second.
    item.op = kSolo;
  } else {
    const std::string second = text.substr(op + 1);
    item.op = ParseOperatorType(text[op]);
    item.second = ParseOperandType(second);
    if (item.second == kConstant && !ParseOperandConstant(second, &item.second_constant)) {
      return false;
    }
  }
  *out = item;
  return true;
}

LLCatchup::OperandType LLCatchup::ParseOperandType(const std::string& text) {
  // The first kind found wins wherever it stands, so "2T" is the target.
  if (text.find('C') != std::string::npos) return kCurLatency;
  if (text.find('M') != std::string::npos) return kMaxLatency;
  if (text.find('T') != std::string::npos) return kTargetLatency;
  if (text.find('S') != std::string::npos) return kTargetThreshold;
  if (text.find('B') != std::string::npos) return kBufferTime;
  // Comes after the letters, so a term is a constant only when it names none of the five figures.
  if (text.find_first_of("1234567890.") != std::string::npos) return kConstant;
  return kOperandInvalid;
}

bool LLCatchup::ParseOperandConstant(const std::string& text, double* out) {
  // from_chars ignores the process locale (a decimal comma elsewhere would
  // change what a rule means) and tells whether the whole term was a number.
  double value = 0.0;
  const char* begin = text.data();
  const char* end = begin + text.size();
  // The fixed format takes no exponent, so "1e3" stops at the 'e' and is refused by the end check,
  // as "1.2.3" is at its second dot.
  const auto result = std::from_chars(begin, end, value, std::chars_format::fixed);
  if (result.ec != std::errc() || result.ptr != end || !std::isfinite(value)) {
    LOG_ERROR("[lltask] \"%s\" is not a number", text.c_str());
    return false;
  }
  *out = value;
  return true;
}

// The whole text has to match, so a lone "=" is invalid and equality needs "==".
LLCatchup::CompareType LLCatchup::ParseCompareType(const std::string& text) {
  if (text == ">") return kGreater;
  if (text == ">=") return kGreaterEqual;
  if (text == "==") return kEqual;
  if (text == "!=") return kNotEqual;
  if (text == "<=") return kLessEqual;
  if (text == "<") return kLess;
  return kCompareInvalid;
}

LLCatchup::OperatorType LLCatchup::ParseOperatorType(char c) {
  switch (c) {
    case '+':
      return kAdd;
    case '-':
      return kSubtract;
    case '*':
      return kMultiply;
    case '/':
      return kDivide;
    // ParseOperandItem passes only characters found in kOperators, so it does not get here unless
    // that list gains one without a case.
    default:
      return kOperatorInvalid;
  }
}

}  // namespace orvex
