// The metafile player over arbitrary bytes: an EMF when the input starts
// with one, else a WMF; the input's last bytes choose the METAFILEPICT and
// the drawing options. The picture is bounded as a host bounds it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "host/pictures/metafile/metafile.h"

namespace {

// Reads fuzzer-chosen numbers from the end of the input.
struct Tail {
    const uint8_t *data;
    size_t size;
    uint32_t Take32() {
        uint32_t v = 0;
        for (int i = 0; i < 4 && size > 0; ++i) v = (v << 8) | data[--size];
        return v;
    }
    uint8_t Take8() { return size > 0 ? data[--size] : 0; }
};

[[noreturn]] void Fail(const char *what, unsigned long value) {
    std::fprintf(stderr, "fuzz check failed: %s (%lu)\n", what, value);
    std::abort();
}

constexpr uint64_t kMaxBytes = 4u << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace vexclip::metafile;
    Tail tail{data, size};
    const uint8_t flags = tail.Take8();
    DrawOptions options;
    options.maxBytes = kMaxBytes;
    options.antialias = (flags & 1) != 0;
    options.transparent = (flags & 2) != 0;
    if (flags & 4)
        options.width = tail.Take8() * 4u;
    else
        options.dpi = 24 + (tail.Take8() % 8) * 24;
    std::optional<MetafilePict> pict;
    if (flags & 8) {
        pict = MetafilePict{tail.Take8() % 10, static_cast<int16_t>(tail.Take32()),
                            static_cast<int16_t>(tail.Take32())};
    }
    const std::span<const uint8_t> bytes(data, tail.size);
    const bool emf = tail.size >= 4 && data[0] == 1 && data[1] == 0 && data[2] == 0 && data[3] == 0;
    const DrawResult r = emf ? DrawEmf(bytes, options) : DrawWmf(bytes, pict, options);
    const Summary s = emf ? DescribeEmf(bytes, options) : DescribeWmf(bytes, pict, options);
    if (r.ok() != s.ok())
        Fail("draw and describe disagree", static_cast<unsigned long>(r.error.code));
    if (r.ok()) {
        const Picture &p = r.picture;
        if (p.width == 0 || p.height == 0) Fail("empty picture", p.width);
        if (p.rgba.size() != static_cast<size_t>(p.width) * p.height * 4)
            Fail("pixel bytes", p.rgba.size());
        if (p.rgba.size() > kMaxBytes) Fail("picture past the limit", p.rgba.size());
        if (p.width != s.width || p.height != s.height) Fail("sizes disagree", s.width);
    } else if (r.error.code == ErrorCode::None || r.error.detail.empty()) {
        Fail("error without a code or detail", static_cast<unsigned long>(r.error.code));
    }
    return 0;
}
