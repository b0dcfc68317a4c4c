/*
 * Works out the bytes of a picture's padded rows and either returns them or throws, so callers can
 * run it ahead of allocating.
 */
#include "host/pictures/limits.h"

#include <string>

#include "host/module/error.h"
#include "host/pictures/dib_rows.h"

namespace vexclip::host {

uint64_t CheckImageBytes(const PictureLimits &limits, uint64_t width, uint64_t height,
                         uint64_t bits) {
    const std::optional<uint32_t> row = DibRowLength(width, bits);
    // An overflow in row length or product leaves this empty and is refused like an excess. A
    // total equal to the limit passes.
    const std::optional<uint64_t> bytes = row ? CheckedMul(uint64_t{*row}, height) : std::nullopt;
    if (bytes && *bytes <= limits.maxImageBytes) return *bytes;
    const std::string needs =
        bytes ? std::to_string(*bytes) + " bytes" : std::string("more bytes than can be counted");
    throw Error(ErrorCode::TooLarge,
                "image too large: " + std::to_string(width) + " × " + std::to_string(height) +
                    " at " + std::to_string(bits) + (bits == 1 ? " bit needs " : " bits needs ") +
                    needs + ", over the limit of " + std::to_string(limits.maxImageBytes));
}

}  // namespace vexclip::host
