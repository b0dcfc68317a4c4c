/*
 * Builds the host's errors and turns them into messages and names. An error picks up its code,
 * detail, step and entry separately, and FormatError joins them when the message is shown. The
 * switches over enumerations have no default branch but a return behind them, so a value outside
 * the enumeration still gives a usable text.
 */
#include "host/module/error.h"

#include <cerrno>
#include <cstring>

#include "host/module/result_code.h"

namespace vexclip::host {

// The constructor takes no result, so it is set afterwards; an error made without this function
// keeps 0, meaning none.
Error Error::WithResult(ErrorCode code, int32_t result, std::string detail) {
    Error error(code, std::move(detail));
    error.result_ = result;
    return error;
}

Error Error::FromModule(int32_t result) {
    return WithResult(ErrorCode::Module, result, DescribeResult(result));
}

std::string_view StepName(ErrorStep step) {
    switch (step) {
    case ErrorStep::None:
        return "";
    case ErrorStep::Opening:
        return "opening";
    case ErrorStep::Probing:
        return "probing";
    case ErrorStep::Loading:
        return "loading";
    case ErrorStep::Reading:
        return "reading";
    case ErrorStep::Writing:
        return "writing";
    case ErrorStep::Creating:
        return "creating";
    }
    return "";
}

std::string FormatError(const Error &error, std::string_view file) {
    std::string text(file);
    // Puts the separator in front of a part only when text is already there, so an empty file name
    // leaves no leading colon. File a.clp, step Loading, entry 2 named CF_DIB and detail "cut
    // short" give "a.clp: loading: reading entry 2 (CF_DIB): cut short".
    const auto add = [&text](std::string_view part) {
        if (!text.empty()) text += ": ";
        text += part;
    };
    if (error.step() != ErrorStep::None) add(StepName(error.step()));
    if (const auto &entry = error.entry()) {
        add("reading entry " + std::to_string(entry->index) + " (" + entry->name + ")");
    }
    add(error.detail());
    return text;
}

std::string_view ErrorCodeName(ErrorCode code) {
    switch (code) {
    case ErrorCode::Failed:
    // ErrorName gets here for a module failure only when its result is not negative; otherwise the
    // result's own name is used.
    case ErrorCode::Module:
        return "HOST_ERROR";
    case ErrorCode::NoMemory:
        return "HOST_NO_MEMORY";
    case ErrorCode::InputOutput:
        return "HOST_IO_ERROR";
    case ErrorCode::NotFound:
        return "HOST_NOT_FOUND";
    case ErrorCode::Unsupported:
        return "HOST_UNSUPPORTED";
    case ErrorCode::Damaged:
        return "HOST_DAMAGED";
    case ErrorCode::TooLarge:
        return "HOST_TOO_LARGE";
    case ErrorCode::Stopped:
        return "HOST_STOPPED";
    case ErrorCode::ModuleContract:
        return "HOST_MODULE_CONTRACT";
    case ErrorCode::Usage:
        return "HOST_USAGE";
    }
    return "HOST_ERROR";
}

std::string ErrorName(const Error &error) {
    if (error.result() < 0) return ResultName(error.result());
    return std::string(ErrorCodeName(error.code()));
}

// Returns string literals, so the pointer stays valid and the caller has nothing to free.
const char *ErrorCodeMeaning(ErrorCode code) {
    switch (code) {
    case ErrorCode::Failed:
        return "failed";
    case ErrorCode::NoMemory:
        return "out of memory";
    case ErrorCode::InputOutput:
        return "input/output error";
    case ErrorCode::NotFound:
        return "no such file";
    case ErrorCode::Unsupported:
        return "a picture of a kind that cannot be read or written";
    case ErrorCode::Damaged:
        return "damaged or cut short file";
    case ErrorCode::TooLarge:
        return "picture too large";
    case ErrorCode::Stopped:
        return "stopped by the program reading the file";
    case ErrorCode::ModuleContract:
        return "the module broke its interface";
    case ErrorCode::Usage:
        return "wrong arguments";
    case ErrorCode::Module:
        return "the module failed";
    }
    return "failed";
}

// Only 1 takes the singular: 0 gives "0 bytes".
std::string ByteCount(uint64_t count) {
    return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

// Takes the errno value as an argument, so the caller has to save it before another call can
// change it. ENOENT with the text "open" gives NotFound and "open: " followed by the system's
// wording.
Error SystemFailure(const std::string &what, int error) {
    const ErrorCode code = error == ENOENT   ? ErrorCode::NotFound
                           : error == ENOMEM ? ErrorCode::NoMemory
                                             : ErrorCode::InputOutput;
    return Error(code, what + ": " + std::strerror(error));
}

}  // namespace vexclip::host
