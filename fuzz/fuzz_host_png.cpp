// The command's PNG reader over arbitrary file bytes.
#include "host/cli/codecs/codecs.h"
#include "image_reader_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return fuzzhost::CheckImageReader(
        data, size, [](const std::filesystem::path &file) { return vexclip::cli::ReadPng(file); });
}
