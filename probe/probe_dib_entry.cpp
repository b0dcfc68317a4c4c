#include "kernel/kernel.h"
#include "probe/probe.h"

namespace vexclip {

// Only the header is read, whatever its biSize says; nothing in it is tested.
// A compressed bitmap is described like any other and refused by the load.
FltResult ProbeDibEntry(const ClipFormatEntry &entry, const FltInfoRequest &request,
                        ProbedImage *image) {
    SeekTo(request.file, entry.dataOffset);
    uint8_t header[kDibHeaderSize];
    if (!ReadAll(request.file, header, sizeof header)) return FLT_ERR_READ;
    *image = DescribeImage(Le32Signed(header + kBiWidth), Le32Signed(header + kBiHeight),
                           static_cast<int32_t>(Le16(header + kBiBitCount)));
    return FLT_SUCCESS;
}

}  // namespace vexclip
