#include "clipfile/clip_format.h"
#include "probe/probe.h"
#include "vexclip/vexclip.h"

namespace {

// A request without a record to read the file handle from, or without a
// record to describe the image in, names no file to probe: it is answered
// like fltLoad's missing file name. FLT_ERR_FORMAT would tell the host that
// the file is not a clipboard file, which nobody has looked at.
FltResult ProbeFile(const FltInfoRequest *request) noexcept {
    if (request == nullptr || request->info == nullptr) return FLT_ERR_NOFILE;
    vexclip::ClipFileHeader header;
    const FltResult checked = vexclip::ClipReadHeader(request->file, &header);
    if (checked != FLT_SUCCESS) return checked;
    return vexclip::ProbeDirectory(header.entryCount, *request);
}

}  // namespace

extern "C" FltResult VEX_CALL fltInfo(FltInfoRequest *request) { return ProbeFile(request); }
