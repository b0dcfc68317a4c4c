// One zlib stream made of pieces deflated apart, on any threads, and joined
// in order, as pigz makes its streams. Each piece is primed with the last
// 32 KiB of the data before it as its dictionary, so that it loses few
// matches at its start; every piece but the last ends with a sync flush (an
// empty stored block, which ends on a byte boundary), the last one ends the
// deflate data; the stream's Adler-32 is combined from the pieces'.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include <zlib.h>

namespace vexclip::cli {

// An allocator whose resize leaves new bytes as they are instead of zeroing
// them: for buffers written before they are read, whose untouched pages then
// take no memory.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <typename U>
    UninitialisedAllocator(const UninitialisedAllocator<U> &) noexcept {}
    template <typename U>
    void construct(U *p) noexcept {
        ::new (static_cast<void *>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U *p, Args &&...args) {
        ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
    }
};
using ByteBuffer = std::vector<uint8_t, UninitialisedAllocator<uint8_t>>;

// The window of a deflate stream: the most that a dictionary primes.
inline constexpr std::size_t kDeflateWindow = 32768;

struct DeflateSettings {
    int level = 6;
    int memoryLevel = 8;
    int strategy = Z_DEFAULT_STRATEGY;
};

// The stream's first two bytes: deflate with a 32 KiB window at `level`.
std::array<uint8_t, 2> ZlibHeader(int level);

// The last four: the Adler-32 of the data, most significant byte first.
std::array<uint8_t, 4> ZlibTrailer(uint32_t adler);

uint32_t Adler32(uint32_t adler, const uint8_t *data, std::size_t length);
// The Adler-32 of two pieces of data one after the other.
uint32_t CombineAdler32(uint32_t first, uint32_t second, uint64_t secondLength);

// Deflates the pieces of a stream one at a time; one for each thread.
class PieceDeflater {
public:
    explicit PieceDeflater(const DeflateSettings &settings);  // throws std::system_error
    ~PieceDeflater();
    PieceDeflater(const PieceDeflater &) = delete;
    PieceDeflater &operator=(const PieceDeflater &) = delete;

    // A piece in three steps: start() primes it with the `beforeLength`
    // bytes that precede it in the stream (only the last 32 KiB count) and
    // empties `out`; add() deflates data in as many parts as wanted; end()
    // ends the piece, which leaves its deflate bytes in `out`. Each throws
    // std::system_error.
    void start(const uint8_t *before, std::size_t beforeLength, ByteBuffer &out);
    void add(const uint8_t *data, std::size_t length, ByteBuffer &out);
    void end(bool last, ByteBuffer &out);

private:
    void run(const uint8_t *data, std::size_t length, int flush, ByteBuffer &out);

    z_stream stream_{};
    std::size_t produced_ = 0;  // bytes of `out` written
};

}  // namespace vexclip::cli
