#include "host/sys/temporary_files.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace vexclip::host {
namespace {

struct Temporary {
    std::string path;
    TemporaryKind kind;
};

struct Registry {
    std::mutex lock;
    std::vector<Temporary> entries;
};

Registry &TheRegistry() {
    static Registry registry;
    return registry;
}

// A folder may gain a file while it is being emptied (a writer that opens
// files by name, running on another thread), so it is emptied until it is
// gone.
void RemoveFolder(const std::string &path) {
    constexpr int kAttempts = 100;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        std::error_code error;
        std::filesystem::remove_all(path, error);
        if (!error) return;
    }
}

[[noreturn]] void RemoveAllAndExit(int signal) {
    Registry &registry = TheRegistry();
    // Held until the end: a thread that would make or rename a temporary now
    // waits for the exit.
    registry.lock.lock();
    for (const Temporary &entry : registry.entries) {
        if (entry.kind == TemporaryKind::File) {
            unlink(entry.path.c_str());
        } else {
            RemoveFolder(entry.path);
        }
    }
    _exit(128 + signal);
}

sigset_t InterruptSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    return signals;
}

}  // namespace

std::string CreateTemporary(TemporaryKind kind, const std::function<std::string()> &create) {
    Registry &registry = TheRegistry();
    const std::lock_guard hold(registry.lock);
    // The entry is there before the temporary is: nothing can fail between.
    registry.entries.push_back({{}, kind});
    try {
        registry.entries.back().path = create();
    } catch (...) {
        registry.entries.pop_back();
        throw;
    }
    return registry.entries.back().path;
}

void ReleaseTemporary(const std::string &path, const std::function<void()> &release) {
    Registry &registry = TheRegistry();
    const std::lock_guard hold(registry.lock);
    const auto forget = [&] {
        auto &entries = registry.entries;
        const auto at = std::find_if(entries.begin(), entries.end(),
                                     [&](const Temporary &entry) { return entry.path == path; });
        if (at != entries.end()) entries.erase(at);
    };
    try {
        release();
    } catch (...) {
        forget();
        throw;
    }
    forget();
}

void RemoveTemporariesOnInterrupt() {
    const sigset_t signals = InterruptSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread([signals] {
        for (;;) {
            int signal = 0;
            if (sigwait(&signals, &signal) == 0) RemoveAllAndExit(signal);
        }
    }).detach();
}

}  // namespace vexclip::host
