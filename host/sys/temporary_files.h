// Temporary files and folders that the program removes when it is
// interrupted. RemoveTemporariesOnInterrupt() blocks SIGINT, SIGTERM and
// SIGHUP in the calling thread, and so in every thread started after it, and
// starts one thread that waits for them: it removes every temporary that is
// registered and ends the process with 128 + the signal's number. Nothing can
// be done about SIGKILL.
//
// A temporary is made and registered under one lock, and renamed or removed
// and forgotten under it, so that an interruption finds each temporary either
// registered or not there at all. Without that thread the registry costs a
// lock and a list entry.
#pragma once

#include <functional>
#include <string>

namespace vexclip::host {

enum class TemporaryKind { File, Folder };

// Runs `create`, which makes a file or a folder and returns its path, and
// registers the path; what `create` throws is passed on.
std::string CreateTemporary(TemporaryKind kind, const std::function<std::string()> &create);

// Runs `release`, which renames or removes the temporary at `path`, and
// forgets the path, whether `release` throws or not.
void ReleaseTemporary(const std::string &path, const std::function<void()> &release);

// Call before any other thread starts.
void RemoveTemporariesOnInterrupt();

}  // namespace vexclip::host
