/* The code pages in which the kernel's text drawing reads bytes, the calling
 * thread's choice among them, and their decoding to Unicode with iconv. */
#ifndef VEXKERN_CODE_PAGE_H
#define VEXKERN_CODE_PAGE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vexkern {

struct CodePage {
    uint32_t number;
    const char *iconvName;
    uint8_t charSet; /* the tmCharSet that a screen font in this code page reports */
    bool doubleByte;
    size_t index; /* the place in the table of known code pages */
};

inline constexpr uint32_t kDefaultCodePage = 1252;

/* The known code page of that number, or null. */
const CodePage *find_code_page(uint32_t number);

/* The number of known code pages; their indices run below it. */
inline constexpr size_t kCodePageCount = 29;

/* The calling thread's code page: 1252 until VexkernSetCodePage changes it. */
const CodePage &current_code_page();

/* Whether a byte starts a two-byte character in a double-byte code page. */
bool is_lead_byte(const CodePage &page, uint8_t byte);

/* The code point of each byte read alone; 0 where the code page defines no
 * character for it, and for the lead bytes of a double-byte code page. */
std::array<uint32_t, 256> decode_single_bytes(const CodePage &page);

/* One character of a line of a double-byte code page: 1 or 2 bytes, its code
 * point (0 where the bytes define none), and whether it is a lead byte that
 * the line cut off from its trail byte. */
struct LineChar {
    uint32_t codePoint = 0;
    uint8_t bytes = 1;
    bool loneLead = false;
};

/* Splits a line into characters and decodes them, in one pass of iconv over
 * the line (a character at a time only where the line holds bytes that iconv
 * refuses). `chars` is replaced. */
void decode_line(const CodePage &page, const uint8_t *text, size_t length,
                 std::vector<LineChar> &chars);

}  // namespace vexkern

#endif
