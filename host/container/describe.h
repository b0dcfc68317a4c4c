// English for the facts the normaliser reports, for where they are shown:
// the command's output and the C interface's warnings.
#pragma once

#include <string>
#include <vector>

#include "host/container/normalise.h"

namespace vexclip::host {

// "32-bit bit-field DIB (masks FF0000 FF00 FF)", "device bitmap, 1 plane of 8 bits".
std::string DescribeOrigin(const DibOrigin &origin);

// "passed to the module as it is", "drawn by the module from the text",
// "rewritten as an 8-bit CF_DIB from a device bitmap, 1 plane of 8 bits";
// empty when there is no picture.
std::string DescribeConversion(const PictureFacts &picture);

// What is worth telling: one sentence for each guess, in order, then one for
// each entry passed over because its block is not in the file, then for the
// text: a CF_LOCALE that names no code page, characters that the made CF_TEXT
// writes as '?'.
std::vector<std::string> DescribeWarnings(const PictureFacts &picture,
                                          const ClipDirectory &directory);

}  // namespace vexclip::host
