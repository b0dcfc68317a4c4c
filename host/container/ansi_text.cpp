/*
 * Builds an ANSI text block from a Unicode or OEM one in two steps, with UTF-8 in between.
 * MakeAnsiText() decodes the source block, then Encode() runs the result through iconv with
 * transliteration. What iconv cannot write becomes '?', and those marks are counted for the
 * caller.
 */
#include "host/container/ansi_text.h"

#include <iconv.h>
#include <locale.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "host/container/text_codec.h"

namespace vexclip::host {
namespace {

struct Descriptor {
    iconv_t handle;
    explicit Descriptor(const std::string &to) : handle(iconv_open(to.c_str(), "UTF-8")) {
        // When the constructor throws, the destructor does not run, so iconv_close never sees the
        // invalid handle.
        if (handle == reinterpret_cast<iconv_t>(-1)) {
            throw std::runtime_error("iconv cannot write " + to);
        }
    }
    ~Descriptor() { iconv_close(handle); }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
};

// Transliteration follows the calling thread's LC_CTYPE; the same text gives
// the same bytes in every process (the command, Python) under the C.UTF-8
// locale's table, whatever locale the process runs in.
class CtypeScope {
public:
    CtypeScope() {
        // Built on first use and shared by later scopes, so it must not be freed here. The plain
        // "C" locale steps in where C.UTF-8 is not installed.
        static const locale_t table = [] {
            locale_t made = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
            return made != nullptr ? made : newlocale(LC_CTYPE_MASK, "C", nullptr);
        }();
        // uselocale changes the calling thread only, and the value it returns is what the
        // destructor puts back.
        if (table != nullptr) previous_ = uselocale(table);
    }
    ~CtypeScope() {
        if (previous_ != nullptr) uselocale(previous_);
    }
    CtypeScope(const CtypeScope &) = delete;
    CtypeScope &operator=(const CtypeScope &) = delete;

private:
    locale_t previous_ = nullptr;
};

// The length of the UTF-8 sequence that starts with `lead`.
std::size_t SequenceLength(unsigned char lead) {
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

AnsiText Encode(const std::string &utf8, uint32_t codePage) {
    // Declared before the descriptor so that the locale is in force for the opening, the
    // conversion and the closing.
    const CtypeScope ctype;
    Descriptor descriptor("CP" + std::to_string(codePage) + "//TRANSLIT");
    AnsiText out;
    std::vector<char> buffer(4096);
    char *in = const_cast<char *>(utf8.data());
    std::size_t left = utf8.size();
    while (left > 0) {
        char *to = buffer.data();
        std::size_t room = buffer.size();
        const std::size_t done = iconv(descriptor.handle, &in, &left, &to, &room);
        // Saved at once, because the insert below may allocate and change errno.
        const int error = errno;
        out.block.insert(out.block.end(), buffer.data(), to);
        if (done != static_cast<std::size_t>(-1)) break;
        // The buffer was full; its bytes are already in the block and iconv has advanced in and
        // left, so the loop goes on from there.
        if (error == E2BIG) continue;
        if (error != EILSEQ && error != EINVAL) {
            throw std::runtime_error(std::string("iconv failed: ") + std::strerror(error));
        }
        // A character that not even transliteration can write.
        const std::size_t skip = std::min(left, SequenceLength(static_cast<unsigned char>(*in)));
        in += skip;
        left -= skip;
        out.block.push_back('?');
        // Puts the descriptor back into its initial state before the next character.
        iconv(descriptor.handle, nullptr, nullptr, nullptr, nullptr);
    }
    // The question marks that are not the text's own.
    const auto marks = [](const auto &bytes) {
        return static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '?'));
    };
    const std::size_t made = marks(out.block);
    const std::size_t own = marks(utf8);
    // Marks that iconv itself wrote count too. If the text has one '?' and the block has three,
    // replaced is 2.
    out.replaced = made > own ? made - own : 0;
    out.block.push_back(0);
    return out;
}

}  // namespace

AnsiText MakeAnsiText(std::span<const uint8_t> block, uint32_t format, const FileCodePages &pages) {
    // Any format other than kCfUnicodeText is decoded with the OEM code page.
    const Utf8Text text = format == kCfUnicodeText
                              ? ToUtf8(block.data(), block.size(), TextEncoding::Utf16)
                              : CodePageToUtf8(block.data(), block.size(), pages.pages.oem);
    return Encode(text.text, pages.pages.ansi);
}

}  // namespace vexclip::host
