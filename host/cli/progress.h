// A progress bar on standard error for conversions that take a while: it is
// drawn only when standard error is a terminal, and only once a second has
// passed, so quick runs print nothing.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace vexclip::cli {

class Progress {
public:
    explicit Progress(std::string label)
        : label_(std::move(label)),
          enabled_(isatty(STDERR_FILENO) == 1),
          start_(std::chrono::steady_clock::now()) {}
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;
    ~Progress() {
        if (drawn_) std::fputs("\r\033[K", stderr);
    }

    void update(int64_t done, int64_t total) {
        if (!enabled_ || total <= 0) return;
        const std::lock_guard lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        if (now - start_ < std::chrono::seconds(1) ||
            now - lastDrawn_ < std::chrono::milliseconds(100))
            return;
        lastDrawn_ = now;
        constexpr int kWidth = 30;
        const auto filled = static_cast<int>(done * kWidth / total);
        std::fprintf(stderr, "\r%s [%.*s%*s] %lld/%lld", label_.c_str(), filled,
                     "##############################", kWidth - filled, "",
                     static_cast<long long>(done), static_cast<long long>(total));
        std::fflush(stderr);
        drawn_ = true;
    }

    // Removes the bar before a message is printed; it comes back on the next
    // update.
    void clear() {
        if (drawn_) std::fputs("\r\033[K", stderr);
        drawn_ = false;
    }
    std::mutex &mutex() { return mutex_; }

private:
    std::string label_;
    bool enabled_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDrawn_{};
    std::mutex mutex_;
};

}  // namespace vexclip::cli
