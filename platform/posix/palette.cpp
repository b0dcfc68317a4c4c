/* Palettes: objects that hold a copy of their entries, deleted with
 * DeleteObject. */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "exports.h"
#include "gdi_object.h"

namespace {

using vexkern::ObjectHeader;
using vexkern::ObjectKind;

constexpr uint16_t kPaletteVersion = 0x300;
// CreatePalette needs no such check, since its count comes from a 16-bit field; KrnCreatePalette
// takes a signed 32-bit count and tests it against this bound.
constexpr int32_t kMaxPaletteEntries = 65535;

struct Palette {
    ObjectHeader header{vexkern::kObjectMagic, ObjectKind::Palette};
    uint32_t count = 0;
    // Adding 1 to this steps over the whole object, to the place where new_palette reserved room
    // for the entries.
    PALETTEENTRY *entries() { return reinterpret_cast<PALETTEENTRY *>(this + 1); }
};

/* One block: the object followed by its entries. */
Palette *new_palette(uint32_t count) {
    // The entries are left uninitialised, so each caller must fill all of them before handing out
    // the handle.
    void *block = std::malloc(sizeof(Palette) + size_t{count} * sizeof(PALETTEENTRY));
    if (block == nullptr) {
        return nullptr;
    }
    auto *palette = new (block) Palette;
    palette->count = count;
    return palette;
}

HPALETTE as_handle(Palette *palette) { return reinterpret_cast<HPALETTE>(palette); }

Palette *as_palette(const void *handle) {
    return vexkern::is_object(handle, ObjectKind::Palette)
               ? static_cast<Palette *>(const_cast<void *>(handle))
               : nullptr;
}

}  // namespace

extern "C" {

/* A palette of no entries is refused, as the system refuses it. */
HPALETTE VEX_CALL CreatePalette(const LOGPALETTE *logical) {
    if (logical == nullptr || logical->palVersion != kPaletteVersion ||
        logical->palNumEntries == 0) {
        return nullptr;
    }
    Palette *palette = new_palette(logical->palNumEntries);
    if (palette == nullptr) {
        return nullptr;
    }
    std::memcpy(palette->entries(), logical->palPalEntry,
                size_t{palette->count} * sizeof(PALETTEENTRY));
    return as_handle(palette);
}

HPALETTE VEX_CALL KrnCreatePalette(const RGBQUAD *table, int32_t count) {
    if (table == nullptr || count <= 0 || count > kMaxPaletteEntries) {
        return nullptr;
    }
    Palette *palette = new_palette(static_cast<uint32_t>(count));
    if (palette == nullptr) {
        return nullptr;
    }
    PALETTEENTRY *entries = palette->entries();
    for (uint32_t i = 0; i < palette->count; ++i) {
        // RGBQUAD stores blue first and PALETTEENTRY red first, so the colours are moved field by
        // field; a block copy would swap red and blue. The flags are set to 0.
        entries[i] = PALETTEENTRY{table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue, 0};
    }
    return as_handle(palette);
}

/* With no entry array, answers the palette's number of entries. */
unsigned VEX_CALL GetPaletteEntries(HPALETTE handle, unsigned start, unsigned count,
                                    PALETTEENTRY *entries) {
    Palette *palette = as_palette(handle);
    if (palette == nullptr) {
        return 0;
    }
    if (entries == nullptr) {
        // This answer comes before the range check, so start and count have no effect on it.
        return palette->count;
    }
    if (start >= palette->count) {
        return 0;
    }
    // The check above keeps start below the palette's count, so the subtraction cannot wrap. With
    // 16 entries, start 10 and count 20, 6 entries are copied.
    const unsigned copied = count < palette->count - start ? count : palette->count - start;
    std::memcpy(entries, palette->entries() + start, size_t{copied} * sizeof(PALETTEENTRY));
    return copied;
}

int VEX_CALL DeleteObject(HGDIOBJ object) {
    Palette *palette = as_palette(object);
    if (palette == nullptr) {
        return 0;
    }
    palette->header.magic = vexkern::kDeadMagic;
    // The object was built by placement new in a malloc block, so it is destroyed explicitly and
    // released with free, which takes the entries with it; delete would not match.
    palette->~Palette();
    std::free(palette);
    return 1;
}

}  // extern "C"
