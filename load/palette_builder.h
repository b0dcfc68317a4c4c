// Makes the GDI palette of a bitmap from its header and colour table.
#pragma once

#include <cstdint>

#include "vexclip/vexclip.h"

namespace vexclip {

// `header` points at the bitmap header's bytes (12 or 40 of them, told apart
// by the size field), or is null. `table` holds `tableEntries` colour-table
// entries (null when none were read). On success with a palette made, the
// handle is stored in *palette; otherwise *palette is left as it was.
FltResult DibPaletteBuilder(const uint8_t *header, const RGBQUAD *table, uint32_t tableEntries,
                            HPALETTE *palette);

}  // namespace vexclip
