// Text for JSON and other UTF-8 readers from bytes that may not be UTF-8:
// file names are bytes.
#pragma once

#include <string>
#include <string_view>

namespace vexclip::host {

// `bytes` with each byte that is not part of a well-formed UTF-8 sequence
// (no overlong forms, surrogates or code points above U+10FFFF) as U+FFFD.
std::string ValidUtf8(std::string_view bytes);

// Whether `bytes` is well-formed UTF-8 as it stands.
bool IsValidUtf8(std::string_view bytes);

// "ff00" for the bytes 0xFF 0x00.
std::string HexBytes(std::string_view bytes);

}  // namespace vexclip::host
