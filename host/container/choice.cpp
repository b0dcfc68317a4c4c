/*
 * Decides which directory entry supplies the picture and how it is to be read. Entries are matched
 * against the kPicturePrecedence table, whose rank and route drive the rest. ChoosePicture() picks
 * the best entry of the whole file, while ChooseEntry() takes the one the caller names and throws
 * a usage error if it cannot serve.
 */
#include "host/container/choice.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "host/module/error.h"

namespace vexclip::host {
namespace {

bool Matches(const PictureSource &source, const ClipEntry &entry) {
    if (source.name == nullptr) return entry.format == source.format;
    // Windows hands out the numbers 0xC000 to 0xFFFF to registered formats at run time, so within
    // that range only the name identifies one.
    return entry.format >= 0xC000 && entry.format <= 0xFFFF && entry.name == source.name;
}

// Only a device bitmap takes its palette from a separate entry; other routes leave the choice
// unchanged.
void TakePalette(const ClipDirectory &directory, PictureChoice &choice) {
    if (choice.route != PictureRoute::DeviceBitmap) return;
    if (const ClipEntry *palette = FirstOf(directory, kCfPalette)) choice.palette = palette->index;
}

}  // namespace

// The result points into the table and is null when the entry holds no known picture.
const PictureSource *PictureSourceOf(const ClipEntry &entry) {
    const auto source = std::find_if(std::begin(kPicturePrecedence), std::end(kPicturePrecedence),
                                     [&](const PictureSource &s) { return Matches(s, entry); });
    return source == std::end(kPicturePrecedence) ? nullptr : &*source;
}

PictureChoice ChoosePicture(const ClipDirectory &directory) {
    PictureChoice choice;
    int best = 0;
    for (const auto &entry : directory.entries) {
        const PictureSource *source = PictureSourceOf(entry);
        // The lowest rank wins and a tie keeps the earlier entry: ranks 3, 1, 1 select the second.
        // Testing choice.entry first matters because best means nothing until something is chosen.
        if (source == nullptr || (choice.entry && source->rank >= best)) continue;
        choice.entry = entry.index;
        choice.route = source->route;
        best = source->rank;
    }
    TakePalette(directory, choice);
    if (choice.route == PictureRoute::EnhMetafile) {
        if (const ClipEntry *wmf = FirstOf(directory, kCfMetafilePict))
            choice.fallback = wmf->index;
    }
    if (choice.route == PictureRoute::Dib) {
        // PNG entries are listed before DIBV5 ones, each group in directory order, whatever their
        // order in the file.
        for (const PictureRoute route : {PictureRoute::Png, PictureRoute::DibV5}) {
            for (const auto &entry : directory.entries) {
                const PictureSource *source = PictureSourceOf(entry);
                if (source != nullptr && source->route == route)
                    choice.displacers.push_back(entry.index);
            }
        }
    }
    return choice;
}

// Unlike ChoosePicture(), this fills in no fallback and no displacers, so the named entry stands
// alone apart from a palette.
PictureChoice ChooseEntry(const ClipDirectory &directory, std::size_t index) {
    if (index >= directory.entries.size()) {
        throw Error(ErrorCode::Usage, "there is no entry " + std::to_string(index) +
                                          " (the file has " +
                                          std::to_string(directory.entries.size()) + ")");
    }
    const ClipEntry &entry = directory.entries[index];
    const PictureSource *source = PictureSourceOf(entry);
    if (source == nullptr) {
        throw Error(ErrorCode::Usage, "entry " + std::to_string(index) + " (" +
                                          entry.displayName() + ") holds no picture");
    }
    PictureChoice choice;
    choice.entry = index;
    choice.route = source->route;
    TakePalette(directory, choice);
    return choice;
}

}  // namespace vexclip::host
