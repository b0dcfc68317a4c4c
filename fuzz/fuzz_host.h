// Shared pieces of the fuzz harnesses: a private scratch file, the result
// codes a call may answer with, and a count of open file descriptors.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vexclip/vexclip.h"
#include "vexclip/vexkern.h"

namespace fuzzhost {

// One scratch file per process, rewritten for every input. It is removed as
// soon as it is made and reached by its descriptor's name under /proc, so
// that no run leaves it behind, however the run ends.
inline int ScratchFd() {
    static const int fd = [] {
        const char *folder = std::getenv("TMPDIR");
        std::string templ = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") +
                            "/vexclip-fuzz-XXXXXX";
        const int made = mkstemp(templ.data());
        if (made < 0 || unlink(templ.c_str()) != 0) std::abort();
        return made;
    }();
    return fd;
}

inline const std::string &ScratchPath() {
    static const std::string path = "/proc/self/fd/" + std::to_string(ScratchFd());
    return path;
}

inline void WriteScratch(const uint8_t *data, size_t size) {
    const int fd = ScratchFd();
    if (ftruncate(fd, 0) != 0) std::abort();
    size_t done = 0;
    while (done < size) {
        const ssize_t put = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (put <= 0) std::abort();
        done += static_cast<size_t>(put);
    }
}

inline int OpenDescriptors() {
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    if (d == nullptr) return -1;
    while (readdir(d) != nullptr) ++n;
    closedir(d);
    return n;
}

// Codes that the module's operations may answer with, beside values passed on
// from a host callback.
inline bool IsModuleCode(FltResult r) {
    switch (r) {
    case FLT_SUCCESS:
    case FLT_ERR_NOMEM:
    case FLT_ERR_WRITE:
    case FLT_ERR_READ:
    case FLT_ERR_NOFILE:
    case FLT_ERR_FORMAT:
    case FLT_ERR_OPEN:
    case FLT_ERR_CREATE:
    case FLT_ERR_COMPRESSION:
    case FLT_ERR_BPP:
    case 0:
        return true;
    default:
        return false;
    }
}

[[noreturn]] inline void Fail(const char *what, long value) {
    std::fprintf(stderr, "fuzz check failed: %s (%ld)\n", what, value);
    std::abort();
}

// Reads fuzzer-chosen numbers from the end of the input.
struct Tail {
    const uint8_t *data;
    size_t size;
    uint32_t Take32() {
        uint32_t v = 0;
        for (int i = 0; i < 4 && size > 0; ++i) v = (v << 8) | data[--size];
        return v;
    }
    uint8_t Take8() { return size > 0 ? data[--size] : 0; }
};

}  // namespace fuzzhost
