// The whole path a host takes, over arbitrary file bytes: libvexclip-host's C
// interface opens the real module once, then describes the file and loads it
// into a sink, scaled, or as a whole image, which the other two must then
// give alike. The input's last bytes choose the call, the
// load flags and the row at which the sink stops the load. Like a host that
// prepares no image beyond a size, the harness takes no picture of more than
// 64 million pixels: the host's own allocations before that point, and the
// module's, must be justified by the file.
#include <cstring>
#include <utility>
#include <vector>

#include "fuzz_host.h"
#include "vexclip/vexclip_host.h"

namespace {

constexpr uint64_t kMaxPixels = uint64_t{64} << 20;

uint64_t Pixels(int32_t width, int32_t height) {
    return width > 0 && height > 0
               ? uint64_t{static_cast<uint32_t>(width)} * static_cast<uint32_t>(height)
               : 0;
}

vexclip_host *Host() {
    static vexclip_host *const host = [] {
        char message[VEXCLIP_HOST_MESSAGE_SIZE];
        vexclip_host *opened = vexclip_host_open(nullptr, message, sizeof message);
        if (opened == nullptr) {
            std::fprintf(stderr, "%s\n", message);
            std::abort();
        }
        return opened;
    }();
    return host;
}

struct Sink {
    vexclip_host_header header{};
    size_t rowBytes = 0;
    int begins = 0;
    bool declined = false;  // too large for the harness
    int32_t rows = 0;
    uint32_t stopAt = 0;
    uint32_t scaleTo = 0;  // a scaled load's size: width in the low byte, height above
    int sized = 0;
    std::pair<int32_t, int32_t> wanted{0, 0};
};

void CheckHeader(const vexclip_host_header &h) {
    using fuzzhost::Fail;
    if (h.width <= 0 || h.height <= 0) Fail("header size", h.width);
    const int32_t bits = h.bits_per_pixel;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) Fail("header depth", bits);
    if (h.palette_size < 0 || h.palette_size > 256 || (bits > 8 && h.palette_size != 0))
        Fail("palette size", h.palette_size);
    const size_t pixel = bits <= 8 ? 1 : static_cast<size_t>(bits) / 8;
    if (vexclip_host_row_bytes(&h) != static_cast<size_t>(h.width) * pixel)
        Fail("row bytes of the header", static_cast<long>(vexclip_host_row_bytes(&h)));
}

// Asks for the input's size, of at most 255 x 255 pixels, once.
int ChooseSize(void *user, int32_t *width, int32_t *height) {
    Sink &sink = *static_cast<Sink *>(user);
    if (sink.begins != 0 || sink.sized++ != 0) fuzzhost::Fail("size chosen again", sink.sized);
    if (*width <= 0 || *height <= 0) fuzzhost::Fail("size offered", *width);
    *width = static_cast<int32_t>(sink.scaleTo & 0xFF);
    *height = static_cast<int32_t>(sink.scaleTo >> 8 & 0xFF);
    if (*width == 0 || *height == 0) return 1;
    sink.wanted = {*width, *height};
    return 0;
}

int Begin(void *user, const vexclip_host_header *header) {
    Sink &sink = *static_cast<Sink *>(user);
    if (++sink.begins != 1) fuzzhost::Fail("begin called again", sink.begins);
    CheckHeader(*header);
    if (sink.sized != 0 && std::make_pair(header->width, header->height) != sink.wanted)
        fuzzhost::Fail("a scaled picture of another size", header->width);
    sink.header = *header;
    sink.rowBytes = vexclip_host_row_bytes(header);
    sink.declined = Pixels(header->width, header->height) > kMaxPixels;
    return sink.stopAt == 0 || sink.declined ? 1 : 0;
}

int Row(void *user, int32_t top, const uint8_t *pixels, int32_t done, int32_t total) {
    Sink &sink = *static_cast<Sink *>(user);
    if (sink.begins != 1) fuzzhost::Fail("row before begin", sink.begins);
    if (top < 0 || top >= sink.header.height) fuzzhost::Fail("row beyond the picture", top);
    if (done != ++sink.rows || total != sink.header.height) fuzzhost::Fail("rows counted", done);
    // Touch every byte of the row: a short one shows under AddressSanitizer.
    volatile uint8_t seen = 0;
    for (size_t i = 0; i < sink.rowBytes; ++i) seen = static_cast<uint8_t>(seen ^ pixels[i]);
    if (sink.header.bits_per_pixel <= 8) {
        for (size_t i = 0; i < sink.rowBytes; ++i) {
            if (pixels[i] >= 1u << sink.header.bits_per_pixel)
                fuzzhost::Fail("index beyond the depth", pixels[i]);
        }
    }
    return static_cast<uint32_t>(done) == sink.stopAt ? 1 : 0;
}

// Every result is success, one of the host's codes or one of the module's
// failures, with a message; none says the module broke its interface.
void CheckResult(int32_t result, const char *message) {
    using fuzzhost::Fail;
    if (std::memchr(message, 0, VEXCLIP_HOST_MESSAGE_SIZE) == nullptr)
        Fail("message without its end", result);
    if (result == VEXCLIP_HOST_OK) return;
    if (message[0] == '\0') Fail("failure unexplained", result);
    const bool host = result >= VEXCLIP_HOST_FAILED && result <= VEXCLIP_HOST_ERR_USAGE;
    if (!host && (result == FLT_SUCCESS || !fuzzhost::IsModuleCode(result)))
        Fail("result code", result);
    if (result == VEXCLIP_HOST_ERR_MODULE || result == VEXCLIP_HOST_ERR_USAGE)
        Fail(message, result);
    if (vexclip_host_strerror(result) == nullptr) Fail("result without a meaning", result);
}

// Keeps a load's rows, to compare the ways of loading a file with each
// other.
struct Collector {
    vexclip_host_header header{};
    size_t rowBytes = 0;
    std::vector<uint8_t> pixels;
    bool keepSize = false;  // as a scaled load's choice
};

int CollectBegin(void *user, const vexclip_host_header *header) {
    Collector &c = *static_cast<Collector *>(user);
    c.header = *header;
    c.rowBytes = vexclip_host_row_bytes(header);
    c.pixels.assign(c.rowBytes * static_cast<size_t>(header->height), 0);
    return 0;
}

int CollectRow(void *user, int32_t top, const uint8_t *pixels, int32_t, int32_t) {
    Collector &c = *static_cast<Collector *>(user);
    std::memcpy(c.pixels.data() + c.rowBytes * static_cast<size_t>(top), pixels, c.rowBytes);
    return 0;
}

int KeepSize(void *, int32_t *, int32_t *) { return 0; }

bool SameHeader(const vexclip_host_header &a, const vexclip_host_header &b) {
    return a.width == b.width && a.height == b.height && a.bits_per_pixel == b.bits_per_pixel &&
           a.palette_size == b.palette_size &&
           std::memcmp(a.palette, b.palette, 3 * static_cast<size_t>(a.palette_size)) == 0;
}

// The file loaded into a sink, and scaled to its own size, gives the picture
// vexclip_host_load_image gave.
void CompareLoads(vexclip_host *host, uint32_t flags, const vexclip_host_image &image) {
    using fuzzhost::Fail;
    char message[VEXCLIP_HOST_MESSAGE_SIZE];
    const size_t bytes = image.row_bytes * static_cast<size_t>(image.header.height);
    for (const bool scaled : {false, true}) {
        Collector c;
        const vexclip_host_sink sink{CollectBegin, CollectRow, &c};
        const char *file = fuzzhost::ScratchPath().c_str();
        const int32_t result =
            scaled ? vexclip_host_load_scaled(host, file, nullptr, flags, KeepSize, &sink, nullptr,
                                              message, sizeof message)
                   : vexclip_host_load(host, file, nullptr, flags, &sink, nullptr, message,
                                       sizeof message);
        if (result != VEXCLIP_HOST_OK) Fail(message, result);
        if (!SameHeader(c.header, image.header)) Fail("another header", scaled);
        if (c.pixels.size() != bytes || std::memcmp(c.pixels.data(), image.pixels, bytes) != 0)
            Fail("other pixels", scaled);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace fuzzhost;
    Tail tail{data, size};
    const uint8_t choice = tail.Take8();
    const uint32_t flags = (choice & 4) != 0 ? VEXCLIP_HOST_LOAD_ALPHA : 0;
    Sink sink;
    sink.stopAt = (choice & 8) != 0 ? tail.Take32() % 64 : UINT32_MAX;
    sink.scaleTo = choice % 4 == 2 ? tail.Take32() : 0;
    WriteScratch(data, tail.size);
    vexclip_host *host = Host();
    const int before = OpenDescriptors();
    char message[VEXCLIP_HOST_MESSAGE_SIZE];
    switch (choice % 4) {
    case 0: {
        vexclip_host_info info;
        const int32_t result = vexclip_host_describe(host, ScratchPath().c_str(), "fuzz", &info,
                                                     message, sizeof message);
        CheckResult(result, message);
        break;
    }
    case 1: {
        const vexclip_host_sink callbacks{Begin, Row, &sink};
        int more = -1;
        const int32_t result = vexclip_host_load(host, ScratchPath().c_str(), nullptr, flags,
                                                 &callbacks, &more, message, sizeof message);
        CheckResult(result, message);
        if (result == VEXCLIP_HOST_OK && (sink.begins != 1 || sink.rows != sink.header.height))
            Fail("a load without all its rows succeeded", sink.rows);
        const bool stopped =
            sink.begins == 1 &&
            (sink.declined || sink.stopAt <= static_cast<uint32_t>(sink.header.height));
        if (stopped && result != VEXCLIP_HOST_ERR_STOPPED) Fail("a stopped load's result", result);
        if (more != 0 && more != 1) Fail("more pictures", more);
        break;
    }
    case 2: {
        // A thumbnail of a size the input picks, the rows scaled as they come.
        const vexclip_host_sink callbacks{Begin, Row, &sink};
        const int32_t result =
            vexclip_host_load_scaled(host, ScratchPath().c_str(), nullptr, flags, ChooseSize,
                                     &callbacks, nullptr, message, sizeof message);
        CheckResult(result, message);
        if (result == VEXCLIP_HOST_OK && (sink.begins != 1 || sink.rows != sink.header.height))
            Fail("a scaled load without all its rows succeeded", sink.rows);
        break;
    }
    default: {
        vexclip_host_info info{};
        const bool described = vexclip_host_describe(host, ScratchPath().c_str(), nullptr, &info,
                                                     message, sizeof message) == VEXCLIP_HOST_OK;
        if (described && Pixels(info.width, info.height) > kMaxPixels) break;
        vexclip_host_image *image = nullptr;
        const int32_t result = vexclip_host_load_image(host, ScratchPath().c_str(), "fuzz", flags,
                                                       &image, message, sizeof message);
        CheckResult(result, message);
        if ((result == VEXCLIP_HOST_OK) != (image != nullptr)) Fail("image and result", result);
        if (image != nullptr) {
            CheckHeader(image->header);
            if (image->row_bytes != vexclip_host_row_bytes(&image->header))
                Fail("the image's rows and vexclip_host_row_bytes",
                     static_cast<long>(image->row_bytes));
            if (!described) Fail("loaded, but not described", 0);
            if (info.width != image->header.width || info.height != image->header.height)
                Fail("a picture of another size than described", image->header.width);
            CompareLoads(host, flags, *image);
        }
        vexclip_host_free_image(image);
    }
    }
    if (OpenDescriptors() != before) Fail("descriptor left open", OpenDescriptors());
    return 0;
}
