// The code pages of a file's text (CF_LOCALE, none, one that names none,
// --codepage) and the CF_TEXT made from CF_UNICODETEXT or CF_OEMTEXT.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/container/ansi_text.h"
#include "host/container/text_pages.h"

namespace vexclip::host {
namespace {

using Bytes = std::vector<uint8_t>;
using Source = FileCodePages::Source;

// Follows a file's text from the choice of its code pages to the finished ANSI block.
// ChooseCodePages weighs a locale block against pages given by the caller and records which of
// them decided; EntryCodePage and MakeAnsiText then work from that result. The small helpers here
// build the little-endian input bytes, so the expected values do not depend on the byte order of
// the machine running the test.
Bytes Lcid(uint32_t lcid) {
    return {static_cast<uint8_t>(lcid), static_cast<uint8_t>(lcid >> 8),
            static_cast<uint8_t>(lcid >> 16), static_cast<uint8_t>(lcid >> 24)};
}

Bytes Utf16(const std::u16string &text) {
    Bytes out;
    // Goes by code unit, not by character, so a lone surrogate or an embedded NUL reaches the
    // converter unchanged.
    for (const char16_t unit : text) {
        out.push_back(static_cast<uint8_t>(unit));
        out.push_back(static_cast<uint8_t>(unit >> 8));
    }
    return out;
}

Bytes Of(const std::string &text) { return Bytes(text.begin(), text.end()); }

TEST(TextPages, FromTheLocaleTheDefaultOrTheCaller) {
    struct Case {
        const char *name;
        std::optional<Bytes> locale;
        std::optional<CodePages> given;
        CodePages pages;
        Source source;
    };
    // Given pages win even over a locale that can be read. A block that is present but cut short,
    // or whose LCID has no code pages, falls back to the same pair as a missing block, and only
    // the source tells the two apart.
    const std::array cases{
        Case{"no CF_LOCALE", std::nullopt, std::nullopt, {1252, 437}, Source::Default},
        Case{"Russian", Lcid(0x419), std::nullopt, {1251, 866}, Source::Locale},
        Case{"Japanese", Lcid(0x411), std::nullopt, {932, 932}, Source::Locale},
        Case{"Greek", Lcid(0x408), std::nullopt, {1253, 737}, Source::Locale},
        Case{"unknown LCID", Lcid(0x4FF), std::nullopt, {1252, 437}, Source::UnknownLocale},
        Case{
            "Unicode-only language", Lcid(0x439), std::nullopt, {1252, 437}, Source::UnknownLocale},
        Case{
            "block cut short", Bytes{0x19, 0x04}, std::nullopt, {1252, 437}, Source::UnknownLocale},
        Case{
            "given over the locale", Lcid(0x419), CodePages{1253, 737}, {1253, 737}, Source::Given},
        Case{
            "given without a locale", std::nullopt, CodePages{932, 932}, {932, 932}, Source::Given},
    };
    for (const Case &c : cases) {
        // The span views the bytes held by the case, which outlive the call.
        const auto block =
            c.locale ? std::optional<std::span<const uint8_t>>(*c.locale) : std::nullopt;
        const FileCodePages got = ChooseCodePages(block, c.given);
        EXPECT_EQ(got.pages, c.pages) << c.name;
        EXPECT_EQ(got.source, c.source) << c.name;
    }
    // The locale block is a temporary that dies at the end of this statement, so the result must
    // not keep a view of it.
    const FileCodePages russian = ChooseCodePages(std::span<const uint8_t>(Lcid(0x419)), {});
    EXPECT_EQ(EntryCodePage(kCfText, russian), 1251u);
    EXPECT_EQ(EntryCodePage(0x81, russian), 1251u) << "CF_DSPTEXT";
    EXPECT_EQ(EntryCodePage(kCfOemText, russian), 866u);
    // Unicode text has no code page, whatever the locale says.
    EXPECT_EQ(EntryCodePage(kCfUnicodeText, russian), std::nullopt);
}

TEST(TextPages, TheCodePageOption) {
    struct Case {
        const char *text;
        std::optional<CodePages> pages;
    };
    // A single ANSI page brings its OEM partner, so 1251 gives 866 and 1256 gives 720, while 866
    // alone serves as both. The order in a pair matters: 1251 and 1252 are each accepted alone but
    // not together. UTF-8 (65001) and UTF-16 (1200) are refused, and the last number does not fit
    // in 32 bits.
    const std::array cases{
        Case{"1251", CodePages{1251, 866}},
        Case{"1252", CodePages{1252, 437}},
        Case{"932", CodePages{932, 932}},
        Case{"1256", CodePages{1256, 720}},
        Case{"1253,737", CodePages{1253, 737}},
        Case{"1252,850", CodePages{1252, 850}},
        Case{"866", CodePages{866, 866}},
        Case{"", std::nullopt},
        Case{"cp1251", std::nullopt},
        Case{"1251,", std::nullopt},
        Case{",866", std::nullopt},
        Case{"1251,866,1", std::nullopt},
        Case{"65001", std::nullopt},
        Case{"1200", std::nullopt},
        Case{"1251,1252", std::nullopt},
        Case{"99999999999", std::nullopt},
    };
    for (const Case &c : cases) {
        std::string why;
        EXPECT_EQ(ParseCodePages(c.text, why), c.pages) << '"' << c.text << '"';
        // A reason is given exactly when parsing fails, so callers can rely on either sign.
        EXPECT_EQ(why.empty(), c.pages.has_value()) << '"' << c.text << "\": " << why;
    }
}

TEST(AnsiText, MadeFromUnicodeOrOemTextInTheAnsiCodePage) {
    struct Case {
        const char *name;
        Bytes block;
        uint32_t format;
        CodePages pages;
        Bytes text;  // without the NUL that ends it
        std::size_t replaced;
    };
    // Only characters that end up as a question mark for want of a match are counted. The question
    // mark already in the source is not, so two in the output give a count of 1, and neither is
    // the u that stands for U+00FC. The lone surrogate costs one mark and does not swallow the
    // letter after it. The string with an embedded NUL is built with its length of 5, since a
    // plain literal would end after ab.
    const std::array cases{
        Case{"Cyrillic",
             Utf16(u"\u041F\u0440\u0438\r\n\u0432"),
             kCfUnicodeText,
             {1251, 866},
             Of("\xCF\xF0\xE8\r\n\xE2"),
             0},
        Case{"up to the first NUL",
             Utf16(std::u16string(u"ab\0cd", 5)),
             kCfUnicodeText,
             {1252, 437},
             Of("ab"),
             0},
        Case{"Greek", Utf16(u"\u0391\u03B8"), kCfUnicodeText, {1253, 737}, Of("\xC1\xE8"), 0},
        Case{"kanji in two bytes",
             Utf16(u"\u65E5\u672C!"),
             kCfUnicodeText,
             {932, 932},
             Of("\x93\xFA\x96\x7B!"),
             0},
        Case{"a close letter where one is known",
             Utf16(u"Z\u00FCrich"),
             kCfUnicodeText,
             {1251, 866},
             Of("Zurich"),
             0},
        Case{"none: a question mark", Utf16(u"?\u65E5"), kCfUnicodeText, {1251, 866}, Of("??"), 1},
        Case{"an unpaired surrogate",
             Utf16(std::u16string(1, u'\xD800') + u"a"),
             kCfUnicodeText,
             {1252, 437},
             Of("?a"),
             1},
        Case{"OEM text in the ANSI code page",
             Of("\x8F\xE0\xA8"),
             kCfOemText,
             {1251, 866},
             Of("\xCF\xF0\xE8"),
             0},
        Case{
            "an odd byte at the end", Bytes{'a', 0, 'b'}, kCfUnicodeText, {1252, 437}, Of("a?"), 1},
    };
    for (const Case &c : cases) {
        // The pages are passed as the caller's choice, so no locale block takes part.
        const FileCodePages pages = ChooseCodePages(std::nullopt, c.pages);
        const AnsiText made = MakeAnsiText(c.block, c.format, pages);
        Bytes want = c.text;
        // The made block includes its terminating NUL. Comparing whole blocks also shows that
        // nothing follows it.
        want.push_back(0);
        EXPECT_EQ(made.block, want) << c.name;
        EXPECT_EQ(made.replaced, c.replaced) << c.name;
    }
}

}  // namespace
}  // namespace vexclip::host
