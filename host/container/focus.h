// A copy of a clipboard file in which one chosen entry is the only picture,
// so that the usual choice of picture (and the module, which takes the first
// bitmap or text) lands on it: every other entry that could be drawn is
// blanked out (format 0) in the copy's directory, and a CF_DSPBITMAP or
// CF_DSPTEXT chosen is named CF_BITMAP or CF_TEXT. Data blocks are copied
// unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "host/container/normalise.h"

namespace vexclip::host {

// Whether `entry` holds a picture that a focused copy can draw.
bool IsDrawable(const ClipEntry &entry);

// The header and directory bytes of `directory` (`bytes`, as the file stores
// them) rewritten so that entry `index` is the only drawable one. Throws
// Error when `index` is not a drawable entry.
std::vector<uint8_t> FocusDirectory(std::span<const uint8_t> bytes, const ClipDirectory &directory,
                                    std::size_t index);

// Writes the focused copy of `file` to `copy`.
void WriteFocusedCopy(const std::filesystem::path &file, std::size_t index,
                      const std::filesystem::path &copy);

}  // namespace vexclip::host
