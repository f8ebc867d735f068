#ifndef ORVEXCORE_BASE64_H_
#define ORVEXCORE_BASE64_H_

#include <string>

// The component's interface: exported by its shared library, which is
// built with hidden visibility.
#pragma GCC visibility push(default)

namespace base64 {

// Standard Base64 (RFC 4648 alphabet, '=' padding) of `size` bytes at
// `data`. Empty for null data or a size of 0 or less.
std::string Base64Encode(const char* data, int size);

}  // namespace base64

#pragma GCC visibility pop

#endif  // ORVEXCORE_BASE64_H_
