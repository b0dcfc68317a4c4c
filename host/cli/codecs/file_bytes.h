// Whole-file reading and little-endian fields, for the image readers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace vexclip::cli {

inline std::vector<uint8_t> ReadFileBytes(const std::filesystem::path &file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open the file");
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error("cannot read the file");
    return bytes;
}

inline uint32_t GetLe(const std::vector<uint8_t> &b, std::size_t at, int size) {
    if (at + static_cast<std::size_t>(size) > b.size())
        throw std::runtime_error("the file is cut short");
    uint32_t v = 0;
    for (int i = size - 1; i >= 0; --i) v = v << 8 | b[at + static_cast<std::size_t>(i)];
    return v;
}

inline void PutLe(uint8_t *p, uint32_t v, int size) {
    for (int i = 0; i < size; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace vexclip::cli
