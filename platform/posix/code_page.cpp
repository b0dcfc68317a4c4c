/* The table of known code pages, the calling thread's code page, and iconv
 * decoding. Each thread keeps one iconv descriptor per code page that it has
 * decoded, as a descriptor must not be shared between threads. */
#include "code_page.h"

#include <iconv.h>

#include <cerrno>
#include <memory>

#include "exports.h"
#include "vexclip/vexkern_codepage.h"

namespace vexkern {
namespace {

/* tmCharSet values of Windows' fonts. */
constexpr uint8_t kAnsi = 0;
constexpr uint8_t kShiftJis = 128;
constexpr uint8_t kHangul = 129;
constexpr uint8_t kGb2312 = 134;
constexpr uint8_t kBig5 = 136;
constexpr uint8_t kGreek = 161;
constexpr uint8_t kTurkish = 162;
constexpr uint8_t kVietnamese = 163;
constexpr uint8_t kHebrew = 177;
constexpr uint8_t kArabic = 178;
constexpr uint8_t kBaltic = 186;
constexpr uint8_t kRussian = 204;
constexpr uint8_t kThai = 222;
constexpr uint8_t kEastEurope = 238;
constexpr uint8_t kOem = 255;

constexpr CodePage kCodePages[] = {
    {874, "WINDOWS-874", kThai, false, 0}, {1250, "CP1250", kEastEurope, false, 1},
    {1251, "CP1251", kRussian, false, 2},  {1252, "CP1252", kAnsi, false, 3},
    {1253, "CP1253", kGreek, false, 4},    {1254, "CP1254", kTurkish, false, 5},
    {1255, "CP1255", kHebrew, false, 6},   {1256, "CP1256", kArabic, false, 7},
    {1257, "CP1257", kBaltic, false, 8},   {1258, "CP1258", kVietnamese, false, 9},
    {932, "CP932", kShiftJis, true, 10},   {936, "CP936", kGb2312, true, 11},
    {949, "CP949", kHangul, true, 12},     {950, "CP950", kBig5, true, 13},
    {437, "CP437", kOem, false, 14},       {737, "CP737", kOem, false, 15},
    {775, "CP775", kOem, false, 16},       {850, "CP850", kOem, false, 17},
    {852, "CP852", kOem, false, 18},       {855, "CP855", kOem, false, 19},
    {857, "CP857", kOem, false, 20},       {860, "CP860", kOem, false, 21},
    {861, "CP861", kOem, false, 22},       {862, "CP862", kOem, false, 23},
    {863, "CP863", kOem, false, 24},       {864, "CP864", kOem, false, 25},
    {865, "CP865", kOem, false, 26},       {866, "CP866", kOem, false, 27},
    {869, "CP869", kOem, false, 28},
};
static_assert(sizeof kCodePages / sizeof kCodePages[0] == kCodePageCount);

thread_local const CodePage *t_codePage = nullptr;

const iconv_t kNoDescriptor = reinterpret_cast<iconv_t>(-1);

/* The calling thread's descriptors from each code page to UTF-32LE, opened
 * on first use and closed when the thread ends. */
struct Decoders {
    iconv_t descriptors[kCodePageCount];
    Decoders() {
        for (iconv_t &d : descriptors) d = kNoDescriptor;
    }
    ~Decoders() {
        for (iconv_t d : descriptors) {
            if (d != kNoDescriptor) iconv_close(d);
        }
    }
    Decoders(const Decoders &) = delete;
    Decoders &operator=(const Decoders &) = delete;

    iconv_t get(const CodePage &page) {
        iconv_t &d = descriptors[page.index];
        if (d == kNoDescriptor) {
            d = iconv_open("UTF-32LE", page.iconvName);
        }
        if (d != kNoDescriptor) {
            iconv(d, nullptr, nullptr, nullptr, nullptr); /* the initial state */
        }
        return d;
    }
};

thread_local Decoders t_decoders;

uint32_t utf32_at(const char *bytes) {
    const auto *b = reinterpret_cast<const uint8_t *>(bytes);
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
           static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

/* Converts bytes and flushes what the descriptor still holds (glibc composes
 * a base letter with a following accent in code pages 1255 and 1258, so it
 * keeps the last letter back). Returns the number of code points written,
 * or -1 when iconv refused the bytes. */
ptrdiff_t convert(iconv_t descriptor, const uint8_t *text, size_t length, char *out,
                  size_t outBytes) {
    char *in = const_cast<char *>(reinterpret_cast<const char *>(text));
    size_t inLeft = length;
    char *cursor = out;
    size_t outLeft = outBytes;
    if (iconv(descriptor, &in, &inLeft, &cursor, &outLeft) == static_cast<size_t>(-1) ||
        iconv(descriptor, nullptr, nullptr, &cursor, &outLeft) == static_cast<size_t>(-1)) {
        return -1;
    }
    return (cursor - out) / 4;
}

/* The code point of one character read alone, 0 when it defines none. */
uint32_t decode_char(iconv_t descriptor, const uint8_t *bytes, size_t count) {
    if (descriptor == kNoDescriptor) {
        return 0;
    }
    iconv(descriptor, nullptr, nullptr, nullptr, nullptr);
    char out[16];
    const ptrdiff_t written = convert(descriptor, bytes, count, out, sizeof out);
    return written == 1 ? utf32_at(out) : 0;
}

}  // namespace

const CodePage *find_code_page(uint32_t number) {
    for (const CodePage &page : kCodePages) {
        if (page.number == number) return &page;
    }
    return nullptr;
}

const CodePage &current_code_page() {
    static const CodePage *const defaultPage = find_code_page(kDefaultCodePage);
    return t_codePage != nullptr ? *t_codePage : *defaultPage;
}

bool is_lead_byte(const CodePage &page, uint8_t byte) {
    if (!page.doubleByte) {
        return false;
    }
    if (page.number == 932) {
        return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
    }
    return byte >= 0x81 && byte <= 0xFE;
}

std::array<uint32_t, 256> decode_single_bytes(const CodePage &page) {
    std::array<uint32_t, 256> table{};
    const iconv_t descriptor = t_decoders.get(page);
    for (unsigned byte = 0; byte < 256; ++byte) {
        const auto b = static_cast<uint8_t>(byte);
        table[byte] = is_lead_byte(page, b) ? 0 : decode_char(descriptor, &b, 1);
    }
    return table;
}

void decode_line(const CodePage &page, const uint8_t *text, size_t length,
                 std::vector<LineChar> &chars) {
    chars.clear();
    size_t decodable = 0; /* bytes in front of a lone lead byte at the end */
    for (size_t i = 0; i < length;) {
        LineChar c;
        if (is_lead_byte(page, text[i])) {
            c.bytes = i + 1 < length ? 2 : 1;
            c.loneLead = i + 1 == length;
        }
        i += c.bytes;
        decodable = c.loneLead ? decodable : i;
        chars.push_back(c);
    }
    const iconv_t descriptor = t_decoders.get(page);
    if (descriptor == kNoDescriptor) {
        return;
    }
    thread_local std::vector<char> out;
    out.resize(decodable * 4 + 16);
    const ptrdiff_t written = convert(descriptor, text, decodable, out.data(), out.size());
    const size_t wanted = chars.size() - (decodable < length ? 1 : 0);
    if (written >= 0 && static_cast<size_t>(written) == wanted) {
        for (size_t k = 0; k < wanted; ++k) chars[k].codePoint = utf32_at(out.data() + 4 * k);
        return;
    }
    /* iconv refused a character, or its characters are not those of the
     * lead bytes: each character alone. */
    size_t at = 0;
    for (LineChar &c : chars) {
        if (!c.loneLead) c.codePoint = decode_char(descriptor, text + at, c.bytes);
        at += c.bytes;
    }
}

}  // namespace vexkern

extern "C" uint32_t VexkernSetCodePage(uint32_t codePage) {
    const vexkern::CodePage *page = vexkern::find_code_page(codePage);
    if (page == nullptr) {
        return 0;
    }
    const uint32_t previous = vexkern::current_code_page().number;
    vexkern::t_codePage = page;
    return previous;
}
