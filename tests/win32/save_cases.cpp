// fltSave replaying each description of tests/fixtures/save (README.txt
// there): the file written must equal NAME.clp byte for byte, the host must
// be asked for the depth and the rows listed, and the file must read back
// through fltInfo and fltLoad with the rows that were saved.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "win32/host.h"
#include "win32/tables.h"

namespace {

// One parsed description. The rows pair an index with its bytes and are looked up by that index,
// while askedRows is the exact sequence in which the module must ask for them.
struct Description {
    int32_t requested = 0, asked = 0;
    int32_t sourceHeight = 0, sourceOrder = 0;
    int32_t width = 0, height = 0, bits = 0, bytesPerLine = 0, xRes = 0, yRes = 0;
    host::Bytes head, colors;
    std::vector<std::pair<int32_t, host::Bytes>> rows;
    std::vector<int32_t> askedRows;
};

host::Bytes FromHex(const std::string &hex) {
    host::Bytes out;
    // Takes two digits at a time, so "0fA0" gives the bytes 0F and A0; a single digit left at the
    // end is dropped.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

bool ReadDescription(const std::string &path, Description *d) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        // getline splits at the line feed only, so a file with CRLF endings leaves a carriage
        // return that would otherwise make a blank line look like an unknown key.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        std::istringstream s(line);
        std::string key;
        s >> key;
        if (key == "requested")
            s >> d->requested;
        else if (key == "asked")
            s >> d->asked;
        else if (key == "source")
            s >> d->sourceHeight >> d->sourceOrder;
        else if (key == "working")
            s >> d->width >> d->height >> d->bits >> d->bytesPerLine >> d->xRes >> d->yRes;
        else if (key == "head") {
            std::string h;
            s >> h;
            d->head = FromHex(h);
        } else if (key == "color") {
            std::string h;
            s >> h;
            host::Bytes b = FromHex(h);
            // Each color line appends to the table, so the order of the lines is the order of the
            // entries; a second head line would replace the first.
            d->colors.insert(d->colors.end(), b.begin(), b.end());
        } else if (key == "row") {
            int32_t i;
            std::string h;
            s >> i >> h;
            d->rows.emplace_back(i, FromHex(h));
        } else if (key == "rows") {
            // Reads numbers until none is left on the line; further lines of this key add to the
            // same list.
            for (int32_t i; s >> i;) d->askedRows.push_back(i);
        } else
            return false;
    }
    return true;
}

// State of one save, shared by the three callbacks and SaveFixture. It owns the buffers whose
// addresses Begin hands to the module, so neither vector may be resized until fltSave has
// returned.
struct SaveHost {
    const Description *d = nullptr;
    FltBitmap source{};
    FltBitmap working{};
    host::Bytes rowBuffer;
    host::Bytes colorBlock;
    std::vector<int32_t> askedDepths;
    std::vector<int32_t> askedRows;
    std::vector<uint32_t> rowFlags;
    host::Bytes delivered;  // the rows handed out, in the order asked
    int ends = 0;
    bool wrongArguments = false;
};

// The save callbacks receive no user pointer and find their state here. It must be set before
// fltSave is called, and only one save can run at a time.
SaveHost *g_save = nullptr;

FltResult VEX_CALL Begin(FltBitmap *source, FltBitmap **working, int32_t bits, uint32_t *,
                         uint8_t **rowBuffer, int32_t one, uint32_t p1, uint32_t p2,
                         uint8_t **colorBlock) {
    SaveHost &h = *g_save;
    if (source != &h.source || one != 1 || p1 != 0x11223344u || p2 != 0xA5A55A5Au)
        h.wrongArguments = true;
    // The list keeps each call, so a second begin call shows up as well as a wrong depth.
    h.askedDepths.push_back(bits);
    *working = &h.working;
    *rowBuffer = h.rowBuffer.data();
    *colorBlock = h.colorBlock.data();
    return 1;
}

FltResult VEX_CALL End(FltBitmap *, FltBitmap **, uint32_t *, uint8_t **, uint8_t **) {
    // Counted because the save must end exactly once.
    ++g_save->ends;
    return 1;
}

FltResult VEX_CALL Row(FltBitmap *source, FltBitmap *working, uint8_t *rowBuffer, int32_t index,
                       int32_t one, uint32_t flags, uint32_t, uint32_t, uint8_t *colorBlock) {
    SaveHost &h = *g_save;
    // The module must pass back the same pointers that Begin gave it, not copies.
    if (source != &h.source || working != &h.working || rowBuffer != h.rowBuffer.data() ||
        colorBlock != h.colorBlock.data() || one != 1)
        h.wrongArguments = true;
    // Noted before the lookup, so a request for a row that does not exist is listed too.
    h.askedRows.push_back(index);
    h.rowFlags.push_back(flags);
    for (const auto &[i, bytes] : h.d->rows) {
        if (i != index) continue;
        // Copies no more than the buffer holds. A description row shorter than the buffer leaves
        // the remaining bytes as they were.
        std::memcpy(rowBuffer, bytes.data(), std::min(bytes.size(), h.rowBuffer.size()));
        // Taken from the buffer and not from the description, so it records a full line exactly as
        // the module sees it, which is what the read-back must return.
        h.delivered.insert(h.delivered.end(), rowBuffer, rowBuffer + h.working.bytesPerLine);
        return 1;
    }
    return 0;  // a row the description does not have
}

std::vector<std::string> SaveNames() {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(host::FixturePath("save/*.txt").c_str(), &found);
    // With no descriptions found the list is empty and no cases are added.
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        std::string name = found.cFileName;
        // Removes the four characters of ".txt", since the name also leads to the .clp file and
        // the output file.
        if (name != "README.txt") names.push_back(name.substr(0, name.size() - 4));
    } while (FindNextFileA(search, &found));
    FindClose(search);
    // The search returns names in an order that depends on the file system; sorting keeps the
    // order of the cases the same between runs.
    std::sort(names.begin(), names.end());
    return names;
}

struct ReadBack {
    host::Bytes rows;
    int count = 0;
};

FltResult VEX_CALL CollectRow(uint32_t user, FltBitmap *bitmap, uint8_t *row, uint32_t, int32_t,
                              int32_t, uint32_t) {
    auto *back = reinterpret_cast<ReadBack *>(static_cast<uintptr_t>(user));
    // The length comes from the bitmap passed in, so the target must have bytesPerLine set before
    // the load.
    back->rows.insert(back->rows.end(), row, row + bitmap->bytesPerLine);
    ++back->count;
    return FLT_SUCCESS;
}

void SaveFixture(host::Case &c, const std::string &name) {
    const host::Module &m = host::Loaded();
    Description d;
    if (!ReadDescription(host::FixturePath("save/" + name + ".txt"), &d)) {
        c.Check(false, "malformed description");
        return;
    }
    host::Bytes expected;
    c.Check(host::ReadFile(host::FixturePath("save/" + name + ".clp"), &expected),
            "no expected file");

    SaveHost h;
    h.d = &d;
    h.source.height = d.sourceHeight;
    h.source.rowOrder = d.sourceOrder;
    h.working.width = d.width;
    h.working.height = d.height;
    h.working.bitsPerPixel = d.bits;
    h.working.bytesPerLine = d.bytesPerLine;
    h.working.xResolution = d.xRes;
    h.working.yResolution = d.yRes;
    // At least one byte, so that Begin has a real buffer to hand out even when the description
    // gives no bytes per line.
    h.rowBuffer.assign(static_cast<size_t>(d.bytesPerLine > 0 ? d.bytesPerLine : 1), 0);
    // The module gets a single pointer for both parts, so the colours must follow the head without
    // a gap.
    h.colorBlock = d.head;
    h.colorBlock.insert(h.colorBlock.end(), d.colors.begin(), d.colors.end());
    g_save = &h;

    const std::string path = host::OutputPath(name + ".clp");
    // Removes the output of an earlier run; otherwise a save that wrote nothing could be compared
    // with that old file and pass.
    DeleteFileA(path.c_str());
    FltSaveRequest request;
    // Fields not assigned below hold 0x3C bytes, so the save does not find them zero.
    std::memset(&request, 0x3C, sizeof request);
    request.fileName = path.c_str();
    request.bitmap = &h.source;
    request.bitsPerPixel = d.requested;
    // The save is expected to set 0x1000 and keep these bits: 5 becomes 0x1005, both in the
    // request afterwards and in the flags passed to Row.
    request.flags = 5;
    request.saveParam1 = 0x11223344u;
    request.saveParam2 = 0xA5A55A5Au;
    request.beginProc = &Begin;
    request.endProc = &End;
    request.rowProc = &Row;

    c.Equal(m.fltSave(&request), FLT_SUCCESS, "fltSave");
    // h is local to this function, so the global pointer is dropped as soon as no callback can
    // need it.
    g_save = nullptr;
    c.Equal(request.flags, 0x1005u, "flags after the save");
    c.Check(!h.wrongArguments, "a callback got the wrong arguments");
    // Comparing with a list of one element checks the number of calls and the depth in one step.
    c.Check(h.askedDepths == std::vector<int32_t>{d.asked},
            "begin callback not asked once for depth " + std::to_string(d.asked));
    c.Check(h.askedRows == d.askedRows, "rows asked for differ from the description");
    for (uint32_t flags : h.rowFlags) c.Equal(flags, 0x1005u, "flags passed to the row callback");
    c.Equal(h.ends, 1, "end callbacks");
    host::Bytes written;
    c.Check(host::ReadFile(path, &written), "no file written");
    // On a mismatch both sizes are reported, which tells a file of the wrong length from one with
    // wrong content.
    c.Check(written == expected, "written file differs from " + name + ".clp (" +
                                     std::to_string(written.size()) + " bytes, expected " +
                                     std::to_string(expected.size()) + ")");

    // Read back: the probe describes the working bitmap, the load delivers
    // the rows in the order in which they were written.
    const int32_t handle = m.krnFileOpen(path.c_str(), 0x8000, 0x100);
    c.Check(handle >= 0, "cannot open the saved file");
    if (handle < 0) return;
    FltImageInfo info{};
    FltInfoRequest probe{};
    probe.file = handle;
    probe.info = &info;
    c.Equal(m.fltInfo(&probe), FLT_SUCCESS, "fltInfo on the saved file");
    m.krnFileClose(handle);
    c.Equal(info.width, d.width, "read-back width");
    c.Equal(info.height, d.height, "read-back height");
    c.Equal(info.bitsPerPixel, d.bits, "read-back bitsPerPixel");
    // Rows are counted at their full stored length, padding included: 3 rows of 8 bytes make 24.
    c.Equal(info.imageSize, d.height * d.bytesPerLine, "read-back imageSize");

    FltBitmap target{};
    target.width = info.width;
    target.height = info.height;
    target.bitsPerPixel = info.bitsPerPixel;
    // Comes from the description, because the probe gives no line length; CollectRow copies this
    // many bytes per row.
    target.bytesPerLine = d.bytesPerLine;
    ReadBack back;
    FltLoadRequest load{};
    load.fileName = path.c_str();
    load.bitmap = &target;
    load.rowProc = &CollectRow;
    load.rowProcUser = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&back));
    c.Equal(m.fltLoad(&load), FLT_SUCCESS, "fltLoad on the saved file");
    // A height of zero or less must deliver no rows, not a negative number of them.
    c.Equal(back.count, d.height > 0 ? d.height : 0, "read-back rows");
    c.Check(back.rows == h.delivered, "read-back rows differ from the rows saved");
    if (d.bits <= 8 && target.palette != nullptr) {
        // A depth of 1, 4 or 8 gives 2, 16 or 256 entries.
        const unsigned n = 1u << d.bits;
        std::vector<PALETTEENTRY> entries(n);
        c.Equal(GetPaletteEntries(target.palette, 0, n, entries.data()), n,
                "read-back palette entries");
        // The table must hold four bytes per entry; checking this first keeps the loop from
        // reading past its end.
        bool same = d.colors.size() == 4 * n;
        for (unsigned i = 0; same && i < n; ++i)
            same = entries[i].peBlue == d.colors[4 * i] &&
                   entries[i].peGreen == d.colors[4 * i + 1] &&
                   entries[i].peRed == d.colors[4 * i + 2];
        c.Check(same, "read-back palette differs from the saved colour table");
    } else if (d.bits <= 8) {
        c.Check(false, "read-back load stored no palette");
    }
    // The load leaves the palette with its caller, and each fixture would otherwise keep one GDI
    // object until the run ends.
    if (target.palette != nullptr) DeleteObject(target.palette);
}

const host::TableRegistration kSaveFixtures("save", "fixture", SaveFixture, SaveNames);

}  // namespace
