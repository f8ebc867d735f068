#ifndef DASHORVEX_INTERNAL_H_
#define DASHORVEX_INTERNAL_H_

#include <json/json.h>

#include <cstdint>
#include <string>
#include <vector>

#include "orvex/types/error.h"

namespace orvex {
namespace dinternal {

// Splits "<width>X<height>" (upper-case X). False, with an error line, when
// there is no X or a part is not a number that fits an int.
bool ParseResolution(std::string text, int* width, int* height);

// Signed decimal at the start of `text` (leading blanks and a sign allowed,
// trailing text ignored). False when no digits start the text or the value
// does not fit.
bool ParseLeadingInt64(const std::string& text, int64_t* value);

// ---- Error classification ----
// True for the errors that are only warnings (unsupported audio codec, video
// codec, subtitle): they never make error reporting one-shot.
bool IsWarning(const ErrorType& error);

// Compact JSON as handed to the application: no blanks, members in
// ascending key order, a newline at the end.
std::string WriteCompactJson(const Json::Value& value);

// `text` cut at every `separator`; an empty text gives one empty part.
std::vector<std::string> Split(const std::string& text, char separator);

// Whole-text decimal readers for numbers that arrive in the source's texts:
// blanks around the number allowed, nothing else; false (value untouched)
// when the text is not such a number or it does not fit.
bool ParseDecimal(const std::string& text, int* value);
bool ParseDecimal(const std::string& text, int64_t* value);
bool ParseDecimal(const std::string& text, uint32_t* value);
bool ParseDecimal(const std::string& text, uint64_t* value);
bool ParseDecimal(const std::string& text, float* value);

// Trick play: the seek step and the time per step (ms) for an absolute rate;
// rates outside the table get the defaults, with an error line.
int64_t GetSeekPos(double rate);
int GetWaiting(double rate);

}  // namespace dinternal
}  // namespace orvex

#endif  // DASHORVEX_INTERNAL_H_
