// Whole-file reading and little-endian fields, for the image readers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "host/pictures/dib_rows.h"

namespace vexclip::cli {

inline std::vector<uint8_t> ReadFileBytes(const std::filesystem::path &file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open the file");
    // The extra parentheses keep this from being parsed as a function declaration.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    // Reaching the end of the file does not set bad, so an empty file gives an empty vector.
    if (in.bad()) throw std::runtime_error("cannot read the file");
    return bytes;
}

// Any size other than 4 or 2 reads a single byte, as the palette loop does.
inline uint32_t GetLe(const std::vector<uint8_t> &b, std::size_t at, int size) {
    if (at + static_cast<std::size_t>(size) > b.size())
        throw std::runtime_error("the file is cut short");
    const uint8_t *p = b.data() + at;
    return size == 4 ? host::Le32(p) : size == 2 ? host::Le16(p) : p[0];
}

// The caller provides the room at p; sizes other than 4 write 16 bits.
inline void PutLe(uint8_t *p, uint32_t v, int size) {
    if (size == 4) {
        host::PutLe32(p, v);
    } else {
        host::PutLe16(p, v);
    }
}

}  // namespace vexclip::cli
