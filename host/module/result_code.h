// Names and meanings of the module's result codes, for messages.
#pragma once

#include <cstdint>
#include <string>

namespace vexclip::host {

// "FLT_ERR_FORMAT", or "result -42" for a value without a name.
std::string ResultName(int32_t code);

// "not a clipboard file", or "unexpected result" for a value without a name.
const char *ResultMeaning(int32_t code);

// "not a clipboard file (FLT_ERR_FORMAT)".
std::string DescribeResult(int32_t code);

}  // namespace vexclip::host
