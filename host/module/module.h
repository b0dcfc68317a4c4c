// The filter module loaded with dlopen, its four exports and the kernel and
// graphics calls that a host needs beside them (taken from the kernel library
// that the module itself is linked with, so both use the same objects).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vexclip/vexclip.h"

namespace vexclip::host {

struct KernelCalls {
    int32_t(VEX_CALL *fileOpen)(const char *, int32_t, int32_t) = nullptr;
    int32_t(VEX_CALL *fileClose)(int32_t) = nullptr;
    unsigned(VEX_CALL *getPaletteEntries)(HPALETTE, unsigned, unsigned, PALETTEENTRY *) = nullptr;
    int(VEX_CALL *deleteObject)(HGDIOBJ) = nullptr;
    // libvexkern.so's VexkernSetCodePage (vexclip/vexkern_codepage.h); null
    // for a kernel without it, which draws every text in code page 1252.
    uint32_t (*setCodePage)(uint32_t) = nullptr;
};

// Sets the kernel's ANSI code page on the calling thread for the life of the
// scope, so that the module's text is measured and drawn in it, and restores
// the one before.
class KernelCodePage {
public:
    KernelCodePage(const KernelCalls &kernel, uint32_t codePage);
    ~KernelCodePage();
    KernelCodePage(const KernelCodePage &) = delete;
    KernelCodePage &operator=(const KernelCodePage &) = delete;

private:
    const KernelCalls &kernel_;
    uint32_t previous_ = 0;  // 0: nothing to restore
};

class Module {
public:
    // Loads the module at `path`; throws Error naming the file and what is
    // missing when it cannot be loaded or lacks an export.
    explicit Module(const std::string &path);
    Module(const Module &) = delete;
    Module &operator=(const Module &) = delete;
    ~Module();

    const std::string &path() const { return path_; }

    FltInfoProc info = nullptr;
    FltLoadProc load = nullptr;
    FltSaveProc save = nullptr;
    KernelCalls kernel;

private:
    std::string path_;
    void *handle_ = nullptr;
};

// The places searched for the module, in order: the explicit path, the
// VEXCLIP_MODULE environment variable, the program's own directory, and the
// library directory of the installed layout beside it.
std::vector<std::string> ModuleCandidates(const std::optional<std::string> &explicitPath);

// Loads the first candidate that exists. An explicit path or environment
// variable is taken as given, without falling back.
std::unique_ptr<Module> FindModule(const std::optional<std::string> &explicitPath);

}  // namespace vexclip::host
