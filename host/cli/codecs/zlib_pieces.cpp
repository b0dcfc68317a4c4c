#include "host/cli/codecs/zlib_pieces.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>

namespace vexclip::cli {
namespace {

// zlib counts in unsigned int; longer data goes in parts of this size.
constexpr std::size_t kZlibPart = std::size_t{1} << 30;

// A system_error, as the failures of the file the stream goes to are: zlib
// fails for want of memory, or on a fault of ours.
[[noreturn]] void Fail(const char *doing, const z_stream &stream, int code) {
    std::string text = std::string("cannot deflate the image (") + doing;
    if (stream.msg != nullptr) text += std::string(": ") + stream.msg;
    throw std::system_error(std::make_error_code(code == Z_MEM_ERROR ? std::errc::not_enough_memory
                                                                     : std::errc::invalid_argument),
                            text + ")");
}

}  // namespace

std::array<uint8_t, 2> ZlibHeader(int level) {
    // zlib's own choice of the level field: 0 fastest ... 3 slowest.
    const unsigned flags = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    unsigned header = (Z_DEFLATED + ((15 - 8) << 4)) << 8 | flags << 6;
    header += 31 - header % 31;
    return {static_cast<uint8_t>(header >> 8), static_cast<uint8_t>(header)};
}

std::array<uint8_t, 4> ZlibTrailer(uint32_t adler) {
    return {static_cast<uint8_t>(adler >> 24), static_cast<uint8_t>(adler >> 16),
            static_cast<uint8_t>(adler >> 8), static_cast<uint8_t>(adler)};
}

uint32_t Adler32(uint32_t adler, const uint8_t *data, std::size_t length) {
    while (length > 0) {
        const std::size_t part = std::min(length, kZlibPart);
        adler = static_cast<uint32_t>(::adler32(adler, data, static_cast<uInt>(part)));
        data += part;
        length -= part;
    }
    return adler;
}

uint32_t CombineAdler32(uint32_t first, uint32_t second, uint64_t secondLength) {
    static_assert(sizeof(z_off_t) >= 8, "lengths of more than 2 GiB need a 64-bit z_off_t");
    return static_cast<uint32_t>(
        ::adler32_combine(first, second, static_cast<z_off_t>(secondLength)));
}

PieceDeflater::PieceDeflater(const DeflateSettings &settings) {
    // Raw deflate: the pieces carry no zlib header or trailer of their own.
    const int result = deflateInit2(&stream_, settings.level, Z_DEFLATED, -15, settings.memoryLevel,
                                    settings.strategy);
    if (result != Z_OK) Fail("setting up", stream_, result);
}

PieceDeflater::~PieceDeflater() { deflateEnd(&stream_); }

void PieceDeflater::start(const uint8_t *before, std::size_t beforeLength, ByteBuffer &out) {
    int result = deflateReset(&stream_);
    if (result != Z_OK) Fail("resetting", stream_, result);
    if (beforeLength > 0) {
        const std::size_t primed = std::min(beforeLength, kDeflateWindow);
        result = deflateSetDictionary(&stream_, before + beforeLength - primed,
                                      static_cast<uInt>(primed));
        if (result != Z_OK) Fail("priming", stream_, result);
    }
    out.resize(std::max<std::size_t>(out.capacity(), 64 << 10));
    produced_ = 0;
}

void PieceDeflater::add(const uint8_t *data, std::size_t length, ByteBuffer &out) {
    run(data, length, Z_NO_FLUSH, out);
}

void PieceDeflater::end(bool last, ByteBuffer &out) {
    run(nullptr, 0, last ? Z_FINISH : Z_SYNC_FLUSH, out);
    out.resize(produced_);
}

void PieceDeflater::run(const uint8_t *data, std::size_t length, int flush, ByteBuffer &out) {
    std::size_t fed = 0;
    for (;;) {
        const std::size_t take = std::min(length - fed, kZlibPart);
        const bool final = fed + take == length;
        stream_.next_in = const_cast<Bytef *>(data != nullptr ? data + fed : nullptr);
        stream_.avail_in = static_cast<uInt>(take);
        const int mode = final ? flush : Z_NO_FLUSH;
        for (;;) {
            if (produced_ == out.size()) out.resize(out.size() + out.size() / 2 + 4096);
            const std::size_t space =
                std::min<std::size_t>(out.size() - produced_, std::numeric_limits<uInt>::max());
            stream_.next_out = out.data() + produced_;
            stream_.avail_out = static_cast<uInt>(space);
            const int result = ::deflate(&stream_, mode);
            produced_ += space - stream_.avail_out;
            if (result == Z_STREAM_END) break;
            if (result != Z_OK && result != Z_BUF_ERROR) Fail("deflating", stream_, result);
            // Done with this input when all of it went in and the output
            // had room left: a flush is then complete too.
            if (stream_.avail_in == 0 && stream_.avail_out != 0 && mode != Z_FINISH) break;
        }
        fed += take;
        if (final) break;
    }
}

}  // namespace vexclip::cli
