// Rows written into an output file in chunks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vexclip::host {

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
