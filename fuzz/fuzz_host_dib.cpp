// The DIB rewrite over an arbitrary CF_DIB or CF_DIBV5 block: what the
// normaliser makes of a picture the module cannot take.
#include <span>

#include "host/module/error.h"
#include "host/pictures/dib_rewrite.h"
#include "plain_dib_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    namespace host = vexclip::host;
    const std::span<const uint8_t> block(data, size);
    if (size >= 40) (void)host::JudgeDib(block.first(40));
    try {
        const host::PlainDib dib = host::RewriteDib(block, host::PictureLimits{});
        fuzzhost::CheckPlainDib(dib.block, dib.bitsPerPixel);
        if (dib.alpha && dib.bitsPerPixel != 32) fuzzhost::Fail("alpha below 32 bits", 0);
    } catch (const host::Error &) {
    }
    return 0;
}
