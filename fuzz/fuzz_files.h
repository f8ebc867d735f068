#ifndef FUZZ_FUZZ_FILES_H_
#define FUZZ_FUZZ_FILES_H_

// For the parsers that read a file the platform names: a private resource
// folder for the whole run, and the input written where the parser looks.

#include <cstddef>
#include <cstdint>
#include <string>

namespace orvex_fuzz {

// Writes `data` to `relative_path` under the run's resource folder (created
// on first use, with the platform pointed at it) and returns the full path.
std::string WriteResource(const std::string& relative_path, const uint8_t* data, size_t size);

}  // namespace orvex_fuzz

#endif  // FUZZ_FUZZ_FILES_H_
