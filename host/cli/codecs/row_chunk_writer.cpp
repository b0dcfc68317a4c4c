/*
 * Gathers neighbouring rows in a buffer so that they reach the file in one positioned write
 * instead of one each. row() hands out the place for a row and flush() writes the pending run,
 * rows low_ up to but not including high_; a final flush() is needed after the last row.
 */
#include "host/cli/codecs/row_chunk_writer.h"

#include <fcntl.h>

#include <algorithm>
#include <utility>

#include "host/sys/output_file.h"

namespace vexclip::host {

namespace {

constexpr std::size_t kChunkBytes = std::size_t{1} << 20;

}  // namespace

// Capacity is at least one row, even for rows longer than a chunk; 3000-byte rows fit 349 times.
RowChunkWriter::RowChunkWriter(int fd, uint64_t dataOffset, std::size_t rowLength, bool descending,
                               std::string what)
    : fd_(fd),
      dataOffset_(dataOffset),
      rowLength_(std::max<std::size_t>(rowLength, 1)),
      descending_(descending),
      what_(std::move(what)),
      capacity_(std::max<std::size_t>(kChunkBytes / rowLength_, 1)),
      chunk_(capacity_ * rowLength_) {}

uint8_t *RowChunkWriter::row(uint64_t index) {
    const bool empty = low_ == high_;
    if (!empty && index == high_ && index < base_ + capacity_) {
        ++high_;
    } else if (!empty && index + 1 == low_ && index >= base_) {
        --low_;
    } else {
        flush();
        // Descending rows fill the chunk from its end: with capacity 349, row 1000 puts the base
        // at 652.
        base_ = descending_ ? index - std::min<uint64_t>(index, capacity_ - 1) : index;
        low_ = index;
        high_ = index + 1;
    }
    return chunk_.data() + (index - base_) * rowLength_;
}

void RowChunkWriter::flush() {
    if (low_ == high_) return;
    const uint64_t offset = dataOffset_ + low_ * rowLength_;
    const std::size_t count = static_cast<std::size_t>(high_ - low_) * rowLength_;
    WriteAt(fd_, chunk_.data() + (low_ - base_) * rowLength_, count, offset, what_);
    low_ = high_ = 0;
    // Only a hint: a descriptor that does not take it (not a regular file)
    // is written as well, and writeback errors reach the final fsync.
    (void)sync_file_range(fd_, static_cast<off_t>(offset), static_cast<off_t>(count),
                          SYNC_FILE_RANGE_WRITE);
}

}  // namespace vexclip::host
