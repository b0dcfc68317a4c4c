// The host's one error type: what kind of failure it is, the module's result
// code when the failure is reported as one, the step and the entry it
// happened at, and a detail. It holds no file name: the file and the step are
// put in front of the detail once, where the message is shown (the command,
// the C interface), by FormatError.
//
// It depends on nothing but the standard library, so that every layer of the
// host can throw it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace vexclip::host {

enum class ErrorCode {
    Failed,          // a failure of no other kind
    NoMemory,        // an allocation failed
    InputOutput,     // reading or writing a file failed
    NotFound,        // the file (or the module) is not there
    Unsupported,     // a picture of a kind that cannot be read or written
    Damaged,         // the file contradicts itself or is cut short
    TooLarge,        // over a limit: the bytes of one picture, a clipboard entry's size
    Stopped,         // the program taking the rows stopped the load
    ModuleContract,  // the module did what its interface does not allow
    Usage,           // the caller passed something the call does not take
    Module,          // the module failed; result() says how
};

// What the host was doing; "opening", "probing", ... in messages.
enum class ErrorStep { None, Opening, Probing, Loading, Reading, Writing, Creating };

// The directory entry a failure is about: "reading entry 2 (CF_DIB)".
struct ErrorEntry {
    std::size_t index = 0;
    std::string name;
};

class Error : public std::exception {
public:
    Error(ErrorCode code, std::string detail) : code_(code), detail_(std::move(detail)) {}

    // A failure reported as the module's result code `result`: by the module
    // itself (code Module) or by the host for what the module would refuse
    // the same way (a block cut short: Damaged with FLT_ERR_READ).
    static Error WithResult(ErrorCode code, int32_t result, std::string detail);
    // The module's own failure, with its result's meaning as the detail.
    static Error FromModule(int32_t result);

    Error &at(ErrorStep step) {
        step_ = step;
        return *this;
    }
    Error &about(ErrorEntry entry) {
        entry_ = std::move(entry);
        return *this;
    }

    ErrorCode code() const { return code_; }
    // The module's result code this failure is reported as; 0 when none.
    int32_t result() const { return result_; }
    ErrorStep step() const { return step_; }
    const std::optional<ErrorEntry> &entry() const { return entry_; }
    const std::string &detail() const { return detail_; }
    const char *what() const noexcept override { return detail_.c_str(); }

private:
    ErrorCode code_;
    int32_t result_ = 0;
    ErrorStep step_ = ErrorStep::None;
    std::optional<ErrorEntry> entry_;
    std::string detail_;
};

// A failed system call: "WHAT: strerror(error)", NotFound for ENOENT,
// NoMemory for ENOMEM, else InputOutput.
Error SystemFailure(const std::string &what, int error);

// "1 byte", "40 bytes": a size as messages give it.
std::string ByteCount(uint64_t count);

// "FILE: STEP: reading entry N (NAME): DETAIL"; an empty `file` is left out,
// as are a step and an entry the error has not got.
std::string FormatError(const Error &error, std::string_view file);

// "loading" for ErrorStep::Loading; empty for None.
std::string_view StepName(ErrorStep step);

// How `vexclip info --json` and the C interface name a failure: the module's
// result code name when it has one ("FLT_ERR_READ"), else the host's
// ("HOST_NO_MEMORY"; "HOST_ERROR" for Failed).
std::string ErrorName(const Error &error);
std::string_view ErrorCodeName(ErrorCode code);

// "out of memory", "damaged file", ...: what a code means, for any message.
const char *ErrorCodeMeaning(ErrorCode code);

}  // namespace vexclip::host
