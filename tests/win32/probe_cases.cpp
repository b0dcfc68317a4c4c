// fltInfo on the probe fixtures, with the results of their expected.tsv. The
// table was written for a screen font 8 pixels wide on average; a text entry
// is measured here with the system's own font (Wine's System font:
// tmAveCharWidth 7, tmHeight 16), so its width and image size follow from
// the line counts that the table implies.
#include <cstring>

#include "win32/host.h"
#include "vexclip/vexkern.h"
#include "win32/tables.h"

namespace {

constexpr int32_t kTableCharWidth = 8;
constexpr int32_t kTableLineHeight = 16;
const char *const kTable = "probe/expected.tsv";

std::vector<std::string> ProbeFiles() { return host::FirstColumn(host::FixturePath(kTable)); }

int32_t RowLength(int32_t width, int32_t bits) {
    return static_cast<int32_t>((static_cast<uint32_t>(width * bits) + 31u) / 32u * 4u);
}

// Whether the first entry of format 1 or 8 is a text.
bool DescribesText(const std::string &file) {
    host::Bytes bytes;
    std::vector<host::ClipEntry> entries;
    if (!host::ReadFile(host::FixturePath("probe/" + file), &bytes)) return false;
    host::ReadClipEntries(bytes, &entries);
    for (const host::ClipEntry &e : entries)
        if (e.format == 1 || e.format == 8) return e.format == 1;
    return false;
}

void ProbeFixture(host::Case &c, const std::string &file) {
    const host::Module &m = host::Loaded();
    const host::Row row = host::FindRow(host::FixturePath(kTable), file);
    if (row.size() != 7) {
        c.Check(false, "malformed table row");
        return;
    }
    const std::string path = host::FixturePath("probe/" + file);
    const int32_t handle = m.krnFileOpen(path.c_str(), KRN_OPEN_READ, KRN_S_IREAD);
    if (handle < 0) {
        c.Check(false, "cannot open " + path);
        return;
    }
    FltImageInfo info;
    std::memset(&info, 0x5A, sizeof info);
    FltImageInfo untouched = info;
    FltInfoRequest request;
    std::memset(&request, 0x33, sizeof request);
    request.file = handle;
    request.info = &info;

    const FltResult result = m.fltInfo(&request);
    const int32_t position = m.krnFileSeek(handle, 0, 1);
    m.krnFileClose(handle);

    c.Equal(result, std::stoi(row[1]), "result");
    if (row[6] != "-") c.Equal(position, std::stoi(row[6]), "file position after the probe");
    if (std::stoi(row[1]) != FLT_SUCCESS) {
        c.Check(std::memcmp(&info, &untouched, sizeof info) == 0,
                "FltImageInfo changed on failure");
        return;
    }
    int32_t width = std::stoi(row[2]);
    const int32_t height = std::stoi(row[3]);
    const int32_t bits = std::stoi(row[4]);
    int32_t imageSize = std::stoi(row[5]);
    if (DescribesText(file)) {
        const TEXTMETRICA metrics = host::ScreenMetrics();
        width = width / kTableCharWidth * metrics.tmAveCharWidth;
        c.Equal(metrics.tmHeight, kTableLineHeight, "screen font tmHeight");
        imageSize = RowLength(width, bits) * height;
    }
    c.Equal(info.formatId, FLT_FORMAT_CLP, "formatId");
    c.Equal(info.width, width, "width");
    c.Equal(info.height, height, "height");
    c.Equal(info.bitsPerPixel, bits, "bitsPerPixel");
    c.Equal(info.imageSize, imageSize, "imageSize");
    c.Check(std::memcmp(info.compression, "None", 5) == 0, "compression is not \"None\"");
    c.Equal(info.rowOrder, FLT_ROW_ORDER_BOTTOM_UP, "rowOrder");
    c.Equal(info.colorOrder, FLT_COLOR_ORDER_DIB, "colorOrder");
    c.Check(std::memcmp(info.hostData0, untouched.hostData0, sizeof info.hostData0) == 0 &&
                std::memcmp(info.hostData1, untouched.hostData1, sizeof info.hostData1) == 0,
            "bytes outside the named fields changed");
}

const host::TableRegistration kProbeFixtures("probe", "fixture", ProbeFixture, ProbeFiles);

}  // namespace

// The metrics that the text expectations of this host rest on: Wine's
// System font, which fonts-wine provides.
HOST_CASE(probe, screen_font_metrics) {
    const TEXTMETRICA metrics = host::ScreenMetrics();
    c.Equal(metrics.tmAveCharWidth, 7, "tmAveCharWidth");
    c.Equal(metrics.tmHeight, 16, "tmHeight");
}
