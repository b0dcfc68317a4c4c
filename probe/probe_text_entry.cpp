#include "kernel/kernel.h"
#include "probe/probe.h"

namespace vexclip {

namespace {

constexpr uint8_t kNul = 0x00;
constexpr uint8_t kLineFeed = 0x0A;
constexpr uint8_t kCarriageReturn = 0x0D;

struct TextExtent {
    uint32_t lineFeeds = 0;
    uint32_t longestLine = 0;
};

// The text ends at dataLength or at a NUL from position 1 on; a NUL at
// position 0 and carriage returns belong to no line.
TextExtent MeasureText(const uint8_t *text, uint32_t length) {
    TextExtent extent;
    uint32_t current = 0;
    for (uint32_t i = 0; i < length; ++i) {
        const uint8_t byte = text[i];
        if (byte == kNul && i > 0) break;
        if (byte == kLineFeed) {
            ++extent.lineFeeds;
            current = 0;
        } else if (byte != kCarriageReturn && byte != kNul) {
            ++current;
            if (current > extent.longestLine) extent.longestLine = current;
        }
    }
    return extent;
}

// The screen's device context, given back when the guard ends.
class ScreenDC {
public:
    ScreenDC() : dc_(GetDC(nullptr)) {}
    ScreenDC(const ScreenDC &) = delete;
    ScreenDC &operator=(const ScreenDC &) = delete;
    ~ScreenDC() {
        if (dc_ != nullptr) ReleaseDC(nullptr, dc_);
    }
    HDC get() const { return dc_; }

private:
    HDC dc_;
};

// Metrics stay 0 when the screen's device context or its metrics cannot be
// had; neither call has a result code of its own.
TEXTMETRICA ScreenTextMetrics() {
    TEXTMETRICA metrics{};
    ScreenDC screen;
    if (screen.get() != nullptr) GetTextMetricsA(screen.get(), &metrics);
    return metrics;
}

}  // namespace

FltResult ProbeTextEntry(const ClipFormatEntry &entry, const FltInfoRequest &request,
                         ProbedImage *image) {
    SeekTo(request.file, entry.dataOffset);
    TextExtent extent;
    {
        MemBlock text(entry.dataLength);
        if (!text.valid()) return FLT_ERR_NOMEM;
        if (!ReadAll(request.file, text.bytes(), entry.dataLength)) return FLT_ERR_READ;
        extent = MeasureText(text.bytes(), entry.dataLength);
    }
    const TEXTMETRICA metrics = ScreenTextMetrics();
    // Reported values: 32-bit products, low 32 bits kept.
    const uint32_t width = static_cast<uint32_t>(metrics.tmAveCharWidth) * extent.longestLine;
    const uint32_t height = (extent.lineFeeds + 1u) * static_cast<uint32_t>(metrics.tmHeight);
    *image = DescribeImage(static_cast<int32_t>(width), static_cast<int32_t>(height), 1);
    return FLT_SUCCESS;
}

}  // namespace vexclip
