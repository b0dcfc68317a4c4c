// An output file that replaces its target only when it is complete: it is
// written under a new, unpredictable name in the target's directory (created
// with O_EXCL) and renamed into place by commit(). Until then the target is
// untouched; an output that is not committed is removed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "host/unique_fd.h"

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

// Rows of one length that belong at fixed places in a file, gathered into a
// chunk of about 1 MiB (at least one row) and written with one pwrite per run
// of adjacent rows. Rows may come in any order; rows that come one after
// another in the file (ascending) or one before another (descending, filled
// from the chunk's end) share a write. Every write is checked: a failure
// throws std::system_error naming `what`, from row() or flush(). The caller
// must flush() after the last row. Each written chunk is also handed to the
// system's writeback at once, so that the disk works while the next rows are
// made rather than all at the final fsync.
class RowChunkWriter {
public:
    RowChunkWriter(int fd, uint64_t dataOffset, std::size_t rowLength, bool descending,
                   std::string what);

    // The place of the row with file index `index` (row `index` begins at
    // dataOffset + index * rowLength); the caller fills all rowLength bytes
    // before the next call. May write earlier rows.
    uint8_t *row(uint64_t index);
    void flush();

private:
    int fd_;
    uint64_t dataOffset_;
    std::size_t rowLength_;
    bool descending_;
    std::string what_;
    std::size_t capacity_;  // rows in the chunk
    std::vector<uint8_t> chunk_;
    uint64_t base_ = 0;  // file index of the chunk's first slot
    uint64_t low_ = 0;   // the run held: file indices [low_, high_)
    uint64_t high_ = 0;
};

}  // namespace vexclip::host
