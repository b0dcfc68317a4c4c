// The host's reading of a clipboard file over arbitrary bytes, as the
// normaliser takes its steps: the directory, the text entry, the choice of
// picture, its rewrite when the module would misread it, and the plan of the
// copy the module is given; then the facts phrased as `vexclip info` does.
#include <algorithm>
#include <optional>
#include <span>
#include <vector>

#include "fuzz_host.h"
#include "host/container/choice.h"
#include "host/container/describe.h"
#include "host/container/directory.h"
#include "host/container/normalise.h"
#include "host/module/error.h"
#include "plain_dib_check.h"

namespace {

namespace host = vexclip::host;

// An entry's block as ClipFile reads it; nullopt when it is not in the file.
std::optional<std::span<const uint8_t>> Block(std::span<const uint8_t> file,
                                              const host::ClipEntry &entry) {
    // Widening to 64 bits before adding keeps a large offset plus length from wrapping at 32 bits
    // and passing as small. An entry may end exactly at the file's end: in 100 bytes, offset 90
    // with length 10 is accepted, length 11 is not.
    if (uint64_t{entry.offset} + entry.length > file.size()) return std::nullopt;
    return file.subspan(entry.offset, entry.length);
}

// Holds the result of PlanCopy against the bytes it was made from. An empty part of the plan means
// that change is not wanted, so its position is not checked.
void CheckPlan(const host::CopyPlan &plan, std::span<const uint8_t> head, uint64_t fileSize) {
    using fuzzhost::Fail;
    if (!plan.directory.empty() && plan.directory.size() > head.size())
        Fail("a rewritten directory longer than the file's",
             static_cast<long>(plan.directory.size()));
    // The block must start at or after the file's end, so that it overlaps none of the file's own
    // bytes, and must end within 32-bit reach. For a file of 1000 bytes, appendAt 1000 passes and
    // 998 fails.
    if (!plan.appended.empty() &&
        (plan.appendAt < fileSize || plan.appendAt + plan.appended.size() > UINT32_MAX))
        Fail("the rewritten block's place", static_cast<long>(plan.appendAt));
    // A record is exactly 10 bytes and lies wholly inside the head: recordAt 20 needs a head of at
    // least 30 bytes.
    if (!plan.record.empty() && (plan.record.size() != 10 || plan.recordAt + 10 > head.size()))
        Fail("the rewritten block's record", static_cast<long>(plan.recordAt));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using fuzzhost::Fail;
    const std::span<const uint8_t> file(data, size);
    try {
        // The extent may exceed a truncated file, and span::first with a count beyond the size is
        // undefined, hence the minimum.
        const std::span<const uint8_t> head =
            file.first(std::min(host::DirectoryExtent(file), file.size()));
        const host::ClipDirectory directory = host::ParseClipDirectory(head, file.size());
        const auto &entries = directory.entries;
        for (const auto &entry : entries) {
            (void)entry.displayName();
            // The parser saw only the head and the file's size, so its inFile flag is compared
            // with the bounds worked out here from the whole file.
            if (entry.inFile != Block(file, entry).has_value())
                Fail("an entry's place in the file", static_cast<long>(entry.index));
        }
        if (const auto text = host::TextEntry(directory); text && *text >= entries.size())
            Fail("text entry beyond the directory", static_cast<long>(*text));
        if (!host::IsClipboardLayout(directory.layout)) return 0;
        if (directory.layout != host::kLayoutWin31 && directory.complete &&
            host::Win31Directory(head).size() > head.size())
            Fail("a Windows 3.x directory longer than the NT one", 0);

        const host::PictureChoice choice = host::ChoosePicture(directory);
        if (choice.entry && *choice.entry >= entries.size())
            Fail("picture entry beyond the directory", static_cast<long>(*choice.entry));
        if (choice.palette && *choice.palette >= entries.size())
            Fail("palette entry beyond the directory", static_cast<long>(*choice.palette));
        std::optional<host::PlainDib> rewrite;
        if (choice.entry) {
            const host::ClipEntry &entry = entries[*choice.entry];
            // The first 40 bytes from the entry's offset, as far as the file goes.
            std::span<const uint8_t> start;
            // The offset test must come first: past the end, the subtraction below would wrap.
            // With 100 bytes and offset 90, start holds 10 bytes; for other routes it stays empty.
            if (choice.route == host::PictureRoute::Dib && entry.offset < file.size())
                start =
                    file.subspan(entry.offset, std::min<size_t>(40, file.size() - entry.offset));
            const auto block = Block(file, entry);
            if (host::NeedsRewrite(choice, start) && block) {
                std::optional<std::span<const uint8_t>> colours;
                if (choice.palette) colours = Block(file, entries[*choice.palette]);
                // A palette that was chosen but lies outside the file rules the rewrite out; with
                // no palette chosen, colours is passed on empty.
                if (!choice.palette || colours) {
                    rewrite = host::PreparePicture(directory, choice, *block, colours,
                                                   host::PictureLimits{});
                    fuzzhost::CheckPlainDib(rewrite->block, rewrite->bitsPerPixel);
                }
            }
        }
        host::PictureFacts facts;
        facts.entry = choice.entry;
        facts.route = choice.route;
        if (rewrite) {
            facts.rewritten = true;
            facts.bitsPerPixel = rewrite->bitsPerPixel;
            facts.alpha = rewrite->alpha;
            facts.origin = rewrite->origin;
            facts.guesses = rewrite->guesses;
        }
        facts.passedOver = host::EntriesToPassOver(directory, choice);
        for (const std::size_t index : facts.passedOver) {
            // The range test guards the indexing after it. An empty choice.entry equals no index.
            if (index >= entries.size() || entries[index].inFile || choice.entry == index)
                Fail("an entry passed over", static_cast<long>(index));
        }
        (void)host::DescribeConversion(facts);
        (void)host::DescribeWarnings(facts, directory);
        std::vector<host::FormatEdit> edits = host::ModuleViewEdits(directory, choice);
        for (const std::size_t index : facts.passedOver) edits.push_back({index, 0});
        // Without a chosen entry the index falls back to 0, and the rewrite pointer is then null,
        // since a rewrite is made only for a chosen entry.
        const host::CopyPlan plan =
            host::PlanCopy(head, file.size(), directory, rewrite ? &*rewrite : nullptr,
                           choice.entry.value_or(0), edits);
        CheckPlan(plan, head, file.size());
    } catch (const host::Error &) {
    }
    return 0;
}
