/*
 * Turns a result code into text by searching one constant table, from which the name, the meaning
 * and the combined message are all drawn. A code outside the table still gives usable text: -42
 * becomes "unexpected result (result -42)".
 */
#include "host/module/result_code.h"

#include <array>
#include <string_view>

#include "vexclip/vexclip.h"

namespace vexclip::host {
namespace {

struct CodeText {
    int32_t code;
    std::string_view name;
    const char *meaning;
};

constexpr std::array kCodes{
    CodeText{FLT_SUCCESS, "FLT_SUCCESS", "success"},
    CodeText{FLT_ERR_NOMEM, "FLT_ERR_NOMEM", "out of memory"},
    CodeText{FLT_ERR_WRITE, "FLT_ERR_WRITE", "write failed"},
    CodeText{FLT_ERR_READ, "FLT_ERR_READ", "read failed or file cut short"},
    CodeText{FLT_ERR_NOFILE, "FLT_ERR_NOFILE", "no file name"},
    CodeText{FLT_ERR_FORMAT, "FLT_ERR_FORMAT", "not a clipboard file"},
    CodeText{FLT_ERR_OPEN, "FLT_ERR_OPEN", "cannot open the file"},
    CodeText{FLT_ERR_CREATE, "FLT_ERR_CREATE", "cannot create the file"},
    CodeText{FLT_ERR_COMPRESSION, "FLT_ERR_COMPRESSION", "compressed bitmap"},
    CodeText{FLT_ERR_BPP, "FLT_ERR_BPP", "unsupported bits per pixel"},
};

// Gives a pointer into the constant table, valid for the whole run, or null for an unlisted code;
// callers must test it.
const CodeText *Find(int32_t code) {
    for (const auto &entry : kCodes) {
        if (entry.code == code) return &entry;
    }
    return nullptr;
}

}  // namespace

std::string ResultName(int32_t code) {
    const CodeText *entry = Find(code);
    return entry ? std::string(entry->name) : "result " + std::to_string(code);
}

const char *ResultMeaning(int32_t code) {
    const CodeText *entry = Find(code);
    // Both branches return text of static lifetime, so the caller may keep the pointer and must
    // not free it.
    return entry ? entry->meaning : "unexpected result";
}

std::string DescribeResult(int32_t code) {
    return std::string(ResultMeaning(code)) + " (" + ResultName(code) + ")";
}

}  // namespace vexclip::host
