// The C interface of the host library (vexclip/vexclip_host.h) over its C++
// classes. No exception leaves it: each becomes a result code and a message,
// the caller's name for the file and the step put in front of it here.

#include "vexclip/vexclip_host.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "host/module/clip_reader.h"
#include "host/module/clip_writer.h"
#include "host/image/image.h"
#include "host/image/over_white.h"
#include "host/module/module.h"
#include "host/cli/codecs/entry_picture.h"
#include "host/container/extract.h"
#include "host/container/describe.h"
#include "host/module/pictures.h"
#include "host/container/clip_text.h"
#include "host/container/normalise.h"
#include "host/container/text_pages.h"
#include "host/sys/output_file.h"
#include "host/image/quantise.h"
#include "host/module/error.h"
#include "host/image/scale.h"
#include "host/module/result_code.h"

// The handle behind the C interface. vexclip_host_open_with fills it, the other calls read its
// settings, and vexclip_host_close deletes it together with the module it owns.
struct vexclip_host {
    std::unique_ptr<vexclip::host::Module> module;
    vexclip::host::PictureLimits limits;
    std::optional<vexclip::host::CodePages> codePages;  // instead of each file's
    vexclip::host::MetafileOptions metafile;            // how metafiles are drawn
};

namespace {

namespace fs = std::filesystem;
using vexclip::host::Error;
using vexclip::host::ErrorCode;
using vexclip::host::ErrorStep;

// Looked for beside this library when neither the caller nor the environment gives a path.
constexpr const char *kModuleFile = "libvexclip.so";

// Copies at most size - 1 bytes and ends them with a null, so "abcdef" in a buffer of 4 becomes
// "abc". A null buffer or a size of 0 is skipped, which lets callers pass their message arguments
// on unchecked.
void Tell(char *message, std::size_t size, const std::string &text) noexcept {
    if (message == nullptr || size == 0) return;
    const std::size_t count = std::min(size - 1, text.size());
    std::memcpy(message, text.data(), count);
    message[count] = '\0';
}

// The C code of each kind of the host's own failure.
struct CodeOfKind {
    ErrorCode kind;
    int32_t code;
};
// CodeOf searches this by kind and KindOf by code, and both take the first match. A kind or code
// entered twice would therefore make the two directions disagree.
constexpr CodeOfKind kCodes[] = {
    {ErrorCode::Failed, VEXCLIP_HOST_FAILED},
    {ErrorCode::NoMemory, VEXCLIP_HOST_ERR_NO_MEMORY},
    {ErrorCode::InputOutput, VEXCLIP_HOST_ERR_IO},
    {ErrorCode::NotFound, VEXCLIP_HOST_ERR_NOT_FOUND},
    {ErrorCode::Unsupported, VEXCLIP_HOST_ERR_UNSUPPORTED},
    {ErrorCode::Damaged, VEXCLIP_HOST_ERR_DAMAGED},
    {ErrorCode::TooLarge, VEXCLIP_HOST_ERR_TOO_LARGE},
    {ErrorCode::Stopped, VEXCLIP_HOST_ERR_STOPPED},
    {ErrorCode::ModuleContract, VEXCLIP_HOST_ERR_MODULE},
    {ErrorCode::Usage, VEXCLIP_HOST_ERR_USAGE},
};

// The module's failure codes (negative) pass through; a module result of 0
// or above, which names nothing, is VEXCLIP_HOST_FAILED.
int32_t CodeOf(const Error &error) {
    if (error.result() < 0) return error.result();
    for (const auto &entry : kCodes) {
        if (entry.kind == error.code()) return entry.code;
    }
    // A kind without a row in kCodes ends here, so a new ErrorCode needs its own row to be told
    // apart.
    return VEXCLIP_HOST_FAILED;
}

// The reverse of CodeOf for the host's own codes. An empty result tells vexclip_host_result_name
// and vexclip_host_strerror to treat the number as one of the module's.
std::optional<ErrorCode> KindOf(int32_t code) {
    for (const auto &entry : kCodes) {
        if (entry.code == code) return entry.kind;
    }
    return std::nullopt;
}

// "DISPLAY: DOING: WHAT" for a failure that is not an Error.
std::string Explain(const char *display, const char *doing, const char *what) {
    // With "a.clp", "loading" and "out of memory" this gives "a.clp: loading: out of memory"; a
    // null display drops the first part together with its colon.
    return (display != nullptr ? std::string(display) + ": " : std::string()) + doing + ": " + what;
}

// Runs `work`, turning what it throws into a code and a message.
template <typename Work>
int32_t Guarded(const char *display, const char *doing, char *message, std::size_t size,
                Work &&work) noexcept {
    // Two levels are needed because the inner handlers build strings and can themselves run out of
    // memory. The outer handler catches that; otherwise the exception would reach noexcept and end
    // the process.
    try {
        try {
            work();
            // Success empties the message, so text from an earlier call in the same buffer is not
            // taken for a new failure.
            Tell(message, size, "");
            return VEXCLIP_HOST_OK;
        } catch (const Error &error) {
            Tell(message, size,
                 vexclip::host::FormatError(error, display != nullptr ? display : ""));
            return CodeOf(error);
        } catch (const std::bad_alloc &) {
            Tell(message, size, Explain(display, doing, "out of memory"));
            return VEXCLIP_HOST_ERR_NO_MEMORY;
        } catch (const std::system_error &error) {
            // std::system_error derives from std::exception, so this handler has to stand before
            // the general one to give the input/output code. Filesystem errors arrive here too.
            Tell(message, size, Explain(display, doing, error.what()));
            return VEXCLIP_HOST_ERR_IO;
        } catch (const std::exception &error) {
            Tell(message, size, Explain(display, doing, error.what()));
        }
    } catch (...) {
        Tell(message, size, "out of memory");
        return VEXCLIP_HOST_ERR_NO_MEMORY;
    }
    // Reached from the std::exception handler, which sets a message but has no more precise code
    // to return.
    return VEXCLIP_HOST_FAILED;
}

// For argument checks made before Guarded is entered. It returns the code so that callers can
// refuse in one statement, and the message carries no display name.
int32_t Refuse(const char *what, char *message, std::size_t size) noexcept {
    Tell(message, size, what);
    return VEXCLIP_HOST_ERR_USAGE;
}

// The directory this library was loaded from, when the loader knows it as an
// absolute path; a relative one would be relative to some earlier current
// directory, so it is not used.
fs::path LibraryDirectory() {
    // dladdr finds the loaded object that contains the given address, here a function of this
    // library. It returns 0 on failure, and the empty path then tells vexclip_host_open_with that
    // there is no directory to look in.
    Dl_info where{};
    if (dladdr(reinterpret_cast<void *>(&vexclip_host_open), &where) == 0 ||
        where.dli_fname == nullptr) {
        return {};
    }
    const fs::path self(where.dli_fname);
    return self.is_absolute() ? self.parent_path() : fs::path();
}

// Passes a load on to the C callbacks.
class CSink final : public vexclip::host::RowSink {
public:
    // The sink is borrowed, not copied, so it must outlive the load. It may be null, and so may
    // either callback: the load then runs through without passing that part on.
    explicit CSink(const vexclip_host_sink *sink) : sink_(sink) {}

    void begin(const vexclip::host::ImageHeader &header) override {
        // Kept because row() receives bare pixels and needs the width, depth and height from here.
        header_ = header;
        done_ = 0;
        if (sink_ == nullptr || sink_->begin == nullptr) return;
        vexclip_host_header out{};
        out.width = header.width;
        out.height = header.height;
        out.bits_per_pixel = header.bitsPerPixel;
        // The count is capped at 256 before it bounds the copy below, and a picture without a
        // palette reports 0.
        out.palette_size =
            header.indexed()
                ? static_cast<int32_t>(std::min<std::size_t>(header.palette.size(), 256))
                : 0;
        for (int32_t i = 0; i < out.palette_size; ++i) {
            const auto &c = header.palette[static_cast<std::size_t>(i)];
            out.palette[i][0] = c.r;
            out.palette[i][1] = c.g;
            out.palette[i][2] = c.b;
        }
        // A non-zero answer from the program ends the load by an exception, which Guarded turns
        // into VEXCLIP_HOST_ERR_STOPPED.
        if (sink_->begin(sink_->user, &out) != 0) Stop();
    }

    void row(int32_t top, const uint8_t *pixels) override {
        // Counts the rows received, this one included, so the first call reports 1 whatever its
        // `top` is. The program can use it with the height to show progress.
        ++done_;
        if (sink_ == nullptr || sink_->row == nullptr) return;
        if (header_.indexed()) {  // one index a byte, as the C interface has them
            // The buffer is reused from row to row, so the pointer handed to the program holds
            // this row only during the callback. A row of 5 pixels at 4 bits grows from 3 bytes of
            // pixel data to 5.
            indices_.resize(static_cast<std::size_t>(header_.width));
            vexclip::host::UnpackIndices(pixels, indices_.size(),
                                         static_cast<unsigned>(header_.bitsPerPixel),
                                         indices_.data());
            pixels = indices_.data();
        }
        if (sink_->row(sink_->user, top, pixels, done_, header_.height) != 0) Stop();
    }

    void finish() override {}

    // Static so that the size callback in vexclip_host_load_scaled can stop a load in the same way
    // as the row callbacks.
    [[noreturn]] static void Stop() {
        throw Error(ErrorCode::Stopped, "stopped by the program reading the file")
            .at(ErrorStep::Loading);
    }

private:
    const vexclip_host_sink *sink_;
    vexclip::host::ImageHeader header_;
    int32_t done_ = 0;
    std::vector<uint8_t> indices_;
};

// Warnings one a line, as many whole ones as fit.
void CopyWarnings(const std::vector<std::string> &warnings, int32_t &count, char *text,
                  std::size_t size) {
    // The full number of warnings, including those that do not fit in the text, so a caller can
    // tell that some were left out.
    count = static_cast<int32_t>(warnings.size());
    std::string joined;
    for (const auto &warning : warnings) {
        // The 1 is for the newline, and >= keeps a byte for the closing null. With a size of 10, a
        // first warning of 8 characters fits as 9 bytes plus the null, while one of 9 does not.
        // Stopping at the first misfit keeps the warnings in order without gaps.
        if (joined.size() + warning.size() + 1 >= size) break;
        joined += warning + "\n";
    }
    Tell(text, size, joined);
}

void CopyHeader(const vexclip::host::ImageHeader &from, vexclip_host_header &to) {
    // Clearing first leaves palette_size at 0 for a picture without a palette, and the entries
    // beyond a short palette at zero.
    to = vexclip_host_header{};
    to.width = from.width;
    to.height = from.height;
    to.bits_per_pixel = from.bitsPerPixel;
    if (from.indexed()) {
        to.palette_size = static_cast<int32_t>(std::min<std::size_t>(from.palette.size(), 256));
        for (int32_t i = 0; i < to.palette_size; ++i) {
            const auto &c = from.palette[static_cast<std::size_t>(i)];
            to.palette[i][0] = c.r;
            to.palette[i][1] = c.g;
            to.palette[i][2] = c.b;
        }
    }
}

// How `options` draw metafiles. Throws a usage Error for values out of range.
vexclip::host::MetafileOptions MetafileOptionsOf(const vexclip_host_options &options) {
    const uint32_t known = VEXCLIP_HOST_METAFILE_TRANSPARENT | VEXCLIP_HOST_METAFILE_ANTIALIAS;
    const double dpi = options.metafile_dpi;
    // The range is written as a negated test so that NaN, for which every comparison is false, is
    // refused as well. 0 passes as the default, 0.5 does not, and an unknown flag bit is an error
    // rather than being ignored.
    if (!(dpi == 0 || (dpi >= 1 && dpi <= 100000)) || options.metafile_width > 32767 ||
        (options.metafile_flags & ~known) != 0) {
        throw Error(ErrorCode::Usage,
                    "metafile options out of range: metafile_dpi 1 to 100000 (0 for 96), "
                    "metafile_width up to 32767, metafile_flags VEXCLIP_HOST_METAFILE_*");
    }
    vexclip::host::MetafileOptions m;
    m.dpi = dpi == 0 ? 96 : dpi;
    m.width = options.metafile_width;
    m.transparent = (options.metafile_flags & VEXCLIP_HOST_METAFILE_TRANSPARENT) != 0;
    m.antialias = (options.metafile_flags & VEXCLIP_HOST_METAFILE_ANTIALIAS) != 0;
    return m;
}

// The code pages that `options` name; nullopt (each file's own) when they
// name none. Throws a usage Error for code pages that are not taken.
std::optional<vexclip::host::CodePages> CodePagesOf(const vexclip_host_options *options) {
    if (options == nullptr) return std::nullopt;
    const uint32_t ansi = options->ansi_code_page;
    const uint32_t oem = options->oem_code_page;
    // Both at zero means that nothing was chosen. An OEM page alone goes on, to be refused below.
    if (ansi == 0 && oem == 0) return std::nullopt;
    std::string why;
    // An ANSI page alone goes through the parser as decimal text, so 1252 becomes "1252"; two
    // pages are checked as a pair. Both calls put their reason in `why`, which stays empty for a
    // lone OEM page, hence the separate text below.
    const auto pages = ansi == 0  ? std::nullopt
                       : oem == 0 ? vexclip::host::ParseCodePages(std::to_string(ansi), why)
                                  : vexclip::host::CheckCodePages(ansi, oem, why);
    if (!pages) {
        throw Error(ErrorCode::Usage, ansi == 0 ? "an OEM code page needs an ANSI one" : why);
    }
    return pages;
}

}  // namespace

extern "C" {

// The size of one row as this interface passes it, without padding. A width of 5 takes 5 bytes at
// 1, 4 or 8 bits, 15 at 24 and 20 at 32. A null header or a width that is not positive gives 0.
size_t vexclip_host_row_bytes(const vexclip_host_header *header) {
    if (header == nullptr || header->width <= 0) return 0;
    const auto width = static_cast<std::size_t>(header->width);
    if (header->bits_per_pixel <= 8) return width;  // one index a byte
    return width * (header->bits_per_pixel == 32 ? 4 : 3);
}

// Null options keep the default picture limits and metafile settings, and leave the code pages to
// each file.
vexclip_host *vexclip_host_open(const char *module_path, char *message, size_t message_size) {
    return vexclip_host_open_with(module_path, nullptr, message, message_size);
}

vexclip_host *vexclip_host_open_with(const char *module_path, const vexclip_host_options *options,
                                     char *message, size_t message_size) {
    // Guarded is not used because the result is a handle, not a code: a failure here gives null
    // and a message.
    try {
        const std::optional<vexclip::host::CodePages> codePages = CodePagesOf(options);
        if (options != nullptr) MetafileOptionsOf(*options);  // refused before the module loads
        std::vector<std::string> candidates;
        // Marks a path that was named outright. Such a path is tried even if nothing exists there,
        // so the failure comes from loading that very path instead of from the general "not found"
        // text.
        bool given = true;
        // The argument comes before VEXCLIP_MODULE, and that before the library's own directory.
        // An empty variable counts as unset.
        if (module_path != nullptr) {
            candidates.emplace_back(module_path);
        } else if (const char *fromEnvironment = std::getenv("VEXCLIP_MODULE");
                   fromEnvironment != nullptr && *fromEnvironment != '\0') {
            candidates.emplace_back(fromEnvironment);
        } else {
            given = false;
            if (const fs::path beside = LibraryDirectory(); !beside.empty()) {
                candidates.push_back((beside / kModuleFile).string());
            }
        }
        for (const auto &candidate : candidates) {
            // The error_code form of exists does not throw; a path that cannot be examined counts
            // as missing and is passed over.
            std::error_code missing;
            if (!given && !fs::exists(candidate, missing)) continue;
            // Held by a unique_ptr until release(), so an exception while the module loads or the
            // options are copied frees the unfinished host. It also ends the search, since the
            // handlers lie outside the loop.
            auto host = std::make_unique<vexclip_host>();
            host->module = std::make_unique<vexclip::host::Module>(candidate);
            // 0 stands for "not set" and keeps the limit that PictureLimits starts with.
            if (options != nullptr && options->max_image_bytes != 0)
                host->limits.maxImageBytes = options->max_image_bytes;
            host->codePages = codePages;
            if (options != nullptr) host->metafile = MetafileOptionsOf(*options);
            Tell(message, message_size, "");
            // Ownership passes to the caller, who gives it back through vexclip_host_close.
            return host.release();
        }
        // Reached when no path was named and the library's directory is unknown or holds no
        // module. The message lists what was searched.
        std::string searched;
        for (const auto &candidate : candidates)
            searched += (searched.empty() ? "" : ", ") + candidate;
        if (searched.empty())
            searched = "nothing: the directory of libvexclip-host.so is not known";
        Tell(message, message_size,
             "the vexclip module was not found (searched " + searched +
                 "; set VEXCLIP_MODULE to its path)");
    } catch (const std::exception &error) {
        Tell(message, message_size, error.what());
    } catch (...) {
        Tell(message, message_size, "the vexclip module could not be loaded");
    }
    return nullptr;
}

// Deleting null does nothing, so the result of a failed open may be passed here.
void vexclip_host_close(vexclip_host *host) { delete host; }

const char *vexclip_host_module_path(const vexclip_host *host) {
    return host != nullptr ? host->module->path().c_str() : nullptr;
}

int32_t vexclip_host_describe(vexclip_host *host, const char *file, const char *display,
                              vexclip_host_info *info, char *message, size_t message_size) {
    if (host == nullptr || file == nullptr || info == nullptr)
        return Refuse("no module, file or description given", message, message_size);
    return Guarded(display, "probing", message, message_size, [&] {
        const auto d = vexclip::host::DescribeClip(*host->module, file, host->limits, std::nullopt,
                                                   host->codePages, host->metafile);
        // Filled locally and copied to the caller at the end, so a failure part way leaves *info
        // as it was.
        vexclip_host_info out{};
        out.layout = d.layout;
        const std::string name = vexclip::host::LayoutName(d.layout);
        // strncpy adds no null when the name fills the space. Copying one byte less than the array
        // holds leaves the last zero of the cleared struct in place.
        std::strncpy(out.layout_name, name.c_str(), sizeof out.layout_name - 1);
        out.format_id = d.info.formatId;
        out.width = d.info.width;
        out.height = d.info.height;
        out.bits_per_pixel = d.info.bitsPerPixel;
        out.image_size = d.info.imageSize;
        // The memcpy takes its length from the destination, so both arrays must have the same size
        // or it would read past the source.
        static_assert(sizeof out.compression == sizeof d.info.compression);
        std::memcpy(out.compression, d.info.compression, sizeof out.compression);
        // The copied text may fill the whole array; the last byte is given up to make it a C
        // string.
        out.compression[sizeof out.compression - 1] = '\0';
        out.row_order = d.info.rowOrder;
        out.color_order = d.info.colorOrder;
        out.alpha = d.picture.alpha ? 1 : 0;
        CopyWarnings(vexclip::host::DescribeWarnings(d.picture, d.directory), out.warning_count,
                     out.warnings, sizeof out.warnings);
        *info = out;
    });
}

int32_t vexclip_host_load(vexclip_host *host, const char *file, const char *display, uint32_t flags,
                          const vexclip_host_sink *sink, int *more_pictures, char *message,
                          size_t message_size) {
    // Set before the arguments are checked, so the caller reads a defined value after any failure
    // too.
    if (more_pictures != nullptr) *more_pictures = 0;
    if (host == nullptr || file == nullptr)
        return Refuse("no module or file given", message, message_size);
    return Guarded(display, "loading", message, message_size, [&] {
        // Turns the C callbacks into the RowSink that LoadClip drives. It lives on the stack, so
        // it serves this one load.
        CSink adapter(sink);
        const vexclip::host::LoadOptions options{
            .keepAlpha = (flags & VEXCLIP_HOST_LOAD_ALPHA) != 0,
            .limits = host->limits,
            .codePages = host->codePages,
            .metafile = host->metafile};
        const auto outcome = vexclip::host::LoadClip(*host->module, file, adapter, {}, options);
        // Set only after a load that ran to its end; a stopped or failed one leaves the 0 from
        // above.
        if (more_pictures != nullptr) *more_pictures = outcome.moreRuns ? 1 : 0;
    });
}

int32_t vexclip_host_load_scaled(vexclip_host *host, const char *file, const char *display,
                                 uint32_t flags, vexclip_host_size_proc choose_size,
                                 const vexclip_host_sink *sink, int *more_pictures, char *message,
                                 size_t message_size) {
    if (more_pictures != nullptr) *more_pictures = 0;
    if (host == nullptr || file == nullptr || choose_size == nullptr)
        return Refuse("no module, file or size given", message, message_size);
    return Guarded(display, "loading", message, message_size, [&] {
        CSink adapter(sink);
        // choose_size has no user pointer of its own and shares the sink's, which is null when no
        // sink is given.
        void *user = sink != nullptr ? sink->user : nullptr;
        // Stands between LoadClip and the C adapter, so the program's callbacks receive the scaled
        // picture.
        vexclip::host::ScalingSink scaler(adapter, [&](const vexclip::host::ImageHeader &picture) {
            int32_t width = picture.width;
            int32_t height = picture.height;
            // The two values go in as the picture's own size and come out as the wanted one. A
            // callback that leaves 800 by 600 alone asks for 800 by 600, and a non-zero return
            // stops the load.
            if (choose_size(user, &width, &height) != 0) CSink::Stop();
            return vexclip::host::ScalePlan{width, height, picture.height};
        });
        const vexclip::host::LoadOptions options{
            .keepAlpha = (flags & VEXCLIP_HOST_LOAD_ALPHA) != 0,
            .limits = host->limits,
            .codePages = host->codePages,
            .metafile = host->metafile};
        const auto outcome = vexclip::host::LoadClip(*host->module, file, scaler, {}, options);
        if (more_pictures != nullptr) *more_pictures = outcome.moreRuns ? 1 : 0;
    });
}

// The first picture, index 0, with the same checks and ownership as the general call.
int32_t vexclip_host_load_image(vexclip_host *host, const char *file, const char *display,
                                uint32_t flags, vexclip_host_image **image, char *message,
                                size_t message_size) {
    return vexclip_host_load_picture_image(host, file, display, 0, flags, image, message,
                                           message_size);
}

int32_t vexclip_host_picture_count(const char *file, const char *display, int32_t *count,
                                   char *message, size_t message_size) {
    if (count != nullptr) *count = 0;
    if (file == nullptr || count == nullptr)
        return Refuse("no file or count given", message, message_size);
    return Guarded(display, "reading", message, message_size, [&] {
        // A count above INT32_MAX is reported as INT32_MAX instead of wrapping to a negative
        // number.
        const std::size_t pictures = vexclip::host::PictureCount(file);
        *count = static_cast<int32_t>(std::min<std::size_t>(pictures, INT32_MAX));
    });
}

int32_t vexclip_host_resolution(const char *file, const char *display, int32_t index,
                                int32_t *x_pels_per_meter, int32_t *y_pels_per_meter, char *message,
                                size_t message_size) {
    // Each pointer is tested by itself, because this runs before the check that requires both.
    if (x_pels_per_meter != nullptr) *x_pels_per_meter = 0;
    if (y_pels_per_meter != nullptr) *y_pels_per_meter = 0;
    if (file == nullptr || index < 0 || x_pels_per_meter == nullptr || y_pels_per_meter == nullptr)
        return Refuse("no file, picture or resolution given", message, message_size);
    return Guarded(display, "reading", message, message_size, [&] {
        // The check above has refused negative indexes; -1 would otherwise become the largest
        // size_t here.
        const auto found = vexclip::host::ResolutionOf(file, static_cast<std::size_t>(index));
        *x_pels_per_meter = found.xPelsPerMeter;
        *y_pels_per_meter = found.yPelsPerMeter;
    });
}

int32_t vexclip_host_load_picture_image(vexclip_host *host, const char *file, const char *display,
                                        int32_t index, uint32_t flags, vexclip_host_image **image,
                                        char *message, size_t message_size) {
    if (image != nullptr) *image = nullptr;
    if (host == nullptr || file == nullptr || image == nullptr || index < 0)
        return Refuse("no module, file, picture or image given", message, message_size);
    return Guarded(display, "loading", message, message_size, [&] {
        // Gathers the whole picture in memory. `loaded` below refers into it, so it has to outlive
        // the copying.
        vexclip::host::ImageCollector collector;
        const vexclip::host::LoadOptions options{
            .keepAlpha = (flags & VEXCLIP_HOST_LOAD_ALPHA) != 0,
            .limits = host->limits,
            .codePages = host->codePages,
            .metafile = host->metafile};
        const auto outcome = vexclip::host::LoadPicture(
            *host->module, file, static_cast<std::size_t>(index), collector, options);
        const auto &loaded = collector.image();
        // Owned here until everything has succeeded. An exception frees the struct, and *image
        // keeps the null it was given at the start.
        auto out = std::make_unique<vexclip_host_image>();
        CopyHeader(loaded.header, out->header);
        out->more_pictures = outcome.moreRuns ? 1 : 0;
        CopyWarnings(vexclip::host::DescribeWarnings(outcome.description.picture,
                                                     outcome.description.directory),
                     out->warning_count, out->warnings, sizeof out->warnings);
        out->row_bytes = vexclip_host_row_bytes(&out->header);
        // Multiplied as size_t, since width times height can exceed what an int32_t holds.
        const std::size_t bytes = out->row_bytes * static_cast<std::size_t>(loaded.header.height);
        // malloc(0) may return null, which would look like a lack of memory, so at least one byte
        // is requested.
        out->pixels = static_cast<uint8_t *>(std::malloc(bytes != 0 ? bytes : 1));
        if (out->pixels == nullptr) throw std::bad_alloc();
        if (loaded.header.indexed()) {  // one index a byte
            // Collected rows are packed and the caller's are not, so they are spread out row by
            // row, each starting row_bytes after the one before.
            for (int32_t y = 0; y < loaded.header.height; ++y) {
                vexclip::host::UnpackIndices(
                    loaded.row(y), static_cast<std::size_t>(loaded.header.width),
                    static_cast<unsigned>(loaded.header.bitsPerPixel),
                    out->pixels + out->row_bytes * static_cast<std::size_t>(y));
            }
        } else {
            // One copy for the whole picture requires the collected rows to be as tight as
            // row_bytes says: 3 or 4 bytes a pixel and no padding.
            std::memcpy(out->pixels, loaded.pixels.data(), bytes);
        }
        *image = out.release();
    });
}

// The pixels came from malloc and the struct from new, so each needs its own release. A caller
// must use this function and not free().
void vexclip_host_free_image(vexclip_host_image *image) {
    if (image == nullptr) return;
    std::free(image->pixels);
    delete image;
}

int32_t vexclip_host_save(vexclip_host *host, const char *file, const char *display,
                          const vexclip_host_header *header, const uint8_t *pixels, int32_t bits,
                          char *message, size_t message_size) {
    // The zeros are the two resolutions, which enter the image header unchanged.
    return vexclip_host_save_at_resolution(host, file, display, header, pixels, bits, 0, 0, message,
                                           message_size);
}

int32_t vexclip_host_save_at_resolution(vexclip_host *host, const char *file, const char *display,
                                        const vexclip_host_header *header, const uint8_t *pixels,
                                        int32_t bits, int32_t x_pels_per_meter,
                                        int32_t y_pels_per_meter, char *message,
                                        size_t message_size) {
    if (host == nullptr || file == nullptr || header == nullptr)
        return Refuse("no module, file or picture given", message, message_size);
    return Guarded(display, "writing", message, message_size, [&] {
        // Adds the writing step to the error, as the failures of the output file below also get.
        const auto fail = [](const std::string &why) {
            throw Error(ErrorCode::Usage, why).at(ErrorStep::Writing);
        };
        // Gives a failure of the output file the input/output code. Without it, an exception that
        // is neither an Error nor a system_error would reach Guarded as a plain
        // VEXCLIP_HOST_FAILED.
        const auto failWriting = [](const std::exception &error) {
            throw Error(ErrorCode::InputOutput, error.what()).at(ErrorStep::Writing);
        };
        // 0 leaves the depth to SmallestDepth further down. 32 is accepted as the depth of the
        // given pixels but not as one to write.
        if (bits != 0 && bits != 1 && bits != 4 && bits != 8 && bits != 24) {
            fail("cannot write " + std::to_string(bits) + " bits per pixel (1, 4, 8 or 24)");
        }
        const int depth = header->bits_per_pixel;
        if (depth != 1 && depth != 4 && depth != 8 && depth != 24 && depth != 32) {
            fail("pictures of " + std::to_string(depth) + " bits per pixel cannot be written");
        }
        if (header->width <= 0 || header->height <= 0) fail("the picture has no pixels");
        if (pixels == nullptr) fail("no pixels given");
        vexclip::host::Image image;
        image.header.width = header->width;
        image.header.height = header->height;
        // Pixels with alpha are blended into three bytes below, so the image itself is declared as
        // 24 bits.
        image.header.bitsPerPixel = depth == 32 ? 24 : depth;
        image.header.xPelsPerMeter = x_pels_per_meter;
        image.header.yPelsPerMeter = y_pels_per_meter;
        if (depth <= 8) {
            const int32_t colours = header->palette_size;
            // Checked before the palette is read, since the count bounds that loop. 4 bits allow 1
            // to 16 colours.
            if (colours < 1 || colours > (1 << depth)) {
                fail("a palette of " + std::to_string(colours) + " colours for " +
                     std::to_string(depth) + " bits per pixel");
            }
            for (int32_t i = 0; i < colours; ++i) {
                image.header.palette.push_back(
                    {header->palette[i][0], header->palette[i][1], header->palette[i][2]});
            }
            // Fills a short palette up to the full number for the depth with default entries: 10
            // colours at 4 bits become 16.
            image.header.palette.resize(std::size_t{1} << depth);
        }
        // Has to follow the header fields, because the image is all it is given to size the pixels
        // from.
        vexclip::host::AllocatePixels(image);
        if (depth == 32) {
            // Each 24-bit pixel takes three bytes, so this is the number of pixels to convert.
            const std::size_t count = image.pixels.size() / 3;
            for (std::size_t i = 0; i < count; ++i) {
                // The source advances 4 bytes a pixel and the result 3: pixel 2 is read from byte
                // 8 and written at byte 6. The fourth source byte is the alpha used for all three
                // colours.
                const uint8_t *rgba = pixels + 4 * i;
                for (std::size_t k = 0; k < 3; ++k)
                    image.pixels[3 * i + k] = vexclip::host::OverWhite(rgba[k], rgba[3]);
            }
        } else if (depth <= 8) {  // one index a byte, packed here
            const auto width = static_cast<std::size_t>(header->width);
            const auto height = static_cast<std::size_t>(header->height);
            // The highest index allowed. A palette of 256 gives 255, which still fits the byte it
            // is compared with.
            const auto colours = static_cast<uint8_t>(header->palette_size - 1);
            // Measured against the caller's palette, not the filled-up one: with 10 colours at 4
            // bits, index 12 is refused although the image now has 16 entries. It runs before
            // packing, where a larger value would not fit the depth.
            if (std::any_of(pixels, pixels + width * height,
                            [&](uint8_t i) { return i > colours; })) {
                fail("a pixel's palette index is beyond the palette");
            }
            for (std::size_t y = 0; y < height; ++y) {
                // The caller's rows are `width` bytes apart; the image places its own packed rows.
                vexclip::host::PackIndices(pixels + width * y, width, static_cast<unsigned>(depth),
                                           image.row(static_cast<int32_t>(y)));
            }
        } else {
            // The length comes from the image, so the caller must supply that many bytes, 3 for
            // each pixel without row padding.
            std::memcpy(image.pixels.data(), pixels, image.pixels.size());
        }
        const int target = bits != 0 ? bits : vexclip::host::SmallestDepth(image);
        // An optional lets the file be constructed inside the try block and still exist after it.
        // failWriting throws, so `out` holds a value from there on.
        std::optional<vexclip::host::OutputFile> out;
        try {
            out.emplace(file);
        } catch (const std::exception &error) {
            failWriting(error);
        }
        // The module writes the file by name.
        vexclip::host::SaveClip(*host->module, image, target, out->pathForWriter());
        try {
            // Comes after SaveClip has returned, so an exception while writing skips it and the
            // output is not committed.
            out->commit();
        } catch (const std::exception &error) {
            failWriting(error);
        }
    });
}

int32_t vexclip_host_text(const char *file, const char *display, char **text, size_t *length,
                          size_t *replaced, char *message, size_t message_size) {
    // Outputs are cleared one by one ahead of the check, as any of them may be null. `length` and
    // `replaced` stay optional; `text` does not.
    if (text != nullptr) *text = nullptr;
    if (length != nullptr) *length = 0;
    if (replaced != nullptr) *replaced = 0;
    if (file == nullptr || text == nullptr)
        return Refuse("no file or text given", message, message_size);
    return Guarded(display, "reading", message, message_size, [&] {
        const vexclip::host::ClipText read = vexclip::host::ReadClipText(file);
        const std::string &utf8 = read.text.text;
        // From malloc, so that vexclip_host_free_text can release it. The extra byte is for the
        // closing null.
        auto *out = static_cast<char *>(std::malloc(utf8.size() + 1));
        if (out == nullptr) throw std::bad_alloc();
        std::memcpy(out, utf8.data(), utf8.size());
        out[utf8.size()] = '\0';
        *text = out;
        // Leaves out the closing null. A caller needs it if the text can itself contain null
        // characters.
        if (length != nullptr) *length = utf8.size();
        if (replaced != nullptr) *replaced = read.text.replaced;
    });
}

// Returns the length of the whole name even when the buffer cuts it short. A null name with size 0
// therefore measures it, and a buffer of one byte more holds it.
size_t vexclip_host_result_name(int32_t code, char *name, size_t size) {
    try {
        const std::optional<ErrorCode> kind = KindOf(code);
        const std::string text = kind ? std::string(vexclip::host::ErrorCodeName(*kind))
                                      : vexclip::host::ResultName(code);
        Tell(name, size, text);
        return text.size();
    } catch (...) {
        // Building the name can fail for lack of memory; the caller then gets an empty name and
        // length 0, not an exception.
        Tell(name, size, "");
        return 0;
    }
}

const char *vexclip_host_strerror(int32_t code) {
    // Success has no row in kCodes, so it is answered before the lookup.
    if (code == VEXCLIP_HOST_OK) return "success";
    // The host's own codes are tried first, and what is not among them is explained as a result of
    // the module.
    if (const std::optional<ErrorCode> kind = KindOf(code))
        return vexclip::host::ErrorCodeMeaning(*kind);
    return vexclip::host::ResultMeaning(code);
}

int32_t vexclip_host_extract(vexclip_host *host, const char *file, const char *display,
                             const char *folder, uint32_t flags, int32_t *damaged, char *message,
                             size_t message_size) {
    if (host == nullptr || file == nullptr || folder == nullptr)
        return Refuse("vexclip_host_extract: no host, file or folder", message, message_size);
    if (damaged != nullptr) *damaged = 0;
    return Guarded(display, "extracting", message, message_size, [&] {
        const vexclip::host::ExtractOptions options{
            .raw = (flags & VEXCLIP_HOST_EXTRACT_RAW) != 0,
            .force = (flags & VEXCLIP_HOST_EXTRACT_FORCE) != 0,
            .draw = (flags & VEXCLIP_HOST_EXTRACT_DRAW) != 0};
        // Handed to ExtractClip to draw an entry as a PNG with this host's module, limits and
        // metafile settings. It captures the pointer alone, so the host must stay open for the
        // whole extraction.
        const auto draw = [host](const fs::path &from, std::size_t index, const fs::path &to) {
            return vexclip::cli::WriteEntryPng(*host->module, from, index, to, 1, host->metafile,
                                               host->limits);
        };
        const vexclip::host::ExtractReport report =
            vexclip::host::ExtractClip(file, folder, options, draw);
        // Failed entries are counted and do not fail the call: it can return VEXCLIP_HOST_OK with
        // *damaged above 0, so a caller has to look at both.
        if (damaged != nullptr) {
            *damaged = static_cast<int32_t>(
                std::count_if(report.entries.begin(), report.entries.end(),
                              [](const vexclip::host::ExtractedEntry &e) { return e.failed; }));
        }
    });
}

int32_t vexclip_host_entries(vexclip_host *host, const char *file, const char *display, char **json,
                             char *message, size_t message_size) {
    if (host == nullptr || file == nullptr || json == nullptr)
        return Refuse("vexclip_host_entries: no host, file or result", message, message_size);
    *json = nullptr;
    return Guarded(display, "reading", message, message_size, [&] {
        const std::string text = vexclip::host::ManifestJson(vexclip::host::DescribeEntries(file));
        char *copy = static_cast<char *>(std::malloc(text.size() + 1));
        if (copy == nullptr) throw std::bad_alloc();
        // Copies the closing null along with the text, which is why the length is size() + 1 here
        // as in the allocation.
        std::memcpy(copy, text.c_str(), text.size() + 1);
        *json = copy;
    });
}

// Releases what vexclip_host_text and vexclip_host_entries hand out, both from malloc. Null is
// allowed.
void vexclip_host_free_text(char *text) { std::free(text); }

}  // extern "C"
