/*
 * Turns the bytes of a text entry into UTF-8 through iconv. ToUtf8 and CodePageToUtf8 both cut the
 * input at its terminator, settle an iconv name and a unit width, and pass these to Convert, which
 * opens a descriptor for that one call and loops until the input is used up. Input that maps to no
 * character is marked in the output and counted, so exceptions are left for an encoding iconv
 * cannot open and for iconv errors of other kinds.
 */
#include "host/container/text_codec.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace vexclip::host {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";

class Converter {
public:
    // A throw here means the object was never constructed, so the destructor does not run and
    // iconv_close is not called on the failed handle.
    explicit Converter(const char *from) : cd_(iconv_open("UTF-8", from)) {
        if (cd_ == reinterpret_cast<iconv_t>(-1)) {
            throw std::runtime_error(std::string("iconv cannot convert from ") + from + ": " +
                                     std::strerror(errno));
        }
    }
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;
    ~Converter() { iconv_close(cd_); }
    iconv_t get() const { return cd_; }

private:
    iconv_t cd_;
};

// Length of the text before its terminator. An empty entry's bytes may be
// null.
std::size_t TextLength(const uint8_t *bytes, std::size_t size, TextEncoding encoding) {
    if (size == 0) return 0;
    if (encoding != TextEncoding::Utf16) {
        const void *nul = std::memchr(bytes, 0, size);
        return nul == nullptr ? size
                              : static_cast<std::size_t>(static_cast<const uint8_t *>(nul) - bytes);
    }
    // Steps by whole units, so zeros that straddle two units do not end the text: 41 00 00 42
    // holds the units 41 00 and 00 42. Without a terminator the full size is returned, odd last
    // byte included, and Convert then meets that byte as an incomplete unit.
    for (std::size_t at = 0; at + 1 < size; at += 2) {
        if (bytes[at] == 0 && bytes[at + 1] == 0) return at;
    }
    return size;
}

}  // namespace

const char *IconvName(TextEncoding encoding) {
    switch (encoding) {
    case TextEncoding::Ansi:
        return "CP1252";
    case TextEncoding::Oem:
        return "CP437";
    case TextEncoding::Utf16:
        return "UTF-16LE";
    }
    return "CP1252";
}

namespace {

// `length` bytes of text in iconv's encoding `from`, whose units are `unit`
// bytes wide.
Utf8Text Convert(const uint8_t *bytes, std::size_t length, const char *from, std::size_t unit) {
    Converter converter(from);
    Utf8Text out;
    std::vector<char> buffer(4096);
    char *in = const_cast<char *>(reinterpret_cast<const char *>(bytes));
    std::size_t left = length;
    while (left > 0) {
        char *to = buffer.data();
        std::size_t room = buffer.size();
        const std::size_t done = iconv(converter.get(), &in, &left, &to, &room);
        // Saved at once, because the append below may allocate and change errno.
        const int error = errno;
        // Appended before the result is examined: iconv may have converted part of the input
        // before it stopped, and that part has to precede any replacement character.
        out.text.append(buffer.data(), static_cast<std::size_t>(to - buffer.data()));
        if (done != static_cast<std::size_t>(-1)) break;
        // The buffer is full; iconv has already moved `in` and `left` past what it converted, so
        // the next round resumes there.
        if (error == E2BIG) continue;
        if (error != EILSEQ && error != EINVAL) {
            throw std::runtime_error(std::string("iconv failed: ") + std::strerror(error));
        }
        // A byte or unit without a character, or an incomplete one at the end.
        const std::size_t skip = left < unit ? left : unit;
        in += skip;
        // Cannot wrap below zero: with one byte left of UTF-16 text, `left` is 1 and `unit` 2, so
        // only 1 is taken off.
        left -= skip;
        out.text += kReplacement;
        ++out.replaced;
        iconv(converter.get(), nullptr, nullptr, nullptr, nullptr);
    }
    // Code pages with combining marks (1255, 1258) hold back the last
    // character until they know no mark follows.
    char *to = buffer.data();
    std::size_t room = buffer.size();
    iconv(converter.get(), nullptr, nullptr, &to, &room);
    out.text.append(buffer.data(), static_cast<std::size_t>(to - buffer.data()));
    return out;
}

}  // namespace

Utf8Text ToUtf8(const uint8_t *bytes, std::size_t size, TextEncoding encoding) {
    const std::size_t unit = encoding == TextEncoding::Utf16 ? 2 : 1;
    return Convert(bytes, TextLength(bytes, size, encoding), IconvName(encoding), unit);
}

Utf8Text CodePageToUtf8(const uint8_t *bytes, std::size_t size, uint32_t codePage) {
    const std::string name = "CP" + std::to_string(codePage);
    // Ansi only selects the search for a single zero byte here; the encoding itself comes from
    // `name`.
    return Convert(bytes, TextLength(bytes, size, TextEncoding::Ansi), name.c_str(), 1);
}

}  // namespace vexclip::host
