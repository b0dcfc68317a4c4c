// Loads the built module with dlopen, as a host would, and finds its four
// exports. A module that cannot be loaded or lacks an export fails the test
// that asked for it, naming what is missing.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "vexclip/vexclip.h"

namespace host {

class LoadedModule {
public:
    explicit LoadedModule(const char *path = VEXCLIP_MODULE_PATH)
        : handle_(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
        if (handle_ == nullptr) {
            const char *why = dlerror();
            error_ = std::string("dlopen ") + path + ": " + (why ? why : "unknown error");
            return;
        }
        dllMain = Find<FltDllMainProc>("DllMain");
        fltInfo = Find<FltInfoProc>("fltInfo");
        fltLoad = Find<FltLoadProc>("fltLoad");
        fltSave = Find<FltSaveProc>("fltSave");
    }
    LoadedModule(const LoadedModule &) = delete;
    LoadedModule &operator=(const LoadedModule &) = delete;
    ~LoadedModule() {
        if (handle_ != nullptr) dlclose(handle_);
    }

    // Empty when the module and all four exports were found.
    const std::string &error() const { return error_; }

    FltDllMainProc dllMain = nullptr;
    FltInfoProc fltInfo = nullptr;
    FltLoadProc fltLoad = nullptr;
    FltSaveProc fltSave = nullptr;

private:
    template <typename Proc>
    Proc Find(const char *name) {
        void *symbol = dlsym(handle_, name);
        if (symbol == nullptr)
            error_ += std::string(error_.empty() ? "" : "; ") + "no export " + name;
        return reinterpret_cast<Proc>(symbol);
    }

    void *handle_;
    std::string error_;
};

// Base fixture of tests that drive the module: it is loaded before each test,
// and a test stops at once when it cannot be.
class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(module_.error(), "") << "module not usable"; }
    const LoadedModule &module() const { return module_; }

private:
    LoadedModule module_;
};

}  // namespace host
