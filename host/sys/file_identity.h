// Which file a name stands for, to tell when two names are one file: an
// existing regular file by its device and inode, a name that does not exist
// yet by its resolved path. Anything else (a FIFO, a device, a directory) is
// no file that a conversion could destroy, and matches nothing.
#pragma once

#include <sys/types.h>

#include <filesystem>

namespace vexclip::host {

struct FileIdentity {
    enum class Kind { Other, Regular, Missing } kind = Kind::Other;
    dev_t device = 0;
    ino_t inode = 0;
    std::filesystem::path resolved;  // for a name that does not exist

    // Both regular and one inode, or both missing under one resolved path.
    bool sameFileAs(const FileIdentity &other) const;
};

FileIdentity IdentifyFile(const std::filesystem::path &name);
FileIdentity IdentifyDescriptor(int fd);  // standard input or output

}  // namespace vexclip::host
