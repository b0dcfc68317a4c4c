// Reading a clipboard file from disk: the file edge of directory.h. Every
// read is positioned (pread), so one open file serves every step.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "host/container/directory.h"
#include "host/sys/unique_fd.h"

namespace vexclip::host {

class ClipFile {
public:
    // Opens `file` for reading; isOpen() says whether it could be.
    explicit ClipFile(const std::filesystem::path &file);

    bool isOpen() const { return static_cast<bool>(fd_); }
    int openError() const { return openError_; }  // errno of a failed open
    int fd() const { return fd_.get(); }
    uint64_t size() const { return size_; }

    // The header and directory bytes (see DirectoryExtent), as many as the
    // file holds.
    std::vector<uint8_t> head() const;
    // An entry's whole block; throws Error (FLT_ERR_READ) when it runs past
    // the end of the file.
    std::vector<uint8_t> block(const ClipEntry &entry) const;
    // Up to `count` bytes from the entry's offset, as far as the file goes:
    // past the block's length when it is shorter, as the module reads a
    // bitmap header whatever the length says.
    std::vector<uint8_t> blockStart(const ClipEntry &entry, std::size_t count) const;

private:
    UniqueFd fd_;
    int openError_ = 0;
    uint64_t size_ = 0;
};

// Reads the directory of a clipboard file of any layout. A file of another
// kind, or one that cannot be opened, gives no entries. Throws Error when
// an NT directory is cut short.
ClipDirectory ReadClipDirectory(const std::filesystem::path &file);

// Reads an entry's data block, all `length` bytes of it; throws Error when
// the block runs past the end of the file.
std::vector<uint8_t> ReadClipEntry(const std::filesystem::path &file, const ClipEntry &entry);

// Throws Error (not found, out of memory, input/output) for errno `error`.
[[noreturn]] void FailWithErrno(const std::string &what, int error);

}  // namespace vexclip::host
