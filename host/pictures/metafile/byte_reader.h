// Little-endian fields read from a record's bytes. Every read names its
// offset inside the record and is checked against the record's length; a
// read past the end answers false and leaves the value untouched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

namespace vexclip::metafile {

using Bytes = std::span<const uint8_t>;

class ByteReader {
public:
    explicit ByteReader(Bytes bytes) : bytes_(bytes) {}

    std::size_t size() const { return bytes_.size(); }
    Bytes bytes() const { return bytes_; }

    bool has(std::size_t offset, std::size_t count) const {
        return offset <= bytes_.size() && count <= bytes_.size() - offset;
    }

    bool u8(std::size_t offset, uint8_t &out) const {
        if (!has(offset, 1)) return false;
        out = bytes_[offset];
        return true;
    }
    bool u16(std::size_t offset, uint16_t &out) const {
        if (!has(offset, 2)) return false;
        out = static_cast<uint16_t>(bytes_[offset] | bytes_[offset + 1] << 8);
        return true;
    }
    bool i16(std::size_t offset, int16_t &out) const {
        uint16_t v = 0;
        if (!u16(offset, v)) return false;
        out = static_cast<int16_t>(v);
        return true;
    }
    bool u32(std::size_t offset, uint32_t &out) const {
        if (!has(offset, 4)) return false;
        out = static_cast<uint32_t>(bytes_[offset]) |
              static_cast<uint32_t>(bytes_[offset + 1]) << 8 |
              static_cast<uint32_t>(bytes_[offset + 2]) << 16 |
              static_cast<uint32_t>(bytes_[offset + 3]) << 24;
        return true;
    }
    bool i32(std::size_t offset, int32_t &out) const {
        uint32_t v = 0;
        if (!u32(offset, v)) return false;
        out = static_cast<int32_t>(v);
        return true;
    }
    bool f32(std::size_t offset, float &out) const {
        uint32_t v = 0;
        if (!u32(offset, v)) return false;
        std::memcpy(&out, &v, sizeof out);
        return true;
    }

    // The bytes [offset, offset + count), when the record holds them.
    std::optional<Bytes> slice(std::size_t offset, std::size_t count) const {
        if (!has(offset, count)) return std::nullopt;
        return bytes_.subspan(offset, count);
    }

    // Values read without a check, for fields whose presence the caller
    // tested with has(); absent bytes read as zero.
    uint32_t u32At(std::size_t offset) const {
        uint32_t v = 0;
        u32(offset, v);
        return v;
    }
    int32_t i32At(std::size_t offset) const {
        int32_t v = 0;
        i32(offset, v);
        return v;
    }
    uint16_t u16At(std::size_t offset) const {
        uint16_t v = 0;
        u16(offset, v);
        return v;
    }
    int16_t i16At(std::size_t offset) const {
        int16_t v = 0;
        i16(offset, v);
        return v;
    }
    uint8_t u8At(std::size_t offset) const {
        uint8_t v = 0;
        u8(offset, v);
        return v;
    }

private:
    Bytes bytes_;
};

// count * unit + base, when it fits in a size_t and in `limit`.
inline std::optional<std::size_t> CheckedExtent(std::size_t base, std::size_t count,
                                                std::size_t unit, std::size_t limit) {
    std::size_t product = 0;
    std::size_t sum = 0;
    if (__builtin_mul_overflow(count, unit, &product)) return std::nullopt;
    if (__builtin_add_overflow(base, product, &sum)) return std::nullopt;
    if (sum > limit) return std::nullopt;
    return sum;
}

}  // namespace vexclip::metafile
