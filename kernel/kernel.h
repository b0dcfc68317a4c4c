// The module's binding to the kernel: the success test of each kernel call,
// and guards that give back what a call acquired.
#pragma once

#include <cstdint>

#include "vexclip/vexkern.h"

namespace vexclip {

// A read or write succeeds only when it moved exactly the bytes asked for.
inline bool MovedAll(int32_t moved, uint32_t asked) {
    return moved >= 0 && static_cast<uint32_t>(moved) == asked;
}

inline bool OpenSucceeded(int32_t handle) { return handle >= 0; }

inline bool ReadAll(int32_t file, void *buffer, uint32_t count) {
    return MovedAll(KrnFileRead(file, buffer, count), count);
}

inline bool WriteAll(int32_t file, const void *buffer, uint32_t count) {
    return MovedAll(KrnFileWrite(file, buffer, count), count);
}

inline void SeekTo(int32_t file, uint32_t offset) { KrnFileSeek(file, offset, 0); }

// A file handle opened by the module, closed when the guard ends unless it
// was closed explicitly before.
class FileGuard {
public:
    explicit FileGuard(int32_t handle) : handle_(handle) {}
    FileGuard(const FileGuard &) = delete;
    FileGuard &operator=(const FileGuard &) = delete;
    ~FileGuard() { Close(); }

    int32_t get() const { return handle_; }
    bool valid() const { return OpenSucceeded(handle_); }
    void Close() {
        if (valid()) KrnFileClose(handle_);
        handle_ = -1;
    }

private:
    int32_t handle_;
};

// A kernel memory block, released when the guard ends unless released before.
class MemBlock {
public:
    MemBlock() = default;
    explicit MemBlock(uint32_t size) : block_(KrnMemAlloc(size)) {}
    MemBlock(const MemBlock &) = delete;
    MemBlock &operator=(const MemBlock &) = delete;
    ~MemBlock() { Release(); }

    bool valid() const { return block_ != nullptr; }
    uint8_t *bytes() const { return static_cast<uint8_t *>(block_); }
    void Allocate(uint32_t size) {
        Release();
        block_ = KrnMemAlloc(size);
    }
    void Release() {
        if (block_ != nullptr) KrnMemFree(block_);
        block_ = nullptr;
    }

private:
    void *block_ = nullptr;
};

}  // namespace vexclip
