#include <algorithm>
#include <atomic>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "host/module/clip_reader.h"
#include "host/module/clip_writer.h"
#include "host/cli/codecs/codecs.h"
#include "host/cli/commands.h"
#include "host/cli/progress.h"
#include "host/sys/file_identity.h"
#include "host/sys/output_file.h"
#include "host/image/quantise.h"
#include "host/module/result_code.h"

namespace vexclip::cli {
namespace {

namespace fs = std::filesystem;

struct Job {
    fs::path input;
    fs::path output;
    std::optional<FileFormat> to;  // from --to, else from the output's name
    std::string setupError;        // a job that cannot run, for a reason found up front
};

struct Outcome {
    bool ok = false;
    std::string message;  // the error, or what was written
    std::string notice;   // something worth saying beside success
};

// "FILE: DOING: WHAT" from an exception; ClipError messages carry the file.
std::string Explain(const fs::path &file, const std::string &doing, const std::exception &error) {
    if (dynamic_cast<const host::ClipError *>(&error) != nullptr) return error.what();
    return file.string() + ": " + doing + ": " + error.what();
}

host::Image ReadImage(const fs::path &input, FileFormat format) {
    switch (format) {
    case FileFormat::Png:
        return ReadPng(input);
    case FileFormat::Bmp:
        return ReadBmp(input);
    case FileFormat::Clip:
        break;
    default:
        return ReadPnm(input);
    }
    throw std::logic_error("not an image format");
}

// `threads`: the threads the PNG writer may use for the file.
Outcome ClipToImage(const host::Module &module, const Job &job, FileFormat to, unsigned threads,
                    Progress &progress) {
    Outcome outcome;
    std::optional<host::OutputFile> out;
    try {
        out.emplace(job.output);
    } catch (const std::exception &error) {
        outcome.message = Explain(job.output, "creating", error);
        return outcome;
    }
    host::LoadOutcome loaded;
    try {
        const auto rows = [&](int32_t done, int32_t total) { progress.update(done, total); };
        if (to == FileFormat::Png) {
            host::ImageCollector collector;
            loaded = host::LoadClip(module, job.input, collector, rows, {.keepAlpha = true});
            try {
                WritePng(collector.image(), out->fd(), threads);
            } catch (const std::exception &error) {
                outcome.message = Explain(job.output, "writing", error);
                return outcome;
            }
        } else {
            auto writer =
                to == FileFormat::Bmp ? MakeBmpWriter(out->fd()) : MakePnmWriter(out->fd(), to);
            loaded = host::LoadClip(module, job.input, *writer, rows);
        }
    } catch (const std::system_error &error) {
        outcome.message = Explain(job.output, "writing", error);
        return outcome;
    } catch (const std::exception &error) {
        outcome.message = Explain(job.input, "loading", error);
        return outcome;
    }
    try {
        out->commit();
    } catch (const std::exception &error) {
        outcome.message = Explain(job.output, "writing", error);
        return outcome;
    }
    const FltImageInfo &info = loaded.description.info;
    outcome.ok = true;
    outcome.message = job.input.string() + " -> " + job.output.string() + " (" +
                      std::to_string(info.width) + " x " + std::to_string(info.height) + ", " +
                      std::to_string(info.bitsPerPixel) + " bpp, " + std::string(FormatName(to)) +
                      ")";
    std::vector<std::string> notices;
    for (const auto &warning : loaded.description.warnings)
        notices.push_back(job.input.string() + ": warning: " + warning);
    if (loaded.laterFailure != 0) {
        notices.push_back(job.input.string() + ": an entry behind the picture cannot be read: " +
                          host::DescribeResult(loaded.laterFailure) + "; converted the picture");
    } else if (loaded.moreRuns) {
        notices.push_back(job.input.string() +
                          ": the file holds more than one picture; converted the first");
    }
    for (const auto &notice : notices)
        outcome.notice += (outcome.notice.empty() ? "" : "\nvexclip: ") + notice;
    return outcome;
}

Outcome ImageToClip(const host::Module &module, const Job &job, FileFormat from,
                    std::optional<int> bpp) {
    Outcome outcome;
    host::Image image;
    try {
        image = ReadImage(job.input, from);
    } catch (const std::exception &error) {
        outcome.message = Explain(job.input, "reading", error);
        return outcome;
    }
    const int bits = bpp ? *bpp : host::SmallestDepth(image);
    try {
        host::OutputFile out(job.output);
        // The module writes the file by name.
        host::SaveClip(module, image, bits, out.pathForWriter(), job.output);
        out.commit();
    } catch (const std::exception &error) {
        outcome.message = Explain(job.output, "writing", error);
        return outcome;
    }
    outcome.ok = true;
    outcome.message = job.input.string() + " -> " + job.output.string() + " (" +
                      std::to_string(image.header.width) + " x " +
                      std::to_string(image.header.height) + ", " + std::to_string(bits) +
                      " bpp, clipboard file)";
    return outcome;
}

Outcome RunJob(const host::Module &module, const Job &job, std::optional<int> bpp, unsigned threads,
               Progress &progress) {
    if (!job.setupError.empty()) return {false, job.setupError, {}};
    std::error_code missing;
    if (!fs::exists(job.input, missing)) {
        return {false, job.input.string() + ": reading: no such file", {}};
    }
    const FileFormat from = DetectInput(job.input);
    std::optional<FileFormat> to = job.to ? job.to : FormatFromExtension(job.output);
    if (!to) {
        return {false,
                job.output.string() + ": cannot tell the output format from the name; use --to",
                {}};
    }
    if ((from == FileFormat::Clip) == (*to == FileFormat::Clip)) {
        return {false,
                job.input.string() + ": a " + std::string(FormatName(from)) + " cannot become a " +
                    std::string(FormatName(*to)) +
                    "; vexclip converts clipboard files to and from images",
                {}};
    }
    if (from == FileFormat::Clip) return ClipToImage(module, job, *to, threads, progress);
    return ImageToClip(module, job, from, bpp);
}

std::vector<Job> PlanJobs(const ConvertOptions &options) {
    const std::optional<FileFormat> to = options.to ? FormatFromName(*options.to) : std::nullopt;
    std::vector<Job> jobs;
    if (!options.outputDir) {
        jobs.push_back({options.files[0], options.files[1], to, {}});
        return jobs;
    }
    std::vector<std::pair<host::FileIdentity, fs::path>> taken;  // outputs and their inputs
    for (const auto &name : options.files) {
        Job job{name, {}, to, {}};
        FileFormat target = FileFormat::Png;
        if (to) {
            target = *to;
        } else if (DetectInput(job.input) != FileFormat::Clip) {
            target = FileFormat::Clip;
        }
        job.to = target;
        job.output = fs::path(*options.outputDir) / job.input.filename();
        job.output.replace_extension(FormatExtension(target));
        const host::FileIdentity output = host::IdentifyFile(job.output);
        const auto earlier = std::find_if(
            taken.begin(), taken.end(), [&](const auto &t) { return t.first.sameFileAs(output); });
        if (earlier != taken.end()) {
            job.setupError = job.input.string() + ": its output " + job.output.string() +
                             " is also that of " + earlier->second.string() + "; not converted";
        } else {
            taken.emplace_back(output, job.input);
        }
        jobs.push_back(job);
    }
    return jobs;
}

// A usage error when an output of the run is one of its inputs: found before
// anything is written, since a conversion would destroy the input.
std::optional<std::string> OutputOverInput(const std::vector<Job> &jobs) {
    std::vector<host::FileIdentity> inputs;
    for (const Job &job : jobs) inputs.push_back(host::IdentifyFile(job.input));
    for (const Job &job : jobs) {
        const host::FileIdentity output = host::IdentifyFile(job.output);
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            if (!output.sameFileAs(inputs[i])) continue;
            return "the output " + job.output.string() + " of " + job.input.string() +
                   " is the input " + jobs[i].input.string() + "; nothing written";
        }
    }
    return std::nullopt;
}

}  // namespace

int RunConvert(const host::Module &module, const ConvertOptions &options) {
    const std::vector<Job> jobs = PlanJobs(options);
    if (const auto clash = OutputOverInput(jobs)) {
        std::cerr << "vexclip: " << *clash << '\n';
        return kExitUsage;
    }
    Progress progress(jobs.size() > 1 ? "converting" : "loading");
    std::mutex output;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> finished{0};
    bool failed = false;

    // The -j threads: one file per thread, and the threads left over shared
    // among the files being written (all of them for a single file).
    unsigned threads =
        options.jobs != 0 ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
    const auto workers = static_cast<unsigned>(
        std::max<std::size_t>(1, std::min<std::size_t>(threads, jobs.size())));
    const unsigned threadsPerFile = std::max(1u, threads / workers);

    const auto work = [&] {
        for (std::size_t i = next++; i < jobs.size(); i = next++) {
            Progress quiet("");
            Outcome outcome = RunJob(module, jobs[i], options.bpp, threadsPerFile,
                                     jobs.size() > 1 ? quiet : progress);
            const std::lock_guard lock(output);
            progress.clear();
            if (outcome.ok) {
                std::cout << outcome.message << std::endl;
            } else {
                failed = true;
                std::cerr << "vexclip: " << outcome.message << std::endl;
            }
            if (!outcome.notice.empty()) std::cerr << "vexclip: " << outcome.notice << std::endl;
            if (jobs.size() > 1)
                progress.update(static_cast<int64_t>(++finished),
                                static_cast<int64_t>(jobs.size()));
        }
    };

    if (workers <= 1) {
        work();
    } else {
        std::vector<std::jthread> pool;
        for (unsigned t = 0; t < workers; ++t) pool.emplace_back(work);
    }
    progress.clear();
    return failed ? kExitFailed : kExitOk;
}

}  // namespace vexclip::cli
