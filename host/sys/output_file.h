// An output file, written as what its name is now:
// - a name that does not exist yet, or a regular file: the output is written
//   under a new, unpredictable name in the same directory (created with
//   O_EXCL) and renamed into place by commit(). Until then the old file is
//   untouched; an output that is not committed is removed, also when the
//   program is interrupted (temporary_files.h).
// - a symbolic link: the same for the file it leads to, so that the link
//   stays a link.
// - a directory: an error.
// - anything else (a FIFO, a character device, standard output): opened and
//   written in place, with no temporary file. The writers place bytes at
//   offsets, so they write into an anonymous memory file, which commit()
//   copies into the output in order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "host/sys/unique_fd.h"

namespace vexclip::host {

class OutputFile {
public:
    explicit OutputFile(const std::filesystem::path &target);  // throws std::system_error
    struct StandardOutputTag {};
    explicit OutputFile(StandardOutputTag);  // standard output, as anything else above
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;
    ~OutputFile();

    // Where the writers write, at any offset.
    int fd() const { return fd_.get(); }
    // A name of fd()'s file for writers that open files by name (the
    // module); it stays that file whatever happens to the temporary name.
    std::string pathForWriter() const;

    // Flushes and renames into place, or copies into the output; throws
    // std::system_error.
    void commit();

private:
    void openStream(int fd);
    void commitStream();

    std::filesystem::path target_;  // the file replaced, links resolved
    std::string temporary_;         // empty when written in place
    UniqueFd fd_;
    UniqueFd stream_;        // a stream output opened here
    int streamFd_ = -1;      // the stream output (stream_ or standard output)
    bool released_ = false;  // the temporary was renamed or removed
};

// Writes all of `count` bytes at `offset`; throws std::system_error naming
// `what`.
void WriteAt(int fd, const void *data, std::size_t count, uint64_t offset, const std::string &what);

}  // namespace vexclip::host
