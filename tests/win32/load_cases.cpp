// fltLoad on the load fixtures, with the results of their expected.tsv.
// Bitmap rows are compared by hash; text rows depend on the screen font, so
// for a text entry the drawn image is checked line by line: black pixels lie
// within the band of each drawn line (its tmHeight rows, as wide as the
// system measures the line's text) and nowhere else, and every line with
// something to show shows it.
#include <cstring>

#include "win32/host.h"
#include "win32/tables.h"

namespace {

// Columns as LoadFixture reads them, counting from 0: 1 to 4 are the target's width, height, bits
// per pixel and bytes per line, 5 is the result code, 6 the number of runs, 7 the number of rows,
// 8 the hash of the rows or "-", and 9 the number of palette entries.
const char *const kTable = "load/expected.tsv";

std::vector<std::string> LoadFiles() { return host::FirstColumn(host::FixturePath(kTable)); }

// The three vectors grow together, one element per callback, so index r means the same row in each
// of them.
struct Run {
    std::vector<host::Bytes> rows;
    std::vector<uint32_t> flags;
    std::vector<int32_t> indices;
};

// Its address travels through rowProcUser to OnRow. The target and bytesPerLine must be set before
// fltLoad runs, because OnRow compares against the one and copies as many bytes per row as the
// other says.
struct Recorder {
    FltBitmap *target = nullptr;
    int32_t bytesPerLine = 0;
    std::vector<Run> runs;
    bool wrongArguments = false;
};

FltResult VEX_CALL OnRow(uint32_t user, FltBitmap *bitmap, uint8_t *row, uint32_t flags,
                         int32_t index, int32_t count, uint32_t info) {
    // The request carries the pointer as a 32-bit number, which holds a whole address only because
    // the module is built for 4-byte pointers.
    auto *recorder = reinterpret_cast<Recorder *>(static_cast<uintptr_t>(user));
    if (bitmap != recorder->target || count != 1 || info != 0xC0FFEE01u)
        recorder->wrongArguments = true;
    // A first-row flag opens a new run. The empty test opens one as well when the very first row
    // lacks the flag, so that back() below has an element to return and the missing flag is
    // reported later by CheckRunFlags.
    if ((flags & FLT_ROW_FIRST) != 0 || recorder->runs.empty()) recorder->runs.emplace_back();
    Run &run = recorder->runs.back();
    // The bytes are copied, since they are hashed and examined only after fltLoad has returned.
    run.rows.emplace_back(row, row + recorder->bytesPerLine);
    run.flags.push_back(flags);
    run.indices.push_back(index);
    return FLT_SUCCESS;
}

unsigned PaletteEntries(HPALETTE palette) {
    // With a null buffer GetPaletteEntries returns the number of entries in the palette. A target
    // that was given no palette counts as 0, which the table can then expect.
    return palette == nullptr ? 0u : GetPaletteEntries(palette, 0, 0, nullptr);
}

// Each run counts from row 0 and marks its first and last rows.
void CheckRunFlags(host::Case &c, const Run &run, size_t number) {
    const size_t n = run.rows.size();
    for (size_t r = 0; r < n; ++r) {
        // In a run of one row r is both 0 and n - 1, so that row must carry the first and the last
        // flag together.
        uint32_t want =
            FLT_ROW_BASE | (r == 0 ? FLT_ROW_FIRST : 0u) | (r + 1 == n ? FLT_ROW_LAST : 0u);
        c.Equal(run.indices[r], static_cast<int32_t>(r),
                "run " + std::to_string(number) + " row index");
        c.Equal(run.flags[r], want,
                "run " + std::to_string(number) + " flags of row " + std::to_string(r));
    }
}

// Rows arrive bottom line first; the 1-bit drawing bitmap's pixels stand in
// the first bytes of each row, leftmost pixel in the high bit.
void CheckTextRun(host::Case &c, const Run &run, const host::ClipEntry &entry, int32_t width,
                  int32_t height) {
    const std::vector<std::string> lines = host::DrawnLines(entry.data);
    const TEXTMETRICA metrics = host::ScreenMetrics();
    const int32_t pitch = metrics.tmHeight;
    std::vector<int32_t> extents;
    for (const std::string &line : lines) extents.push_back(host::ScreenTextWidth(line));

    // A difference here is only recorded; the loop below goes by the rows that did arrive.
    c.Equal(run.rows.size(), static_cast<size_t>(height), "text rows");
    std::vector<size_t> blackInLine(lines.size(), 0);
    size_t stray = 0;
    std::string firstStray;
    for (size_t r = 0; r < run.rows.size(); ++r) {
        const int32_t y = height - 1 - static_cast<int32_t>(r);
        const size_t line = static_cast<size_t>(y / pitch);
        for (int32_t x = 0; x < width; ++x) {
            const size_t byte = static_cast<size_t>(x / 8);
            // The target may be wider than the bytes of a row can describe; once one x lies past
            // them, so do the ones after it.
            if (byte >= run.rows[r].size()) break;
            // A set bit is black. For x = 10 the byte is 1 and the shift is 7 - 2 = 5.
            if (((run.rows[r][byte] >> (7 - x % 8)) & 1) == 0) continue;
            // Below the last line the index reaches lines.size(), so the bounds test must come
            // before extents is read; black there counts as stray.
            if (line < lines.size() && x < extents[line]) {
                ++blackInLine[line];
            } else if (stray++ == 0) {
                // Only the first stray pixel is kept for the message, while the count goes on.
                firstStray = "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
            }
        }
    }
    c.Check(stray == 0, std::to_string(stray) +
                            " black pixels outside every line's band, first at " + firstStray);
    for (size_t k = 0; k < lines.size(); ++k) {
        const bool visible = static_cast<int32_t>(k) * pitch < height && extents[k] > 0 &&
                             lines[k].find_first_not_of(' ') != std::string::npos;
        if (visible)
            c.Check(blackInLine[k] > 0,
                    "line " + std::to_string(k) + " \"" + lines[k] + "\" shows no pixel");
    }
}

void LoadFixture(host::Case &c, const std::string &file) {
    const host::Module &m = host::Loaded();
    const host::Row row = host::FindRow(host::FixturePath(kTable), file);
    if (row.size() != 10) {
        c.Check(false, "malformed table row");
        return;
    }
    const std::string path = host::FixturePath("load/" + file);
    host::Bytes bytes;
    std::vector<host::ClipEntry> entries;
    c.Check(host::ReadFile(path, &bytes) && host::ReadClipEntries(bytes, &entries),
            "cannot read " + path);

    FltBitmap target;
    // Zeroing leaves the palette null, so a load that stores none is counted as 0 entries below.
    std::memset(&target, 0, sizeof target);
    target.width = std::stoi(row[1]);
    target.height = std::stoi(row[2]);
    target.bitsPerPixel = std::stoi(row[3]);
    target.bytesPerLine = std::stoi(row[4]);
    Recorder recorder;
    recorder.target = &target;
    recorder.bytesPerLine = target.bytesPerLine;
    FltLoadRequest request;
    // Fields not assigned below hold 0x44 bytes instead of zero, so the load cannot find them
    // conveniently cleared.
    std::memset(&request, 0x44, sizeof request);
    // The request only points into path, which therefore has to live until fltLoad returns.
    request.fileName = path.c_str();
    request.bitmap = &target;
    request.rowProc = &OnRow;
    request.rowProcInfo = 0xC0FFEE01u;
    request.rowProcUser = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&recorder));

    const FltResult result = m.fltLoad(&request);
    c.Equal(result, std::stoi(row[5]), "result");
    c.Check(!recorder.wrongArguments, "a row callback got the wrong bitmap, count or info");
    c.Equal(recorder.runs.size(), std::stoul(row[6]), "runs");
    size_t rows = 0;
    host::Bytes all;
    for (const Run &run : recorder.runs) {
        rows += run.rows.size();
        // Rows are joined in the order of delivery, across runs, so the hash depends on the order
        // as well as on the content.
        for (const host::Bytes &r : run.rows) all.insert(all.end(), r.begin(), r.end());
    }
    c.Equal(rows, std::stoul(row[7]), "rows");
    // A "-" in the table means that the rows are not compared by hash.
    if (row[8] != "-") {
        char hash[9];
        // Eight digits with leading zeros and the terminator fill the 9 bytes; a hash of 0x1a2b
        // becomes "00001a2b", the form the table must use.
        std::snprintf(hash, sizeof hash, "%08x", host::Fnv1a32(all));
        c.Equal(std::string(hash), row[8], "fnv1a32 of the rows");
    }
    c.Equal(PaletteEntries(target.palette), static_cast<unsigned>(std::stoul(row[9])),
            "palette entries");

    // Runs belong to the usable entries in directory order.
    size_t run = 0;
    for (const host::ClipEntry &entry : entries) {
        // Entries of other formats use up no run, so run advances only for formats 1 and 8.
        if (entry.format != 1 && entry.format != 8) continue;
        if (run >= recorder.runs.size()) break;
        // A load that failed may have stopped inside its last run, which then has no row flagged
        // as last. With three runs and an error, the flags of runs 0 and 1 are checked and those
        // of run 2 are not.
        if (result == FLT_SUCCESS || run + 1 < recorder.runs.size())
            CheckRunFlags(c, recorder.runs[run], run);
        if (entry.format == 1)
            CheckTextRun(c, recorder.runs[run], entry, target.width, target.height);
        ++run;
    }
}

// Makes one case per file in the table, named load.fixture/ and the file.
const host::TableRegistration kLoadFixtures("load", "fixture", LoadFixture, LoadFiles);

}  // namespace

namespace {

// A clipboard file of one entry, made here: header, the 89-byte entry, data.
host::Bytes OneEntryFile(uint16_t format, const host::Bytes &data) {
    host::Bytes file{0x50, 0xC3, 1, 0};
    auto put16 = [&](uint32_t v) {
        // Low byte first, so the 16-bit value 1 is written as 01 00.
        for (int i = 0; i < 2; ++i) file.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    put16(format);
    put32(static_cast<uint32_t>(data.size()));
    // The data starts right after the 4-byte header and the 89-byte entry: 4 + 89 = 93.
    put32(93);
    // Fourteen bytes are written so far; the resize adds 79 zeros to complete the entry, so that
    // the data lands at the offset just stored.
    file.resize(93, 0);
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

}  // namespace

// An empty text measures 0 pixels wide: the drawing bitmap then has no
// pixels, and every row delivered is white.
HOST_CASE(load, empty_text_into_a_target_of_no_width) {
    const std::string path = host::OutputPath("empty_text.clp");
    const host::Bytes file = OneEntryFile(1, {});
    FILE *out = std::fopen(path.c_str(), "wb");
    c.Check(out != nullptr && std::fwrite(file.data(), 1, file.size(), out) == file.size(),
            "cannot write " + path);
    // Closing flushes the file, which must be complete on disk before fltLoad opens it by name.
    if (out != nullptr) std::fclose(out);

    struct {
        int32_t width, height;
    } targets[] = {{0, 16}, {0, 0}, {5, 0}};
    for (const auto &t : targets) {
        const std::string what = std::to_string(t.width) + "x" + std::to_string(t.height) + ": ";
        FltBitmap target{};
        target.width = t.width;
        target.height = t.height;
        target.bitsPerPixel = 1;
        // Stays 4 even for a width of 0, so OnRow still has four bytes of each row to copy and the
        // test of their colour is not empty.
        target.bytesPerLine = 4;
        Recorder recorder;
        recorder.target = &target;
        recorder.bytesPerLine = 4;
        FltLoadRequest request{};
        request.fileName = path.c_str();
        request.bitmap = &target;
        request.rowProc = &OnRow;
        request.rowProcInfo = 0xC0FFEE01u;
        request.rowProcUser = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&recorder));
        c.Equal(host::Loaded().fltLoad(&request), FLT_SUCCESS, what + "fltLoad");
        // Two entries are expected for each target, including the two of no height, which receive
        // no rows.
        c.Equal(PaletteEntries(target.palette), 2u, what + "palette entries");
        size_t rows = 0;
        bool white = true;
        for (const Run &run : recorder.runs)
            for (const host::Bytes &row : run.rows) {
                ++rows;
                // White is a 0 bit here, so each byte must be 0. Without rows the flag keeps its
                // initial true.
                for (uint8_t b : row) white = white && b == 0;
            }
        c.Equal(rows, static_cast<size_t>(t.height), what + "rows");
        c.Check(white, what + "a row is not white");
    }
}
