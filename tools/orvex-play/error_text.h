#ifndef TOOLS_ORVEX_PLAY_ERROR_TEXT_H_
#define TOOLS_ORVEX_PLAY_ERROR_TEXT_H_

#include <string>

#include "orvex/types/error.h"

namespace orvex_play {

// A reason a person can read for a player error: never empty, never a bare
// error number. `message_json` is the OnErrorMsg text for the same error (may
// be empty); for a network error it names the failing request, e.g.
// "HTTP 404 for http://host/seg-3.m4s", "connection refused for ...",
// "timed out after 10 s for ...". `preparing`: the error ended the prepare,
// where an unreadable document means the manifest is not DASH.
std::string DescribeError(orvex::ErrorType code, const std::string& message_json,
                          bool preparing);

// True for the errors the player plays on through (an unsupported track).
bool IsWarning(orvex::ErrorType code);

}  // namespace orvex_play

#endif  // TOOLS_ORVEX_PLAY_ERROR_TEXT_H_
