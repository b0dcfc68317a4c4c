/*
 * Finds the module's shared library, loads it and binds its exports to typed function pointers.
 * FindModule goes through the paths of ModuleCandidates and constructs a Module from the one it
 * settles on; the constructor throws unless each required export is there. KernelCodePage then
 * uses one of the bound calls to switch a code page for the length of a scope.
 */
#include "host/module/module.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "host/module/error.h"

#ifndef VEXCLIP_INSTALL_LIBDIR
#define VEXCLIP_INSTALL_LIBDIR "lib"
#endif

namespace vexclip::host {
namespace {

constexpr const char *kModuleFile = "libvexclip.so";

// Adds a missing name to the list instead of failing at once, so that one message can name them
// all, as in "fltInfo, fltSave". The pointer is left as it was in that case.
template <typename Proc>
void Bind(void *handle, const char *name, Proc &proc, std::string &missing) {
    void *symbol = dlsym(handle, name);
    if (symbol == nullptr) {
        missing += missing.empty() ? name : std::string(", ") + name;
        return;
    }
    proc = reinterpret_cast<Proc>(symbol);
}

// Follows Linux's link to the running program. An empty path stands for failure, and
// ModuleCandidates then offers no default places.
std::filesystem::path ProgramDirectory() {
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : self.parent_path();
}

}  // namespace

// RTLD_NOW resolves the library's symbols here, so an unresolved function fails the load and not
// some later call. RTLD_LOCAL keeps its names from satisfying the lookups of libraries loaded
// afterwards.
Module::Module(const std::string &path) : path_(path) {
    // Kept loaded for the life of the process: the kernel library beside the
    // module holds process-wide tables (open files, the screen font) that an
    // unload would lose.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle_ == nullptr) {
        const char *why = dlerror();
        throw Error(ErrorCode::Failed,
                    "cannot load the module " + path + ": " + (why ? why : "unknown error"));
    }
    std::string missing;
    FltDllMainProc dllMain = nullptr;
    Bind(handle_, "DllMain", dllMain, missing);
    Bind(handle_, "fltInfo", info, missing);
    Bind(handle_, "fltLoad", load, missing);
    Bind(handle_, "fltSave", save, missing);
    if (!missing.empty()) {
        // The destructor does not run for an object whose constructor throws, so the handle is
        // closed by hand here and below.
        dlclose(handle_);
        throw Error(ErrorCode::ModuleContract,
                    path + " is not a vexclip module: it lacks the export(s) " + missing);
    }
    std::string kernelMissing;
    // dlsym on a handle also searches the libraries loaded as its dependencies, so the kernel's
    // exports are found through the module's handle.
    Bind(handle_, "KrnFileOpen", kernel.fileOpen, kernelMissing);
    Bind(handle_, "KrnFileClose", kernel.fileClose, kernelMissing);
    Bind(handle_, "GetPaletteEntries", kernel.getPaletteEntries, kernelMissing);
    Bind(handle_, "DeleteObject", kernel.deleteObject, kernelMissing);
    if (!kernelMissing.empty()) {
        dlclose(handle_);
        throw Error(ErrorCode::ModuleContract,
                    "the kernel library of the module " + path + " lacks " + kernelMissing);
    }
    // A name collected here is not looked at: this export may be absent, and KernelCodePage tests
    // the pointer before calling it.
    std::string optional;
    Bind(handle_, "VexkernSetCodePage", kernel.setCodePage, optional);
}

KernelCodePage::KernelCodePage(const KernelCalls &kernel, uint32_t codePage) : kernel_(kernel) {
    if (kernel_.setCodePage != nullptr) previous_ = kernel_.setCodePage(codePage);
}

KernelCodePage::~KernelCodePage() {
    // Puts back what the constructor's call returned; 0 means there is nothing to restore. Nested
    // objects must therefore end in reverse order, as scopes do.
    if (previous_ != 0) kernel_.setCodePage(previous_);
}

Module::~Module() {
    if (handle_ != nullptr) dlclose(handle_);
}

// An explicit path rules out the other places, and so does the environment variable after it; a
// variable set to nothing counts as unset.
std::vector<std::string> ModuleCandidates(const std::optional<std::string> &explicitPath) {
    if (explicitPath) return {*explicitPath};
    if (const char *fromEnvironment = std::getenv("VEXCLIP_MODULE");
        fromEnvironment != nullptr && *fromEnvironment != '\0') {
        return {fromEnvironment};
    }
    std::vector<std::string> candidates;
    const auto programDirectory = ProgramDirectory();
    if (!programDirectory.empty()) {
        candidates.push_back((programDirectory / kModuleFile).string());
        const std::filesystem::path libDir(VEXCLIP_INSTALL_LIBDIR);
        // A relative library directory is taken from the parent of the program's directory: a
        // program in /opt/app/bin with "lib" looks in /opt/app/lib.
        const auto installed = libDir.is_absolute()
                                   ? libDir / kModuleFile
                                   : programDirectory.parent_path() / libDir / kModuleFile;
        candidates.push_back(installed.lexically_normal().string());
    }
    return candidates;
}

std::unique_ptr<Module> FindModule(const std::optional<std::string> &explicitPath) {
    const auto candidates = ModuleCandidates(explicitPath);
    const char *fromEnvironment = std::getenv("VEXCLIP_MODULE");
    const bool given =
        explicitPath.has_value() || (fromEnvironment != nullptr && *fromEnvironment != '\0');
    for (const auto &candidate : candidates) {
        std::error_code error;
        // A path that was given goes to the constructor without an existence test, so a wrong one
        // is reported with the loader's own reason and is not passed over. For default places, an
        // error during the test counts as absent.
        if (given || std::filesystem::exists(candidate, error)) {
            return std::make_unique<Module>(candidate);
        }
    }
    std::string searched;
    for (const auto &candidate : candidates) searched += (searched.empty() ? "" : ", ") + candidate;
    throw Error(ErrorCode::NotFound, "the vexclip module was not found (searched " + searched +
                                         "; use --module PATH or VEXCLIP_MODULE)");
}

}  // namespace vexclip::host
