/* Kernel files over the C run time's low-level calls. The handle is the run
 * time's descriptor, and the open flags and permission modes are the run
 * time's own values, passed through unchanged. */
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <sys/stat.h>

#include <climits>
#include <cstdint>

#include "kernel_api.h"

namespace {

/* The run time moves at most INT_MAX bytes per call and reports the count as
 * an int; a kernel result is a 32-bit count as well. */
constexpr uint32_t kMaxTransfer = INT_MAX;

int32_t clamp_position(long long position) {
    return position > INT32_MAX ? INT32_MAX : static_cast<int32_t>(position);
}

}  // namespace

extern "C" {

int32_t VEX_CALL KrnFileOpen(const char *path, int32_t flags, int32_t mode) {
    if (path == nullptr) {
        return -1;
    }
    return _open(path, flags, mode);
}

int32_t VEX_CALL KrnFileClose(int32_t file) {
    if (file < 0) {
        return -1;
    }
    return _close(file) == 0 ? 0 : -1;
}

/* Reads until the count has arrived or the file ends; a failure before the
 * first byte answers -1. */
int32_t VEX_CALL KrnFileRead(int32_t file, void *buffer, uint32_t count) {
    if (file < 0 || (buffer == nullptr && count > 0)) {
        return -1;
    }
    const uint32_t wanted = count < kMaxTransfer ? count : kMaxTransfer;
    auto *target = static_cast<uint8_t *>(buffer);
    uint32_t done = 0;
    while (done < wanted) {
        const int n = _read(file, target + done, wanted - done);
        if (n < 0) {
            return done > 0 ? static_cast<int32_t>(done) : -1;
        }
        if (n == 0) {
            break;
        }
        done += static_cast<uint32_t>(n);
    }
    return static_cast<int32_t>(done);
}

/* Origin 0 takes the offset as an unsigned position; origins 1 and 2 take it
 * as a signed displacement from the current position or the end. Returns the
 * new position (INT32_MAX for one beyond it), or -1. */
int32_t VEX_CALL KrnFileSeek(int32_t file, uint32_t offset, int32_t origin) {
    if (file < 0) {
        return -1;
    }
    long long position = -1;
    switch (origin) {
    case 0:
        position = _lseeki64(file, static_cast<long long>(offset), SEEK_SET);
        break;
    case 1:
        position = _lseeki64(file, static_cast<int32_t>(offset), SEEK_CUR);
        break;
    case 2:
        position = _lseeki64(file, static_cast<int32_t>(offset), SEEK_END);
        break;
    default:
        return -1;
    }
    return position < 0 ? -1 : clamp_position(position);
}

int32_t VEX_CALL KrnFileWrite(int32_t file, const void *buffer, uint32_t count) {
    if (file < 0 || (buffer == nullptr && count > 0)) {
        return -1;
    }
    const uint32_t wanted = count < kMaxTransfer ? count : kMaxTransfer;
    const auto *source = static_cast<const uint8_t *>(buffer);
    uint32_t done = 0;
    while (done < wanted) {
        const int n = _write(file, source + done, wanted - done);
        if (n <= 0) {
            return done > 0 ? static_cast<int32_t>(done) : -1;
        }
        done += static_cast<uint32_t>(n);
    }
    return static_cast<int32_t>(done);
}

}  // extern "C"
