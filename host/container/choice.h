// Which entry's picture a clipboard file shows, and how it reaches the module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "host/container/directory.h"

namespace vexclip::host {

// How the chosen entry's picture is read.
enum class PictureRoute {
    None,          // the file holds no picture
    Text,          // CF_TEXT: the module draws it
    Dib,           // CF_DIB: the module reads it, unless it is of a kind it misreads
    DibV5,         // CF_DIBV5: rewritten as a plain CF_DIB
    DeviceBitmap,  // CF_BITMAP: rewritten as a plain CF_DIB, with a CF_PALETTE's colours
    Png,           // a "PNG" entry: decoded and rewritten as a plain CF_DIB
    DisplayText,   // CF_DSPTEXT: named CF_TEXT in the copy, for the module to draw
    MadeText,      // CF_UNICODETEXT, CF_OEMTEXT: the module draws the CF_TEXT that
                   // Windows makes from it in the ANSI code page (ansi_text.h)
    EnhMetafile,   // CF_ENHMETAFILE: drawn into a plain CF_DIB (metafile_picture.h)
    Metafile,      // CF_METAFILEPICT: drawn into a plain CF_DIB
};

// One row of the precedence. Rows of the same rank compete in directory
// order; a rank is looked at only when no entry of a lower rank is there.
// Rank 0 is what the module's own probe takes: the first CF_TEXT or CF_DIB.
// A row with a `name` is a registered format (0xC000 to 0xFFFF) of that
// stored name, whatever its number.
//
// Beside the ranks, a CF_DIB of rank 0 is displaced by the picture a real
// clipboard synthesised it from: a "PNG" entry, else a CF_DIBV5 whose alpha
// is used (PictureChoice::displacers; the normaliser judges them).
struct PictureSource {
    int rank;
    uint32_t format;
    const char *name;
    PictureRoute route;
};

inline constexpr PictureSource kPicturePrecedence[] = {
    {0, kCfText, nullptr, PictureRoute::Text},
    {0, kCfDib, nullptr, PictureRoute::Dib},
    {1, 0, "PNG", PictureRoute::Png},
    {2, kCfDibV5, nullptr, PictureRoute::DibV5},
    {3, kCfBitmap, nullptr, PictureRoute::DeviceBitmap},
    {4, kCfDspBitmap, nullptr, PictureRoute::DeviceBitmap},
    {5, kCfDspText, nullptr, PictureRoute::DisplayText},
    {6, kCfUnicodeText, nullptr, PictureRoute::MadeText},
    {7, kCfOemText, nullptr, PictureRoute::MadeText},
    // Metafiles last. The EMF is the original that Windows synthesises the
    // WMF from (or the other way round), so it is drawn first.
    {8, kCfEnhMetafile, nullptr, PictureRoute::EnhMetafile},
    {9, kCfMetafilePict, nullptr, PictureRoute::Metafile},
};

struct PictureChoice {
    std::optional<std::size_t> entry;  // the entry whose picture is shown
    PictureRoute route = PictureRoute::None;
    // The CF_PALETTE whose colours a device bitmap may take: the first one.
    std::optional<std::size_t> palette;
    // For a CF_DIB: the entries that displace it when they hold what they
    // claim, in the order to try ("PNG" entries, then CF_DIBV5 ones).
    std::vector<std::size_t> displacers;
    // For a CF_ENHMETAFILE chosen by precedence: the CF_METAFILEPICT drawn
    // when it cannot be.
    std::optional<std::size_t> fallback;
};

PictureChoice ChoosePicture(const ClipDirectory &directory);

// The choice of entry `index`, whatever the precedence would choose; throws
// Error (Usage) when it holds no picture.
PictureChoice ChooseEntry(const ClipDirectory &directory, std::size_t index);

// The precedence row that `entry` matches, if any.
const PictureSource *PictureSourceOf(const ClipEntry &entry);

}  // namespace vexclip::host
