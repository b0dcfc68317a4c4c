// The save writer: writes the host's bitmap as a clipboard file holding one
// "DIB Bitmap" entry, rows obtained through the request's callbacks.
#pragma once

#include <cstdint>
#include <optional>

#include "vexclip/vexclip.h"

namespace vexclip {

// The fixed-size records of a written file, every byte set.
inline constexpr uint32_t kSaveDataOffset = 93;  // header and the only entry
inline constexpr char kSaveEntryName[] = "DIB Bitmap";

struct SaveRecords {
    uint8_t header[4];
    uint8_t entry[89];
    uint8_t dibHeader[40];
};

// Colour-table entries written for a requested depth: 2, 16 or 256 for 1, 4
// and 8 bits, none for 16, 24 and 32. Empty for a depth the writer refuses.
std::optional<uint32_t> SaveColorCount(int32_t requestedBits);

// Fills the three records from the working bitmap and the colour-table size.
// Fails when the data block would not fit in the entry's 32-bit length: a
// negative height or row length, or a product or sum that wraps.
bool SaveBuildRecords(const FltBitmap &working, uint32_t colorCount, SaveRecords *records);

// The body of fltSave.
FltResult SaveWrite(FltSaveRequest *request);

}  // namespace vexclip
