/*
 * Describes the picture in each clipboard file, as a table or as a JSON array, and with --entries
 * lists the whole directory too. RunInfo goes through the files once, has each described, and
 * collects rows, listings or objects; standard output is written only after the last file, while
 * warnings and errors of the table form go to stderr at once. The helpers turn one description
 * into the words of both forms, so that table and JSON agree. Entry indexes serve throughout as
 * positions in the directory's entries and in the lists built beside it.
 */
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "host/module/clip_reader.h"
#include "host/cli/commands.h"
#include "host/container/choice.h"
#include "host/container/clip_file.h"
#include "host/container/describe.h"
#include "host/container/normalise.h"
#include "host/container/valid_utf8.h"
#include "host/module/error.h"
#include "host/module/result_code.h"
#include "host/pictures/dib_shape.h"

namespace vexclip::cli {
namespace {

// One line of a table, the heading included. PrintTable sizes its columns by the first row, so no
// row may have more cells than that one.
struct Row {
    std::vector<std::string> cells;
};

// Values other than the bottom-up constant all read as top-down; the table prints the number
// beside the word.
std::string RowOrderName(int32_t order) {
    return order == FLT_ROW_ORDER_BOTTOM_UP ? "bottom-up" : "top-down";
}

// Columns padded to their widest cell; those in `numeric` aligned right.
void PrintTable(const std::vector<Row> &rows, const std::vector<bool> &numeric,
                const std::string &indent = "") {
    // There must be at least one row, which the heading ensures, and `numeric` needs a flag for
    // each column, as it is indexed without a check.
    std::vector<std::size_t> widths(rows[0].cells.size(), 0);
    for (const auto &row : rows) {
        for (std::size_t c = 0; c < row.cells.size(); ++c)
            widths[c] = std::max(widths[c], row.cells[c].size());
    }
    for (const auto &row : rows) {
        std::string line = indent;
        for (std::size_t c = 0; c < row.cells.size(); ++c) {
            const std::string pad(widths[c] - row.cells[c].size(), ' ');
            // In a column 6 wide, 48 gets four blanks before it when numeric and after it
            // otherwise. A left-aligned last cell gets none, so lines do not end in blanks.
            line += numeric[c] ? pad + row.cells[c]
                               : row.cells[c] + (c + 1 < row.cells.size() ? pad : "");
            if (c + 1 < row.cells.size()) line += "  ";
        }
        std::cout << line << '\n';
    }
}

// The directory of a file whose picture could not be described, for
// --entries; empty when even that cannot be read.
host::ClipDirectory DirectoryAnyway(const std::string &file) {
    // The file has already failed once when this is called, so a second failure is swallowed: the
    // first message is the one that matters.
    try {
        return host::ReadClipDirectory(file);
    } catch (const std::exception &) {
        return {};
    }
}

// The stored header of a DIB entry (CF_DIB, CF_DIBV5), as far as the file
// holds it.
std::optional<host::DibShape> StoredShape(const host::ClipFile &in, const host::ClipEntry &e) {
    if ((e.format != host::kCfDib && e.format != host::kCfDibV5) || !in.isOpen()) return {};
    // 124 bytes is the size of a BITMAPV5HEADER, so the start is enough to measure the header
    // without reading the pixels of a large picture.
    const std::vector<uint8_t> start = in.blockStart(e, 124);
    return host::MeasureDib(start);
}

// The bytes a DIB entry's header, colour table and rows need, when its
// length is shorter.
std::optional<uint64_t> CutShort(const host::ClipFile &in, const host::ClipEntry &e) {
    const std::optional<host::DibShape> shape = StoredShape(in, e);
    if (!shape) return {};
    // Colour table and rows can be worked out only from a readable header; with any other, the
    // header's own size is the least that is needed.
    const uint64_t needed = shape->readable ? shape->needed : shape->headerSize;
    // An entry of exactly the needed length is whole. One that needs 3126 bytes and holds 2000
    // gives 3126, and the callers print the held length beside it.
    if (needed <= e.length) return {};
    return needed;
}

// "16 bpp, BI_BITFIELDS, top-down": the picture as its entry stores it.
std::string StoredText(const host::ClipFile &in, const host::ClipDescription &d) {
    // The first kind that fits wins: a readable DIB header, then a metafile, then a picture
    // rewritten from another form. What is left is drawn text. A DIB entry whose header cannot be
    // read also goes on to the later tests.
    if (!d.picture.entry) return "-";
    const host::ClipEntry &e = d.directory.entries[*d.picture.entry];
    if (const std::optional<host::DibShape> shape = StoredShape(in, e); shape && shape->readable) {
        return std::to_string(shape->bitsPerPixel) + " bpp, " +
               host::CompressionName(shape->compression) + (shape->topDown() ? ", top-down" : "");
    }
    if (d.picture.metafile) {
        const host::MetafileFacts &m = *d.picture.metafile;
        // Facts exist only for metafile pictures, so any format but the enhanced one is a WMF.
        return std::string(m.format == host::kCfEnhMetafile ? "EMF, " : "WMF, ") +
               Counted(m.records, "record", "records");
    }
    if (d.picture.rewritten) return host::DescribeOrigin(d.picture.origin);
    return "text";
}

// Gives null when the file has no picture. Otherwise \"text\" holds the same words as the STORED
// column, and the further keys appear only for a readable DIB header or a metafile, so a script
// must expect them to be missing.
nlohmann::json StoredJson(const host::ClipFile &in, const host::ClipDescription &d) {
    if (!d.picture.entry) return nullptr;
    const host::ClipEntry &e = d.directory.entries[*d.picture.entry];
    nlohmann::json stored{{"entry", e.index}, {"format", e.format}, {"text", StoredText(in, d)}};
    if (const std::optional<host::DibShape> shape = StoredShape(in, e); shape && shape->readable) {
        stored.update({{"bitsPerPixel", shape->bitsPerPixel},
                       {"compression", host::CompressionName(shape->compression)},
                       {"headerSize", shape->headerSize},
                       {"colours", shape->colours},
                       {"topDown", shape->topDown()}});
    }
    if (const auto &m = d.picture.metafile) {
        stored.update({{"records", m->records}, {"description", m->description}});
    }
    return stored;
}

// Each metafile entry's size at the options and record count (the
// picture's as drawn), or why it cannot be read; nothing for other entries.
struct MetafileSummary {
    // Either this is set or `failure` says why not. Readers test this member, as a failure text
    // could be empty.
    std::optional<host::MetafileFacts> facts;
    std::string failure;
};
using MetafileSummaries = std::vector<std::optional<MetafileSummary>>;

// Gives a list as long as the directory, with an empty slot for each entry that is no metafile, so
// that it can be looked up by entry index.
MetafileSummaries SummariseMetafiles(const std::string &file, const host::ClipDirectory &directory,
                                     const host::PictureFacts &picture,
                                     const host::MetafileOptions &options) {
    MetafileSummaries out(directory.entries.size());
    for (const auto &e : directory.entries) {
        if (e.format != host::kCfEnhMetafile && e.format != host::kCfMetafilePict) continue;
        MetafileSummary summary;
        // The picture's own facts are taken over as they are: this saves a second read of the
        // entry and keeps the listing in line with the size already reported.
        if (picture.entry && *picture.entry == e.index && picture.metafile) {
            summary.facts = picture.metafile;
        } else {
            // A metafile that cannot be read spoils only its own line. Exceptions other than
            // host::Error, such as a lack of memory, go up to RunInfo and fail the whole file.
            try {
                summary.facts =
                    host::DescribeMetafileEntry(e.format, host::ReadClipEntry(file, e),
                                                directory.layout != host::kLayoutWin31, options);
            } catch (const host::Error &error) {
                summary.failure = error.detail();
            }
        }
        out[e.index] = summary;
    }
    return out;
}

// `pages`: the code pages of the file's text, which each text entry names
// (null for the others); left out when the file could not be described.
nlohmann::json EntriesJson(const std::string &file, const host::ClipDirectory &directory,
                           const std::vector<std::string> &uses,
                           const std::optional<host::FileCodePages> &pages,
                           const MetafileSummaries &metafiles = {}) {
    // Opened once for the whole list; CutShort reads the start of each DIB entry through it and
    // finds nothing cut when the file did not open.
    const host::ClipFile in(file);
    nlohmann::json list = nlohmann::json::array();
    for (const auto &e : directory.entries) {
        const std::optional<uint32_t> codePage =
            pages ? host::EntryCodePage(e.format, *pages) : std::nullopt;
        // \"use\" is null when `uses` is too short, which is how a file that could not be
        // described is listed: its uses are passed in empty.
        nlohmann::json item{{"index", e.index},
                            {"format", e.format},
                            {"name", e.displayName()},
                            {"storedName", e.name},
                            {"length", e.length},
                            {"offset", e.offset},
                            {"use", e.index < uses.size() ? nlohmann::json(uses[e.index])
                                                          : nlohmann::json(nullptr)},
                            {"entryOption", host::PictureSourceOf(e) != nullptr}};
        if (const std::optional<uint64_t> needed = CutShort(in, e))
            item["cutShort"] = {{"needed", *needed}, {"holds", e.length}};
        if (pages) item["codePage"] = codePage ? nlohmann::json(*codePage) : nullptr;
        // The size is tested first because the default argument is an empty list. An entry that is
        // no metafile, or whose file failed, gets no \"metafile\" key at all.
        if (e.index < metafiles.size() && metafiles[e.index]) {
            const MetafileSummary &m = *metafiles[e.index];
            if (m.facts) {
                item["metafile"] = {{"width", m.facts->width},
                                    {"height", m.facts->height},
                                    {"records", m.facts->records},
                                    {"description", m.facts->description}};
            } else {
                item["metafile"] = {{"error", m.failure}};
            }
        }
        list.push_back(std::move(item));
    }
    return list;
}

// "--entry takes entries 0 and 2": the entries that hold a picture.
std::string EntryOptionText(const host::ClipDirectory &directory) {
    std::vector<std::size_t> takes;
    for (const auto &e : directory.entries) {
        if (host::PictureSourceOf(e) != nullptr) takes.push_back(e.index);
    }
    if (takes.empty()) return "--entry takes none of them";
    std::string text = takes.size() == 1 ? "--entry takes entry " : "--entry takes entries ";
    for (std::size_t i = 0; i < takes.size(); ++i) {
        // The last number is joined by \"and\", the others by commas: 0, 2 and 5 give \"entries 0,
        // 2 and 5\", as i + 1 equals the size only at the 5.
        text += (i == 0 ? "" : i + 1 == takes.size() ? " and " : ", ") + std::to_string(takes[i]);
    }
    return text;
}

// The "file" of a file's object: its name, with each byte that is not
// UTF-8 as U+FFFD, and then also "fileBytes", the name's bytes in hex, so
// that a script can find the file again.
nlohmann::json FileJson(const std::string &file) {
    nlohmann::json object{{"file", host::ValidUtf8(file)}};
    // Two names that differ only in invalid bytes can look the same in \"file\"; the hex tells
    // them apart. A valid name gets no \"fileBytes\".
    if (!host::IsValidUtf8(file)) object["fileBytes"] = host::HexBytes(file);
    return object;
}

// The end of a listing's heading. It names the entry by index and name, so that it can be found in
// the lines that follow.
std::string SourceText(const host::ClipDescription &d) {
    if (!d.picture.entry) return "no picture";
    const host::ClipEntry &e = d.directory.entries[*d.picture.entry];
    return "the picture is entry " + std::to_string(e.index) + " (" + e.displayName() + "), " +
           host::DescribeConversion(d.picture);
}

std::string LocaleUse(const host::FileCodePages &pages) {
    using Source = host::FileCodePages::Source;
    char lcid[16];
    // At least four digits, so 1033 prints as 0x0409. The longest result, 0x and eight digits with
    // the NUL, takes 11 of the 16 bytes.
    std::snprintf(lcid, sizeof lcid, "0x%04X", static_cast<unsigned>(pages.lcid));
    const std::string head = std::string("the locale of the text (LCID ") + lcid + ")";
    // Code pages given on the command line outrank the locale, so the entry is shown with a note
    // that its own pages are not used.
    if (pages.source == Source::Given) return head + "; --codepage replaces its code pages";
    if (pages.source == Source::UnknownLocale)
        return head + ": no code page known; the text is read in 1252 and 437";
    return head + ": code pages " + std::to_string(pages.pages.ansi) + " (ANSI) and " +
           std::to_string(pages.pages.oem) + " (OEM)";
}

// What the command makes of each entry, in directory order.
std::vector<std::string> EntryUses(const host::ClipDirectory &directory,
                                   const host::PictureFacts &picture,
                                   const MetafileSummaries &metafiles = {}) {
    using namespace host;
    const FileCodePages &pages = picture.codePages;
    // Called for text entries alone. CF_UNICODETEXT is the one without a code page, so no page
    // means UTF-16LE.
    const auto text = [&pages](uint32_t format) {
        const std::optional<uint32_t> page = EntryCodePage(format, pages);
        return page ? DescribeCodePage(*page, pages) : std::string("UTF-16LE");
    };
    const std::string conversion = DescribeConversion(picture);
    const std::optional<std::size_t> textEntry = TextEntry(directory);
    std::vector<std::string> uses;
    for (const auto &entry : directory.entries) {
        std::string use;
        const bool isText =
            entry.format == kCfUnicodeText || entry.format == kCfText || entry.format == kCfOemText;
        // The order of these tests matters. The picture and its palette come first whatever their
        // format, then empty entries, so that the later branches speak only of entries with
        // content. CF_TEXT is met before the general text branch because the module could draw it.
        if (picture.entry && entry.index == *picture.entry) {
            use = "the picture: " + conversion;
        } else if (picture.paletteEntry && entry.index == *picture.paletteEntry) {
            use = "the colours of the picture's device bitmap";
        } else if (entry.empty()) {
            use = "empty; passed over";
        } else if (entry.format == kCfDib) {
            use = "a further picture; not converted";
        } else if (entry.format == kCfText) {
            use = "a further picture (the module would draw the text); not converted";
        } else if (entry.index < metafiles.size() && metafiles[entry.index]) {
            // Only metafile entries have a slot filled here, and the one that is the picture was
            // already taken by the first branch.
            const MetafileSummary &m = *metafiles[entry.index];
            use = m.facts ? "a metafile (" + DescribeMetafile(*m.facts) + "); not drawn"
                          : "a metafile that cannot be drawn: " + m.failure;
        } else if (entry.format == kCfDibV5 || entry.format == kCfBitmap ||
                   entry.format == kCfPalette) {
            use = "not used: the picture is that of another entry";
        } else if (isText) {
            use = "text";
        } else if (entry.format == kCfLocale) {
            use = LocaleUse(pages);
        } else {
            use = "not read";
        }
        // The entry that the text command takes may have another role as well. A plain one becomes
        // \"text (UTF-16LE) that vexclip text writes\"; one that is also the picture keeps its
        // first words and gets \"; text (...)\" after them.
        if (isText && textEntry && *textEntry == entry.index) {
            use += std::string(use == "text" ? " (" : "; text (") + text(entry.format) +
                   ") that vexclip text writes";
        } else if (isText && use == "text") {
            // Only an entry called plain \"text\" is told that another is taken; one described as
            // a picture, or as empty, keeps its words unchanged.
            use += std::string(" (") + text(entry.format) + "); vexclip text takes another entry";
        }
        uses.push_back(use);
    }
    return uses;
}

}  // namespace

// Handles each file on its own: a failure sets the exit status, is recorded by `failed`, and the
// loop goes on. Limits, code pages and metafile options are the same for all files.
int RunInfo(const host::Module &module, const InfoOptions &options) {
    if (const std::string unused = UnusedMetafileFlags(options.metafile, options.files);
        !unused.empty()) {
        std::cerr << "vexclip: " << unused << '\n';
        return kExitUsage;
    }
    const host::MetafileOptions metafile = options.metafile.options();
    int status = kExitOk;
    nlohmann::json all = nlohmann::json::array();
    // Nine columns; the row pushed for each file and the alignment flags at the printing below
    // must keep the same number and order.
    std::vector<Row> rows{{{"FILE", "LAYOUT", "WIDTH", "HEIGHT", "BPP", "IMAGE SIZE", "COMPRESSION",
                            "ROW ORDER", "STORED"}}};
    // --entries: the directory of each file, printed after the table.
    std::vector<std::pair<std::string, std::vector<Row>>> listings;
    // Builds one file's listing and stores it instead of printing, since the table must come out
    // whole before the first listing.
    const auto listing = [&](const std::string &file, const host::ClipDirectory &directory,
                             const std::vector<std::string> &uses, const std::string &source) {
        const host::ClipFile in(file);
        std::vector<Row> entryRows{{{"ENTRY", "FORMAT", "NAME", "LENGTH", "USE"}}};
        for (const auto &e : directory.entries) {
            // A dash stands for an unknown use, when the file could not be described and `uses` is
            // empty.
            std::string use = e.index < uses.size() ? uses[e.index] : "-";
            if (const std::optional<uint64_t> needed = CutShort(in, e)) {
                use += " (cut short: its header, colour table and rows need " +
                       std::to_string(*needed) + " bytes)";
            }
            entryRows.push_back({{std::to_string(e.index), std::to_string(e.format),
                                  e.displayName(), std::to_string(e.length), use}});
        }
        std::string head = file + ": " + std::to_string(directory.entries.size()) +
                           (directory.entries.size() == 1 ? " entry" : " entries") +
                           (directory.complete ? "" : " (the directory is cut short)") + "; " +
                           source + "; " + EntryOptionText(directory);
        listings.emplace_back(head, entryRows);
    };
    // A file that could not be described: its message, and the directory
    // when --entries asks for it.
    const auto failed = [&](const std::string &file, const std::string &message,
                            const std::string &name) {
        // In JSON a failed file keeps its place in the array, with \"message\" and \"error\"
        // instead of the picture's keys, so the objects still match the files given one to one.
        // The exit status is left to the callers.
        if (options.json) {
            nlohmann::json entry = FileJson(file);
            entry["message"] = host::ValidUtf8(message);
            entry["error"] = name;
            if (options.entries)
                entry["entries"] = EntriesJson(file, DirectoryAnyway(file), {}, std::nullopt);
            all.push_back(entry);
        } else {
            std::cerr << "vexclip: " << message << '\n';
            if (options.entries)
                listing(file, DirectoryAnyway(file), {}, "not read: see the error");
        }
    };
    for (const auto &file : options.files) {
        // Tested before anything is opened, so that a folder gets a plain message and the same
        // error name as a failed read.
        if (IsDirectory(file)) {
            status = kExitFailed;
            failed(file, file + ": reading: is a directory", "HOST_IO_ERROR");
            continue;
        }
        try {
            const host::ClipDescription d = host::DescribeClip(
                module, file, options.limits, std::nullopt, options.codePages, metafile);
            // Left out without --entries, as it may read and measure every metafile in the file.
            const MetafileSummaries metafiles =
                options.entries ? SummariseMetafiles(file, d.directory, d.picture, metafile)
                                : MetafileSummaries{};
            const FltImageInfo &i = d.info;
            const std::vector<std::string> warnings =
                host::DescribeWarnings(d.picture, d.directory);
            if (options.json) {
                nlohmann::json entry = FileJson(file);
                entry.update({{"layout", host::LayoutName(d.layout)},
                              {"formatId", i.formatId},
                              {"width", i.width},
                              {"height", i.height},
                              {"bitsPerPixel", i.bitsPerPixel},
                              {"imageSize", i.imageSize},
                              {"compression", std::string(i.compression)},
                              {"rowOrder", i.rowOrder},
                              {"colorOrder", i.colorOrder}});
                entry["stored"] = StoredJson(host::ClipFile(file), d);
                // A clean file has no \"warnings\" key in the short form; with --entries the key
                // is there even when the array is empty.
                if (!warnings.empty() || options.entries) entry["warnings"] = warnings;
                if (options.entries) {
                    // Without a picture \"imageEntry\" is null and \"imageFormat\" 0. Index 0 is a
                    // real entry, so a script must test for null here.
                    entry["imageEntry"] = d.picture.entry ? nlohmann::json(*d.picture.entry)
                                                          : nlohmann::json(nullptr);
                    entry["imageFormat"] =
                        d.picture.entry ? d.directory.entries[*d.picture.entry].format : 0;
                    entry["conversion"] = host::DescribeConversion(d.picture);
                    entry["alpha"] = d.picture.alpha;
                    entry["entries"] =
                        EntriesJson(file, d.directory, EntryUses(d.directory, d.picture, metafiles),
                                    d.picture.codePages, metafiles);
                }
                // The object is added only when complete. An exception while it is built leaves
                // nothing behind, and `failed` then adds one object in its place.
                all.push_back(entry);
            } else {
                rows.push_back({{file, host::LayoutName(d.layout), std::to_string(i.width),
                                 std::to_string(i.height), std::to_string(i.bitsPerPixel),
                                 std::to_string(i.imageSize), i.compression,
                                 std::to_string(i.rowOrder) + " (" + RowOrderName(i.rowOrder) + ")",
                                 StoredText(host::ClipFile(file), d)}});
                // Warnings go to stderr, apart from the table, and leave the exit status as it is.
                for (const auto &warning : warnings)
                    std::cerr << "vexclip: " << file << ": warning: " << warning << '\n';
                if (options.entries)
                    listing(file, d.directory, EntryUses(d.directory, d.picture, metafiles),
                            SourceText(d));
            }
        } catch (const host::Error &error) {
            status = kExitFailed;
            failed(file, DescribeError(error, file), host::ErrorName(error));
        } catch (const std::bad_alloc &) {
            // bad_alloc derives from std::exception, so its handler must stay above the general
            // one to keep its own message and error name.
            status = kExitFailed;
            failed(file, file + ": out of memory", "HOST_NO_MEMORY");
        } catch (const std::exception &error) {
            status = kExitFailed;
            failed(file, file + ": " + error.what(), "HOST_ERROR");
        }
    }
    // The array is written in one piece after the last file, so the output is one JSON document
    // even when some or all files failed.
    if (options.json) {
        // Every text is UTF-8 by now; replacing is the net for any that is not.
        std::cout << all.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    } else {
        // When every file failed, only the heading row is there and no table is printed; the
        // listings still follow.
        if (rows.size() > 1)
            PrintTable(rows, {false, false, true, true, true, true, false, false, false});
        for (const auto &[head, entryRows] : listings) {
            std::cout << '\n' << head << '\n';
            PrintTable(entryRows, {true, true, false, true, false}, "  ");
        }
    }
    std::cout.flush();
    // The flush brings out write errors, such as a full disk, that buffering would hide. This
    // failure outranks the status of the files, since the reader did not get the description.
    if (!std::cout) {
        std::cerr << "vexclip: cannot write the description to standard output\n";
        return kExitFailed;
    }
    return status;
}

}  // namespace vexclip::cli
