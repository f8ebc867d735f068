#ifndef BENCH_CONTENT_H_
#define BENCH_CONTENT_H_

#include <string>

namespace bench {

// The directory of DASH content made by bench/make_content.sh (ffmpeg) under
// the build tree, made on first use: `size` as "1280x720", `seconds` long.
// Empty, with the reason printed, when it could not be made.
std::string Content(const std::string& name, const std::string& size, int seconds);

// The first three fields of /proc/loadavg, for the record of a run.
std::string LoadAverage();

}  // namespace bench

#endif  // BENCH_CONTENT_H_
