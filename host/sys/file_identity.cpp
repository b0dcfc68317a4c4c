/*
 * Records what a name or descriptor refers to, so that two of them can be compared without opening
 * or reading a file.
 */
#include "host/sys/file_identity.h"

#include <sys/stat.h>

#include <system_error>

namespace vexclip::host {
namespace {

FileIdentity FromStat(const struct stat &about) {
    FileIdentity identity;
    // The kind stays Other, which sameFileAs never matches, not even against itself.
    if (!S_ISREG(about.st_mode)) return identity;
    identity.kind = FileIdentity::Kind::Regular;
    identity.device = about.st_dev;
    identity.inode = about.st_ino;
    return identity;
}

}  // namespace

bool FileIdentity::sameFileAs(const FileIdentity &other) const {
    if (kind != other.kind) return false;
    if (kind == Kind::Regular) return device == other.device && inode == other.inode;
    return kind == Kind::Missing && resolved == other.resolved;
}

FileIdentity IdentifyFile(const std::filesystem::path &name) {
    // stat follows symbolic links, so a link and its target get the same identity.
    struct stat about {};
    if (stat(name.c_str(), &about) == 0) return FromStat(about);
    FileIdentity identity;
    std::error_code error;
    // Resolves the part of the path that exists and normalises the rest, so different spellings of
    // one future file compare equal.
    identity.resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(name), error);
    if (!error) identity.kind = FileIdentity::Kind::Missing;
    return identity;
}

FileIdentity IdentifyDescriptor(int fd) {
    struct stat about {};
    return fstat(fd, &about) == 0 ? FromStat(about) : FileIdentity{};
}

}  // namespace vexclip::host
