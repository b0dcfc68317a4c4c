/* Kernel files over POSIX descriptors. The handle is the descriptor itself.
 *
 * Every descriptor opened here gets a read buffer of its own, so that the
 * many small reads of a clipboard file's header and directory cost no system
 * call each, while a read of kDirectReadSize (128 KiB) or more that the
 * buffer does not hold goes straight into the caller's buffer (for rows of
 * 24,000 bytes a read per row measured slower than the copy out of the
 * buffer). The buffer holds the bytes [bufferStart, bufferStart +
 * bufferLength) of the file; the logical position is bufferStart + bufferPos
 * and the descriptor's own offset is bufferStart + bufferLength. Writes are
 * never gathered: each one reaches the descriptor before KrnFileWrite returns,
 * so that its failure is reported there.
 *
 * The per-descriptor state lives in a table of atomic pointers indexed by the
 * descriptor, in chunks that are allocated on open under a mutex and never
 * freed, so that reads, seeks and writes find their state without a lock.
 * A handle is used by one thread at a time; different handles may be used by
 * different threads at once. */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "exports.h"

namespace {

constexpr size_t kReadBufferSize = 128 * 1024;
/* A read of at least this many bytes that the buffer does not hold goes
 * straight into the caller's buffer: copying it through the read buffer costs
 * more than the system call that it would save. */
constexpr size_t kDirectReadSize = 128 * 1024;
constexpr size_t kBufferAlignment = 4096;
constexpr size_t kMaxTransfer = INT32_MAX; /* the largest count that a result can report */

struct OpenFile {
    explicit OpenFile(int descriptor) : fd(descriptor) {}
    ~OpenFile() { std::free(buffer); }
    OpenFile(const OpenFile &) = delete;
    OpenFile &operator=(const OpenFile &) = delete;

    int fd;
    int64_t bufferStart = 0;
    size_t bufferLength = 0;
    size_t bufferPos = 0;
    uint8_t *buffer = nullptr; /* allocated on the first small read */

    int64_t logical_position() const { return bufferStart + static_cast<int64_t>(bufferPos); }
    void drop_buffer_at(int64_t position) {
        bufferStart = position;
        bufferLength = 0;
        bufferPos = 0;
    }
};

constexpr size_t kChunkBits = 10;
constexpr size_t kChunkSize = size_t{1} << kChunkBits;
constexpr size_t kChunkCount = 4096; /* descriptors 0 to 4 Mi - 1 are buffered */

struct Chunk {
    std::atomic<OpenFile *> slots[kChunkSize] = {};
};

std::atomic<Chunk *> g_chunks[kChunkCount] = {};
std::mutex g_tableMutex;

bool in_table(int32_t fd) { return fd >= 0 && static_cast<size_t>(fd) < kChunkSize * kChunkCount; }

inline __attribute__((always_inline)) OpenFile *find_file(int32_t fd) {
    if (!in_table(fd)) {
        return nullptr;
    }
    const auto index = static_cast<size_t>(fd);
    Chunk *chunk = g_chunks[index >> kChunkBits].load(std::memory_order_acquire);
    if (chunk == nullptr) {
        return nullptr;
    }
    return chunk->slots[index & (kChunkSize - 1)].load(std::memory_order_acquire);
}

/* Stores the state of a freshly opened descriptor. A state still in its slot
 * belongs to a descriptor that was closed behind the kernel's back: the
 * system has just handed out the number again, so the old state is stale. */
bool install_file(OpenFile *file) {
    if (!in_table(file->fd)) {
        return false;
    }
    const auto index = static_cast<size_t>(file->fd);
    std::lock_guard<std::mutex> lock(g_tableMutex);
    std::atomic<Chunk *> &chunkSlot = g_chunks[index >> kChunkBits];
    Chunk *chunk = chunkSlot.load(std::memory_order_relaxed);
    if (chunk == nullptr) {
        chunk = new (std::nothrow) Chunk();
        if (chunk == nullptr) {
            return false;
        }
        chunkSlot.store(chunk, std::memory_order_release);
    }
    delete chunk->slots[index & (kChunkSize - 1)].exchange(file, std::memory_order_acq_rel);
    return true;
}

OpenFile *remove_file(int32_t fd) {
    if (!in_table(fd)) {
        return nullptr;
    }
    const auto index = static_cast<size_t>(fd);
    std::lock_guard<std::mutex> lock(g_tableMutex);
    Chunk *chunk = g_chunks[index >> kChunkBits].load(std::memory_order_relaxed);
    if (chunk == nullptr) {
        return nullptr;
    }
    return chunk->slots[index & (kChunkSize - 1)].exchange(nullptr, std::memory_order_acq_rel);
}

/* Reads until at least `wanted` bytes (at most `capacity`) have arrived, the
 * file ends or an error occurs. Returns the bytes read, or -1 for an error
 * before any byte. */
int64_t read_some(int fd, uint8_t *target, size_t capacity, size_t wanted) {
    size_t done = 0;
    while (done < wanted) {
        const ssize_t n = ::read(fd, target + done, capacity - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n == 0) {
            break;
        }
        if (errno == EINTR) {
            continue;
        }
        if (done == 0) {
            return -1;
        }
        break;
    }
    return static_cast<int64_t>(done);
}

int64_t write_all(int fd, const uint8_t *source, size_t count) {
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd, source + done, count - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (done == 0) {
            return -1;
        }
        break;
    }
    return static_cast<int64_t>(done);
}

bool ensure_buffer(OpenFile &file) {
    if (file.buffer == nullptr) {
        /* Page-aligned: the system copies into a buffer whose start is not
         * aligned to 32 bytes several times more slowly on some machines. */
        file.buffer = static_cast<uint8_t *>(std::aligned_alloc(kBufferAlignment, kReadBufferSize));
    }
    return file.buffer != nullptr;
}

/* Copies a few bytes without a library call: the rows of a narrow bitmap are
 * read a few bytes at a time. */
inline void copy_bytes(uint8_t *target, const uint8_t *source, size_t count) {
    if (count > 16) {
        std::memcpy(target, source, count);
    } else if (count >= 8) {
        uint64_t head = 0;
        uint64_t tail = 0;
        std::memcpy(&head, source, 8);
        std::memcpy(&tail, source + count - 8, 8);
        std::memcpy(target, &head, 8);
        std::memcpy(target + count - 8, &tail, 8);
    } else if (count >= 4) {
        uint32_t head = 0;
        uint32_t tail = 0;
        std::memcpy(&head, source, 4);
        std::memcpy(&tail, source + count - 4, 4);
        std::memcpy(target, &head, 4);
        std::memcpy(target + count - 4, &tail, 4);
    } else if (count > 0) {
        target[0] = source[0];
        target[count / 2] = source[count / 2];
        target[count - 1] = source[count - 1];
    }
}

int32_t read_buffered(OpenFile &file, uint8_t *target, size_t wanted) {
    const size_t buffered = std::min(file.bufferLength - file.bufferPos, wanted);
    if (buffered > 0) {
        std::memcpy(target, file.buffer + file.bufferPos, buffered);
        file.bufferPos += buffered;
    }
    if (buffered == wanted) {
        return static_cast<int32_t>(wanted);
    }
    file.drop_buffer_at(file.bufferStart + static_cast<int64_t>(file.bufferLength));
    const size_t rest = wanted - buffered;
    if (rest >= kDirectReadSize || !ensure_buffer(file)) {
        const int64_t n = read_some(file.fd, target + buffered, rest, rest);
        if (n < 0) {
            return buffered > 0 ? static_cast<int32_t>(buffered) : -1;
        }
        file.bufferStart += n;
        return static_cast<int32_t>(buffered + static_cast<size_t>(n));
    }
    const int64_t n = read_some(file.fd, file.buffer, kReadBufferSize, rest);
    if (n < 0) {
        return buffered > 0 ? static_cast<int32_t>(buffered) : -1;
    }
    file.bufferLength = static_cast<size_t>(n);
    const size_t copied = std::min(file.bufferLength, rest);
    std::memcpy(target + buffered, file.buffer, copied);
    file.bufferPos = copied;
    return static_cast<int32_t>(buffered + copied);
}

int32_t clamp_position(int64_t position) {
    return position > INT32_MAX ? INT32_MAX : static_cast<int32_t>(position);
}

/* The descriptor's open flags for the run time's flags, or -1 when they hold
 * a bit that is not understood. Truncation needs write access: Linux would
 * truncate a file opened read-only. */
int translate_flags(int32_t flags) {
    constexpr uint32_t kAccessMask = 0x3u;
    constexpr uint32_t kKnown = KRN_O_BINARY | KRN_O_CREAT | KRN_O_TRUNC | kAccessMask;
    const auto bits = static_cast<uint32_t>(flags);
    if ((bits & ~kKnown) != 0) {
        return -1;
    }
    int result = O_CLOEXEC;
    switch (bits & kAccessMask) {
    case 0:
        result |= O_RDONLY;
        break;
    case 1:
        result |= O_WRONLY;
        break;
    case 2:
        result |= O_RDWR;
        break;
    default:
        return -1;
    }
    if ((bits & KRN_O_TRUNC) != 0) {
        if ((bits & kAccessMask) == 0) {
            return -1;
        }
        result |= O_TRUNC;
    }
    if ((bits & KRN_O_CREAT) != 0) {
        result |= O_CREAT;
    }
    return result;
}

/* Every file is readable under the run time's permission model; only the
 * write bit decides whether a created file is read-only. */
bool translate_mode(int32_t mode, mode_t *permissions) {
    const auto bits = static_cast<uint32_t>(mode);
    if ((bits & ~uint32_t{KRN_S_IREAD | KRN_S_IWRITE}) != 0) {
        return false;
    }
    *permissions = (bits & KRN_S_IWRITE) != 0 ? 0666 : 0444;
    return true;
}

/* KrnFileRead for every read that the buffer does not hold in full. */
__attribute__((noinline)) int32_t read_uncommon(OpenFile *state, int32_t file, void *buffer,
                                                uint32_t count) {
    if (file < 0 || (buffer == nullptr && count > 0)) {
        errno = file < 0 ? EBADF : EFAULT;
        return -1;
    }
    const size_t wanted = std::min(size_t{count}, kMaxTransfer);
    if (wanted == 0) {
        return 0;
    }
    auto *target = static_cast<uint8_t *>(buffer);
    if (state == nullptr) {
        const int64_t n = read_some(file, target, wanted, wanted);
        return static_cast<int32_t>(n);
    }
    return read_buffered(*state, target, wanted);
}

}  // namespace

extern "C" {

int32_t VEX_CALL KrnFileOpen(const char *path, int32_t flags, int32_t mode) {
    mode_t permissions = 0;
    const int openFlags = translate_flags(flags);
    if (path == nullptr || openFlags < 0 || !translate_mode(mode, &permissions)) {
        errno = EINVAL;
        return -1;
    }
    int fd = -1;
    do {
        fd = ::open(path, openFlags, permissions);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return -1;
    }
    auto *file = new (std::nothrow) OpenFile(fd);
    if (file == nullptr) {
        ::close(fd);
        errno = ENOMEM;
        return -1;
    }
    if (!install_file(file)) {
        delete file; /* beyond the table: the descriptor works unbuffered */
    }
    return fd;
}

int32_t VEX_CALL KrnFileClose(int32_t file) {
    if (file < 0) {
        errno = EBADF;
        return -1;
    }
    delete remove_file(file);
    return ::close(file) == 0 ? 0 : -1;
}

int32_t VEX_CALL KrnFileRead(int32_t file, void *buffer, uint32_t count) {
    /* The common case first, kept free of the rest so that it stays short: a
     * read that the buffer holds in full. The buffer holds at most
     * kReadBufferSize bytes, so the count fits the result. */
    OpenFile *state = find_file(file);
    if (__builtin_expect(state != nullptr && buffer != nullptr && count != 0 &&
                             count <= state->bufferLength - state->bufferPos,
                         1)) {
        copy_bytes(static_cast<uint8_t *>(buffer), state->buffer + state->bufferPos, count);
        state->bufferPos += count;
        return static_cast<int32_t>(count);
    }
    return read_uncommon(state, file, buffer, count);
}

/* Origin 0 takes the offset as an unsigned position; origins 1 and 2 take it
 * as a signed displacement from the current position or the end. Returns the
 * new position (INT32_MAX for one beyond it), or -1 with nothing changed. */
int32_t VEX_CALL KrnFileSeek(int32_t file, uint32_t offset, int32_t origin) {
    if (file < 0) {
        errno = EBADF;
        return -1;
    }
    const auto displacement = static_cast<int64_t>(static_cast<int32_t>(offset));
    OpenFile *state = find_file(file);
    if (state == nullptr) {
        const int whence = origin == 0   ? SEEK_SET
                           : origin == 1 ? SEEK_CUR
                           : origin == 2 ? SEEK_END
                                         : -1;
        if (whence < 0) {
            errno = EINVAL;
            return -1;
        }
        const off_t result =
            ::lseek(file, origin == 0 ? static_cast<off_t>(offset) : displacement, whence);
        return result < 0 ? -1 : clamp_position(result);
    }
    int64_t target = 0;
    switch (origin) {
    case 0:
        target = static_cast<int64_t>(offset);
        break;
    case 1:
        target = state->logical_position() + displacement;
        break;
    case 2: {
        struct stat info {};
        if (::fstat(file, &info) != 0) {
            return -1;
        }
        target = static_cast<int64_t>(info.st_size) + displacement;
        break;
    }
    default:
        errno = EINVAL;
        return -1;
    }
    if (target < 0) {
        errno = EINVAL;
        return -1;
    }
    const int64_t bufferEnd = state->bufferStart + static_cast<int64_t>(state->bufferLength);
    if (state->bufferLength > 0 && target >= state->bufferStart && target <= bufferEnd) {
        state->bufferPos = static_cast<size_t>(target - state->bufferStart);
        return clamp_position(target);
    }
    if (::lseek(file, static_cast<off_t>(target), SEEK_SET) < 0) {
        return -1;
    }
    state->drop_buffer_at(target);
    return clamp_position(target);
}

int32_t VEX_CALL KrnFileWrite(int32_t file, const void *buffer, uint32_t count) {
    if (file < 0 || (buffer == nullptr && count > 0)) {
        errno = file < 0 ? EBADF : EFAULT;
        return -1;
    }
    OpenFile *state = find_file(file);
    if (state != nullptr && state->bufferLength > 0) {
        /* The descriptor stands at the end of the buffered bytes; the write
         * belongs at the logical position. */
        const int64_t position = state->logical_position();
        if (state->bufferPos != state->bufferLength &&
            ::lseek(file, static_cast<off_t>(position), SEEK_SET) < 0) {
            return -1;
        }
        state->drop_buffer_at(position);
    }
    const size_t wanted = std::min(size_t{count}, kMaxTransfer);
    if (wanted == 0) {
        return 0;
    }
    const int64_t n = write_all(file, static_cast<const uint8_t *>(buffer), wanted);
    if (state != nullptr && n > 0) {
        state->bufferStart += n;
    }
    return static_cast<int32_t>(n);
}

}  // extern "C"
