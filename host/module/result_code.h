// Names and meanings of the module's result codes, for messages.
#pragma once

#include <cstdint>
#include <string>

namespace vexclip::host {

// "FLT_ERR_FORMAT", or "result -42" for a value without a name.
std::string ResultName(int32_t code);

// "not a clipboard file", or "unexpected result" for a value without a name.
std::string ResultMeaning(int32_t code);

// "not a clipboard file (FLT_ERR_FORMAT)".
std::string DescribeResult(int32_t code);

}  // namespace vexclip::host

#include <stdexcept>

namespace vexclip::host {

// A failure with the module's result code, or one of the host's own (code 0).
class ClipError : public std::runtime_error {
public:
    ClipError(int32_t code, const std::string &what) : std::runtime_error(what), code_(code) {}
    int32_t code() const { return code_; }

private:
    int32_t code_;
};

}  // namespace vexclip::host
