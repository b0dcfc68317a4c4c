// The Windows test host: loads vexclip.dll with LoadLibrary and finds its
// operations by ordinal, as the imaging host does; the kernel's file calls
// come from VEXKERN.dll by ordinal as well. A small table runner reports
// each case and closes with "N passed, N failed".
#pragma once

#define VEXCLIP_USE_WINDOWS_H
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "vexclip/vexclip.h"

namespace host {

using Bytes = std::vector<uint8_t>;

using KrnFileOpenProc = int32_t(VEX_CALL *)(const char *, int32_t, int32_t);
using KrnFileCloseProc = int32_t(VEX_CALL *)(int32_t);
using KrnFileSeekProc = int32_t(VEX_CALL *)(int32_t, uint32_t, int32_t);

struct Module {
    HMODULE module = nullptr;
    HMODULE kernel = nullptr;
    FltDllMainProc dllMain = nullptr;
    FltInfoProc fltInfo = nullptr;
    FltLoadProc fltLoad = nullptr;
    FltSaveProc fltSave = nullptr;
    KrnFileOpenProc krnFileOpen = nullptr;
    KrnFileCloseProc krnFileClose = nullptr;
    KrnFileSeekProc krnFileSeek = nullptr;
    std::string error;  // empty when everything was found
};

// The module and kernel, loaded once for the whole run.
const Module &Loaded();

// Where the fixture files are, and a directory the run may write to.
std::string FixturePath(const std::string &relative);
std::string OutputPath(const std::string &name);

bool ReadFile(const std::string &path, Bytes *out);
uint32_t Fnv1a32(const Bytes &bytes);
std::string Hex(const Bytes &bytes);

// One directory entry of a clipboard file, with its data block.
struct ClipEntry {
    uint16_t format = 0;
    uint32_t length = 0;
    uint32_t offset = 0;
    Bytes data;  // as much of the block as the file holds
};
bool ReadClipEntries(const Bytes &file, std::vector<ClipEntry> *entries);

// The screen font's metrics, and the width of a text drawn in it.
TEXTMETRICA ScreenMetrics();
int32_t ScreenTextWidth(const std::string &text);

// Test cases: each registers itself under a group; a case reports failures
// with Check and carries on, so that every difference is listed.
class Case {
public:
    void Check(bool ok, const std::string &what);
    template <typename A, typename B>
    void Equal(const A &actual, const B &expected, const std::string &what) {
        if (actual == expected) return;
        std::ostringstream s;
        s << what << ": got " << actual << ", expected " << expected;
        Check(false, s.str());
    }
    bool failed() const { return failed_; }

private:
    bool failed_ = false;
};

using CaseBody = void (*)(Case &, const std::string &param);

struct Registration {
    Registration(const char *group, const char *name, CaseBody body);
};

// Adds a case per parameter, named group.name/param.
struct TableRegistration {
    TableRegistration(const char *group, const char *name, CaseBody body,
                      std::vector<std::string> (*params)());
};

}  // namespace host

#define HOST_CASE(group, name)                                                           \
    static void group##_##name(host::Case &, const std::string &);                       \
    static const host::Registration group##_##name##_reg(#group, #name, group##_##name); \
    static void group##_##name(host::Case &c, [[maybe_unused]] const std::string &param)
