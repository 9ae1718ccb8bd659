// UTF-8 checks for text that comes from files, the network or the file system.
#pragma once

#include <string>
#include <string_view>

namespace tessavane {

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF). NUL bytes are allowed.
bool is_valid_utf8(std::string_view text);

// `text` with every ill-formed sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

}  // namespace tessavane
