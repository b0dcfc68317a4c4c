// fltInfo over arbitrary file bytes, on a file the harness opens as a host does.
#include "fuzz_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace fuzzhost;
    WriteScratch(data, size);
    const int before = OpenDescriptors();
    int32_t file = KrnFileOpen(ScratchPath().c_str(), KRN_OPEN_READ, KRN_S_IREAD);
    if (file < 0) Fail("open scratch", file);

    FltImageInfo info;
    std::memset(&info, 0x5A, sizeof info);
    FltImageInfo untouched = info;
    FltInfoRequest request{};
    request.file = file;
    request.info = &info;
    FltResult r = fltInfo(&request);
    if (!IsModuleCode(r)) Fail("fltInfo result", r);
    if (r != FLT_SUCCESS && std::memcmp(&info, &untouched, sizeof info) != 0)
        Fail("info changed on failure", r);
    // The host's file stays open: closing it must succeed exactly once.
    if (KrnFileClose(file) != 0) Fail("host file was closed", file);
    if (OpenDescriptors() != before) Fail("descriptor left open", OpenDescriptors());
    return 0;
}
