// The module as a whole: DllMain, the failure answers for files that are not
// clipboard files, cut short or missing, and the export table as the loader
// sees it.
#include <cstring>

#include "win32/host.h"
#include "vexclip/vexkern.h"

namespace {

// Fills the callback slot for loads that are expected to fail. It records nothing, so these cases
// judge the result code alone.
FltResult VEX_CALL NoRow(uint32_t, FltBitmap *, uint8_t *, uint32_t, int32_t, int32_t, uint32_t) {
    return 0;
}

// Only the path and the depth vary; the target is a fixed 4 x 4 with 4 bytes per line, and the
// fields not named are zero.
FltResult Load(const std::string &path, int32_t bits) {
    FltBitmap target{};
    target.width = 4;
    target.height = 4;
    target.bitsPerPixel = bits;
    target.bytesPerLine = 4;
    FltLoadRequest request{};
    request.fileName = path.c_str();
    request.bitmap = &target;
    request.rowProc = &NoRow;
    return host::Loaded().fltLoad(&request);
}

}  // namespace

HOST_CASE(module, dll_main_answers_one) {
    // Values 0 to 3 are the reasons that Windows defines for process and thread attach and detach,
    // and 99 is none of them. The entry point is called directly here, so reason 0 does not unload
    // the module.
    for (uint32_t reason : {0u, 1u, 2u, 3u, 99u})
        c.Equal(host::Loaded().dllMain(host::Loaded().module, reason, nullptr), 1,
                "reason " + std::to_string(reason));
}

HOST_CASE(module, names_and_ordinals_agree) {
    const host::Module &m = host::Loaded();
    const char *names[] = {"DllMain", "fltInfo", "fltLoad", "fltSave"};
    // Paired by index with the names above: fltLoad, for example, must be ordinal 101.
    const WORD ordinals[] = {1, 100, 101, 102};
    for (int i = 0; i < 4; ++i)
        c.Check(GetProcAddress(m.module, names[i]) ==
                    GetProcAddress(m.module, MAKEINTRESOURCEA(ordinals[i])),
                std::string(names[i]) + " by name is not ordinal " + std::to_string(ordinals[i]));
    // Ordinals beside and between the used ones must give no address, so an export added at one of
    // them fails here.
    for (WORD empty : {WORD{2}, WORD{50}, WORD{99}, WORD{103}})
        c.Check(GetProcAddress(m.module, MAKEINTRESOURCEA(empty)) == nullptr,
                "ordinal " + std::to_string(empty) + " is not empty");
}

HOST_CASE(module, load_of_a_foreign_file) {
    // Depth 8 gets past the depth check, so the answer comes from the file's content.
    c.Equal(Load(host::FixturePath("probe/not_clp.clp"), 8), FLT_ERR_FORMAT, "fltLoad");
}

HOST_CASE(module, load_of_a_short_file) {
    c.Equal(Load(host::FixturePath("probe/short_header.clp"), 8), FLT_ERR_READ, "fltLoad");
}

HOST_CASE(module, load_of_a_missing_file) {
    c.Equal(Load(host::OutputPath("no such file.clp"), 8), FLT_ERR_OPEN, "fltLoad");
}

HOST_CASE(module, load_checks_depth_before_the_name) {
    // The empty name could not be opened either, so FLT_ERR_BPP shows that the depth is judged
    // first.
    for (int32_t bits : {0, 2, 16, 32})
        c.Equal(Load("", bits), FLT_ERR_BPP, "depth " + std::to_string(bits));
    FltBitmap target{};
    // Depth 1 is accepted, so this request gets as far as its null file name and is answered for
    // that instead.
    target.bitsPerPixel = 1;
    FltLoadRequest request{};
    request.bitmap = &target;
    c.Equal(host::Loaded().fltLoad(&request), FLT_ERR_NOFILE, "null file name");
}

HOST_CASE(module, save_into_a_missing_directory) {
    // The begin call succeeds; the open for writing does not.
    static FltBitmap working{};
    // The callbacks are members of a local struct, which cannot use automatic variables of the
    // enclosing function; the objects they hand out must be static.
    static uint8_t buffer[4];
    static uint8_t colors[16];
    struct Callbacks {
        static FltResult VEX_CALL Begin(FltBitmap *, FltBitmap **w, int32_t, uint32_t *,
                                        uint8_t **row, int32_t, uint32_t, uint32_t,
                                        uint8_t **block) {
            *w = &working;
            *row = buffer;
            *block = colors;
            // A result of 1 tells the module to go on; the save then gets as far as creating the
            // file.
            return 1;
        }
        static FltResult VEX_CALL End(FltBitmap *, FltBitmap **, uint32_t *, uint8_t **,
                                      uint8_t **) {
            return 1;
        }
        static FltResult VEX_CALL Row(FltBitmap *, FltBitmap *, uint8_t *, int32_t, int32_t,
                                      uint32_t, uint32_t, uint32_t, uint8_t *) {
            return 1;
        }
    };
    // One pixel in one row is the smallest bitmap that is not empty, so its size gives the save no
    // reason to stop before the open.
    working.width = 1;
    working.height = 1;
    working.bitsPerPixel = 1;
    working.bytesPerLine = 4;
    FltBitmap source{};
    source.height = 1;
    // The directory part does not exist, and creating a file does not create its directory.
    const std::string path = host::OutputPath("no such directory/out.clp");
    FltSaveRequest request;
    std::memset(&request, 0, sizeof request);
    request.fileName = path.c_str();
    request.bitmap = &source;
    request.bitsPerPixel = 1;
    request.beginProc = &Callbacks::Begin;
    request.endProc = &Callbacks::End;
    request.rowProc = &Callbacks::Row;
    c.Equal(host::Loaded().fltSave(&request), FLT_ERR_CREATE, "fltSave");
}

HOST_CASE(module, probe_of_a_short_and_a_foreign_file) {
    const host::Module &m = host::Loaded();
    struct {
        const char *file;
        FltResult result;
    } cases[] = {
        {"probe/short_header.clp", FLT_ERR_READ},
        {"probe/not_clp.clp", FLT_ERR_FORMAT},
    };
    for (const auto &k : cases) {
        // fltInfo reads from an open handle and not from a path, so the file is opened through the
        // kernel and closed again by this case.
        const int32_t handle =
            m.krnFileOpen(host::FixturePath(k.file).c_str(), KRN_OPEN_READ, KRN_S_IREAD);
        c.Check(handle >= 0, std::string("cannot open ") + k.file);
        // Without a handle there is nothing to probe; the failure is already recorded and the next
        // file still gets its turn.
        if (handle < 0) continue;
        FltImageInfo info{};
        FltInfoRequest request{};
        request.file = handle;
        request.info = &info;
        c.Equal(m.fltInfo(&request), k.result, k.file);
        m.krnFileClose(handle);
    }
}

// The other cases take a negative handle as a failed open, and this one confirms that the kernel
// reports it so.
HOST_CASE(module, kernel_refuses_a_missing_file) {
    c.Check(host::Loaded().krnFileOpen(host::OutputPath("no such file.clp").c_str(), KRN_OPEN_READ,
                                       KRN_S_IREAD) < 0,
            "KrnFileOpen gave a handle for a missing file");
}
