// An output file that replaces its target only when it is complete: it is
// written under a new, unpredictable name in the target's directory (created
// with O_EXCL) and renamed into place by commit(). Until then the target is
// untouched; an output that is not committed is removed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "host/sys/unique_fd.h"

namespace vexclip::host {

class OutputFile {
public:
    explicit OutputFile(const std::filesystem::path &target);  // throws std::system_error
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;
    ~OutputFile();

    int fd() const { return fd_.get(); }
    const std::string &temporaryPath() const { return temporary_; }
    // Closes the descriptor, for writers that open the file by name.
    void closeDescriptor() { fd_.close(); }

    // Flushes, closes and renames into place; throws std::system_error.
    void commit();

private:
    std::filesystem::path target_;
    std::string temporary_;
    UniqueFd fd_;
    bool committed_ = false;
};

// Writes all of `count` bytes at `offset`; throws std::system_error naming
// `what`.
void WriteAt(int fd, const void *data, std::size_t count, uint64_t offset, const std::string &what);

}  // namespace vexclip::host
