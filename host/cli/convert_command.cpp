/*
 * Turns the convert command line into a list of jobs and runs them, each taking a clipboard file
 * to an image or an image to a clipboard file. Planning comes first: it picks output names and
 * formats and looks for faults that must stop the run before any output is written. Worker threads
 * then take jobs by index from a shared list, and each job sniffs its input to choose the
 * direction of the conversion. A job reports failure through its Outcome rather than by throwing,
 * so one bad file does not stop the others. The workers share the output streams, the progress
 * display and the failure flag under one mutex.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <new>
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
#include "host/container/describe.h"
#include "host/sys/file_identity.h"
#include "host/sys/output_file.h"
#include "host/sys/standard_input.h"
#include "host/image/quantise.h"
#include "host/module/error.h"
#include "host/module/result_code.h"

namespace vexclip::cli {
namespace {

namespace fs = std::filesystem;

// One input and its output. The planning functions fill in the names, target and limits, and
// RunConvert adds the code pages and metafile options just before the run. After that the workers
// share the jobs and must not change them.
struct Job {
    fs::path input;  // the file read: a private copy for standard input
    std::string inputName;
    bool fromStandardInput = false;
    fs::path output;  // empty for standard output
    std::string outputName;
    FileFormat to = FileFormat::Png;
    host::PictureLimits limits;
    std::string setupError;                    // a job that cannot run, for a reason found up front
    std::optional<std::size_t> entry;          // --entry: the entry whose picture is converted
    std::optional<host::CodePages> codePages;  // --codepage
    host::MetafileOptions metafile;            // --dpi, --width, ...

    bool toStandardOutput() const { return output.empty(); }
};

// The result of one job, returned instead of thrown. `ok` decides the stream of `message` and the
// exit code; a `notice` that is not empty goes to standard error.
struct Outcome {
    bool ok = false;
    std::string message;  // the error, or what was written
    std::string notice;   // something worth saying beside success
};

// These names serve messages only. Whether a job uses a standard stream is told by
// fromStandardInput and by an empty output path.
constexpr const char *kStandardInput = "standard input";
constexpr const char *kStandardOutput = "standard output";

// "FILE: DOING: WHAT" from what a step threw, the file under the name it was
// given by.
std::string Explain(const std::string &file, const std::string &doing,
                    const std::exception &error) {
    // The standard library's texts of these name its own functions.
    if (dynamic_cast<const std::bad_alloc *>(&error) != nullptr)
        return file + ": " + doing + ": out of memory";
    if (dynamic_cast<const std::length_error *>(&error) != nullptr)
        return file + ": " + doing + ": too large for this machine's memory";
    // The checks above must come first, since both of those types derive from std::exception and
    // would otherwise be reported with their own what().
    return file + ": " + doing + ": " + error.what();
}

// The overload for the module's errors. It takes no `doing`, as DescribeError builds the whole
// message, with the option to change when a picture is over the limit.
std::string Explain(const std::string &file, const host::Error &error) {
    return DescribeError(error, file);
}

// Reads an image in the format that DetectInput found. Clip leaves the switch and throws, because
// a clipboard file goes through LoadClip instead. The default case hands the remaining formats to
// ReadPnm, so a new format of another kind needs a case of its own here.
host::Image ReadImage(const fs::path &input, FileFormat format, const host::PictureLimits &limits) {
    switch (format) {
    case FileFormat::Png:
        return ReadPng(input, limits);
    case FileFormat::Bmp:
        return ReadBmp(input, limits);
    case FileFormat::Clip:
        break;
    default:
        return ReadPnm(input, limits);
    }
    throw std::logic_error("not an image format");
}

// `threads`: the threads the PNG writer may use for the file.
Outcome ClipToImage(const host::Module &module, const Job &job, FileFormat to, unsigned threads,
                    Progress &progress) {
    // The output is opened before the input is loaded because the writers work on its descriptor
    // while the rows arrive. commit() is reached only when LoadClip returned without throwing.
    Outcome outcome;
    std::optional<host::OutputFile> out;
    try {
        if (job.toStandardOutput()) {
            out.emplace(host::OutputFile::StandardOutputTag{});
        } else {
            out.emplace(job.output);
        }
    } catch (const std::exception &error) {
        outcome.message = Explain(job.outputName, "creating", error);
        return outcome;
    }
    host::LoadOutcome loaded;
    try {
        // Called back with row counts during the load, on the Progress that RunJob was given.
        const auto rows = [&](int32_t done, int32_t total) { progress.update(done, total); };
        if (to == FileFormat::Png) {
            auto writer = MakePngWriter(out->fd(), threads);
            // Only PNG output asks for the alpha to be kept; the BMP and PNM branch leaves that
            // option at its default.
            loaded = host::LoadClip(module, job.input, *writer, rows,
                                    {.keepAlpha = true,
                                     .limits = job.limits,
                                     .entry = job.entry,
                                     .codePages = job.codePages,
                                     .metafile = job.metafile});
        } else {
            auto writer =
                to == FileFormat::Bmp ? MakeBmpWriter(out->fd()) : MakePnmWriter(out->fd(), to);
            loaded = host::LoadClip(module, job.input, *writer, rows,
                                    {.limits = job.limits,
                                     .entry = job.entry,
                                     .codePages = job.codePages,
                                     .metafile = job.metafile});
        }
    } catch (const host::Error &error) {
        // The type of the exception tells which file to name: a host::Error is put down to the
        // input.
        outcome.message = Explain(job.inputName, error);
        return outcome;
    } catch (const std::system_error &error) {
        // The codecs throw std::system_error when a write or a deflate fails, so this names the
        // output. The handler has to stand before the one for std::exception, which would catch
        // the same error and blame the input.
        outcome.message = Explain(job.outputName, "writing", error);
        return outcome;
    } catch (const std::exception &error) {
        outcome.message = Explain(job.inputName, "loading", error);
        return outcome;
    }
    try {
        // Each writer is local to its branch above, so it has been destroyed by the time the file
        // is committed.
        out->commit();
    } catch (const std::exception &error) {
        outcome.message = Explain(job.outputName, "writing", error);
        return outcome;
    }
    const FltImageInfo &info = loaded.description.info;
    outcome.ok = true;
    outcome.message = job.inputName + " -> " + job.outputName + " (" + std::to_string(info.width) +
                      " x " + std::to_string(info.height) + ", " +
                      std::to_string(info.bitsPerPixel) + " bpp, " + std::string(FormatName(to)) +
                      ")";
    std::vector<std::string> notices;
    for (const auto &warning :
         host::DescribeWarnings(loaded.description.picture, loaded.description.directory))
        notices.push_back(job.inputName + ": warning: " + warning);
    // At most one of these two notices is given, and a failure behind the picture takes
    // precedence. With --entry the user has chosen the picture, so further ones are not worth a
    // notice.
    if (loaded.laterFailure != 0) {
        notices.push_back(job.inputName + ": an entry behind the picture cannot be read: " +
                          host::DescribeResult(loaded.laterFailure) + "; converted the picture");
    } else if (loaded.moreRuns && !job.entry) {
        notices.push_back(job.inputName +
                          ": the file holds more than one picture; converted the first");
    }
    // RunConvert prints one "vexclip: " before the whole notice, so each one after the first
    // brings its own. Notices A and B are joined as "A", a line break and "vexclip: B", and come
    // out as two prefixed lines.
    for (const auto &notice : notices)
        outcome.notice += (outcome.notice.empty() ? "" : "\nvexclip: ") + notice;
    return outcome;
}

Outcome ImageToClip(const host::Module &module, const Job &job, FileFormat from,
                    std::optional<int> bpp) {
    // The image is read completely before the output is opened, so an input that cannot be read
    // leaves the output path alone.
    Outcome outcome;
    host::Image image;
    try {
        image = ReadImage(job.input, from, job.limits);
    } catch (host::Error &error) {
        // The error is caught by non-const reference so that a missing step can be filled in; a
        // step that is already set is kept.
        if (error.step() == host::ErrorStep::None) error.at(host::ErrorStep::Reading);
        outcome.message = Explain(job.inputName, error);
        return outcome;
    } catch (const std::exception &error) {
        outcome.message = Explain(job.inputName, "reading", error);
        return outcome;
    }
    // The depth actually used, which the success message repeats: --bpp when given, else what
    // SmallestDepth finds for this image.
    const int bits = bpp ? *bpp : host::SmallestDepth(image);
    try {
        std::optional<host::OutputFile> out;
        if (job.toStandardOutput()) {
            out.emplace(host::OutputFile::StandardOutputTag{});
        } else {
            out.emplace(job.output);
        }
        // The module writes the file by name.
        host::SaveClip(module, image, bits, out->pathForWriter());
        // Comes after SaveClip has returned, so a save that throws never reaches the commit.
        out->commit();
    } catch (const host::Error &error) {
        // The image is already in memory here, so errors of the module are put down to the output,
        // unlike in ClipToImage.
        outcome.message = Explain(job.outputName, error);
        return outcome;
    } catch (const std::exception &error) {
        outcome.message = Explain(job.outputName, "writing", error);
        return outcome;
    }
    outcome.ok = true;
    outcome.message = job.inputName + " -> " + job.outputName + " (" +
                      std::to_string(image.header.width) + " x " +
                      std::to_string(image.header.height) + ", " + std::to_string(bits) +
                      " bpp, clipboard file)";
    return outcome;
}

// Runs one job from its checks to its Outcome. The order of the checks matters: existence,
// directory and pipe are settled before DetectInput opens the file, and the pair of formats is
// settled before a conversion function opens the output.
Outcome RunJob(const host::Module &module, const Job &job, std::optional<int> bpp, unsigned threads,
               Progress &progress) {
    if (!job.setupError.empty()) return {false, job.setupError, {}};
    std::error_code missing;
    // The overload with an error_code returns false on a failed query instead of throwing. An
    // exception that left a worker thread would end the whole program.
    if (!fs::exists(job.input, missing)) {
        return {false, job.inputName + ": reading: no such file", {}};
    }
    if (IsDirectory(job.input)) return {false, job.inputName + ": reading: is a directory", {}};
    // Sniffing would take the first bytes of a pipe from the reader after it.
    if (struct stat about{}; stat(job.input.c_str(), &about) == 0 && S_ISFIFO(about.st_mode)) {
        return {false, job.inputName + ": reading: is a pipe; give it on standard input as -", {}};
    }
    // Clip is also the answer for content that is not recognised as an image, so the checks below
    // still have to tell real clipboard files from foreign images and other data.
    const FileFormat from = DetectInput(job.input);
    if (from == FileFormat::Clip) {
        if (const auto kind = SniffForeignImage(job.input)) {
            // Picks the article for the message: a kind that begins with I, for example, gets
            // "an", one that begins with T gets "a".
            const bool vowel = std::string_view("AEIO").find((*kind)[0]) != std::string_view::npos;
            return {false,
                    job.inputName + ": reading: " + (vowel ? "an " : "a ") + std::string(*kind) +
                        " image, which vexclip does not read; it reads " +
                        std::string(kReadFormats),
                    {}};
        }
    }
    // With Clip on both sides, the identifier separates a real clipboard file, which needs no
    // conversion, from data of unknown kind.
    if (from == FileFormat::Clip && job.to == FileFormat::Clip) {
        const std::string why = HasClipboardIdentifier(job.input)
                                    ? ": a clipboard file already; convert it to an image (png, "
                                      "bmp, pbm, pgm or ppm)"
                                    : ": reading: neither a clipboard file nor an image; vexclip "
                                      "reads " +
                                          std::string(kReadFormats);
        return {false, job.inputName + why, {}};
    }
    if (from != FileFormat::Clip && job.to != FileFormat::Clip) {
        return {false,
                job.inputName + ": a " + std::string(FormatName(from)) + " cannot become a " +
                    std::string(FormatName(job.to)) +
                    "; vexclip converts clipboard files to and from images",
                {}};
    }
    // The two checks above leave exactly one side as Clip, so the input's format alone gives the
    // direction. Only ClipToImage uses the threads and the progress; only ImageToClip uses the
    // depth.
    if (from == FileFormat::Clip) return ClipToImage(module, job, job.to, threads, progress);
    return ImageToClip(module, job, from, bpp);
}

// What planning hands to RunConvert. The two errors are kept apart so that PlanJobs can put the
// check of outputs against inputs ahead of a complaint about the name.
struct Plan {
    std::vector<Job> jobs;
    std::string usageError;  // the command line cannot be run as it is
    std::string nameError;   // the output's name tells no format the run can write
    bool makeOutputDir = false;
};

// The output format of IN OUT: --to, or what OUT's name says; the two must
// agree when both are given.
std::optional<FileFormat> SingleTarget(const ConvertOptions &options, const std::string &out,
                                       std::string &error) {
    const std::optional<FileFormat> to = options.to ? FormatFromName(*options.to) : std::nullopt;
    if (out == "-") {
        if (!to) error = "- (standard output) as the output needs --to FORMAT";
        return to;
    }
    const std::optional<FileFormat> named = FormatFromExtension(out);
    const std::optional<std::string_view> foreign = ForeignImageKind(out);
    if (to) {
        // With --to, a name of no known format is accepted as it is; only a name that speaks for
        // another format is refused. If `named` is empty inside this block, `foreign` must have
        // made the condition true, so it can be dereferenced.
        if ((named && !NameAgrees(out, *to)) || foreign) {
            error = out + ": the name says " + std::string(named ? FormatName(*named) : *foreign) +
                    " but --to says " + std::string(FormatName(*to)) +
                    "; name the output for its format, or leave --to out";
            return std::nullopt;
        }
        return to;
    }
    if (named) return named;
    if (foreign) {
        error = out + ": vexclip cannot write " + std::string(*foreign) + " images; it writes " +
                std::string(kWrittenFormats) + ", chosen by the output's extension or --to";
    } else {
        error = out + ": cannot tell the output format from the name; it writes " +
                std::string(kWrittenFormats) +
                ": give the name one of their extensions or use --to";
    }
    return std::nullopt;
}

// Plans the form IN OUT. It reads files[0] and files[1] without checking, so the caller must have
// made sure that both are there.
Plan PlanSingle(const ConvertOptions &options) {
    Plan plan;
    const std::string &in = options.files[0];
    const std::string &out = options.files[1];
    const std::optional<FileFormat> target = SingleTarget(options, out, plan.nameError);
    Job job;
    // For standard input this stays "-" until RunConvert puts the path of the private copy in its
    // place.
    job.input = in;
    job.fromStandardInput = in == "-";
    job.inputName = job.fromStandardInput ? kStandardInput : in;
    if (out != "-") job.output = out;
    job.outputName = out == "-" ? kStandardOutput : out;
    // Without a target, nameError is set and the run stops in planning. The job still gets a
    // format so that PlanJobs can first compare its output with its input.
    job.to = target.value_or(FileFormat::Png);
    job.limits = options.limits;
    plan.jobs.push_back(job);
    return plan;
}

// What an input becomes with -o and no --to: a clipboard file for an image,
// else a PNG. An input that cannot be read yet is judged by its name.
FileFormat BatchTarget(const fs::path &input) {
    std::error_code error;
    const bool readable = fs::is_regular_file(input, error);
    // A missing photo.png is judged by its extension and would become a clipboard file; a missing
    // file with no known extension counts as a clipboard file and would become a PNG. Such a job
    // then fails in RunJob. A pipe is not a regular file either, so it is not opened here.
    const FileFormat from =
        readable ? DetectInput(input) : FormatFromExtension(input).value_or(FileFormat::Clip);
    return from == FileFormat::Clip ? FileFormat::Png : FileFormat::Clip;
}

// Plans one job for each input, named after the input's file name inside the output directory. A
// fault of the whole command line returns early with usageError; a clash between two outputs fails
// only the later job.
Plan PlanBatch(const ConvertOptions &options) {
    Plan plan;
    const fs::path dir = *options.outputDir;
    std::error_code error;
    if (fs::exists(dir, error) && !fs::is_directory(dir, error)) {
        plan.usageError = "--output-dir: " + dir.string() + " is not a directory";
        return plan;
    }
    plan.makeOutputDir = !fs::exists(dir, error);
    const std::optional<FileFormat> to = options.to ? FormatFromName(*options.to) : std::nullopt;
    // Searched for each input, so that the first one to claim an output keeps it.
    std::vector<std::pair<host::FileIdentity, std::string>> taken;  // outputs and their inputs
    for (const auto &name : options.files) {
        if (name == "-") {
            plan.usageError =
                "- (standard input) cannot be converted into a directory; use vexclip convert - "
                "OUT";
            return plan;
        }
        Job job;
        job.input = name;
        job.inputName = name;
        job.to = to ? *to : BatchTarget(job.input);
        job.limits = options.limits;
        // Only the last part of the input's path is kept, so x/a.png and y/a.bmp, both bound for
        // the clipboard format, come to the same output, and the second is refused below.
        job.output = dir / job.input.filename();
        job.output.replace_extension(FormatExtension(job.to));
        job.outputName = job.output.string();
        const host::FileIdentity output = host::IdentifyFile(job.output);
        const auto earlier = std::find_if(
            taken.begin(), taken.end(), [&](const auto &t) { return t.first.sameFileAs(output); });
        if (earlier != taken.end()) {
            // The job stays in the list with its error: RunJob returns it as a failure, while the
            // other files are still converted.
            job.setupError = name + ": its output " + job.outputName + " is also that of " +
                             earlier->second + "; not converted";
        } else {
            taken.emplace_back(output, name);
        }
        plan.jobs.push_back(job);
    }
    return plan;
}

// An option that applies to no input of the run is a usage error.
std::string UnusedOptions(const ConvertOptions &options, const std::vector<Job> &jobs) {
    const bool writesClip = std::any_of(jobs.begin(), jobs.end(),
                                        [](const Job &job) { return job.to == FileFormat::Clip; });
    if (options.bpp && !writesClip) {
        return "--bpp sets the depth of a clipboard file written, and this run writes none";
    }
    // RunJob refuses image to image, so a job whose target is an image can only succeed by reading
    // a clipboard file. The target is therefore enough to judge by.
    const bool readsClip = std::any_of(jobs.begin(), jobs.end(),
                                       [](const Job &job) { return job.to != FileFormat::Clip; });
    if (options.entry && !readsClip) {
        return "--entry picks the picture of a clipboard file read, and this run reads none";
    }
    std::vector<std::string> inputs;
    for (const Job &job : jobs) inputs.push_back(job.fromStandardInput ? "-" : job.input.string());
    return UnusedMetafileFlags(options.metafile, inputs);
}

// Standard input has no path, so it is identified by its descriptor. This lets a file redirected
// into the command be compared with an output given by name.
host::FileIdentity InputIdentity(const Job &job) {
    return job.fromStandardInput ? host::IdentifyDescriptor(STDIN_FILENO)
                                 : host::IdentifyFile(job.input);
}

host::FileIdentity OutputIdentity(const Job &job) {
    return job.toStandardOutput() ? host::IdentifyDescriptor(STDOUT_FILENO)
                                  : host::IdentifyFile(job.output);
}

// A usage error when an output of the run is one of its inputs: found before
// anything is written, since a conversion would destroy the input.
std::string OutputOverInput(const std::vector<Job> &jobs) {
    // Every output is compared with the inputs of all jobs, not just its own, since one job could
    // overwrite a file that another has yet to read. The first match is returned.
    std::vector<host::FileIdentity> inputs;
    for (const Job &job : jobs) inputs.push_back(InputIdentity(job));
    for (const Job &job : jobs) {
        const host::FileIdentity output = OutputIdentity(job);
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            if (!output.sameFileAs(inputs[i])) continue;
            return "the output " + job.outputName + " of " + job.inputName + " is the input " +
                   jobs[i].inputName + "; nothing written";
        }
    }
    return {};
}

// Builds the plan and settles which single fault is reported: each check runs only while
// usageError is empty, so the earliest one wins.
Plan PlanJobs(const ConvertOptions &options) {
    Plan plan = options.outputDir ? PlanBatch(options) : PlanSingle(options);
    for (Job &job : plan.jobs) job.entry = options.entry;
    // An output over an input is said first: it is the worst of the faults.
    if (plan.usageError.empty()) plan.usageError = OutputOverInput(plan.jobs);
    if (plan.usageError.empty()) plan.usageError = plan.nameError;
    // Has to follow the check of nameError: it judges by the jobs' targets, and a job without a
    // known target carries PNG by default.
    if (plan.usageError.empty()) plan.usageError = UnusedOptions(options, plan.jobs);
    return plan;
}

}  // namespace

// Returns kExitUsage when the plan or the output directory stops the run, kExitFailed when
// standard input cannot be copied or at least one job failed, else kExitOk.
int RunConvert(const host::Module &module, const ConvertOptions &options) {
    Plan plan = PlanJobs(options);
    if (!plan.usageError.empty()) {
        std::cerr << "vexclip: " << plan.usageError << '\n';
        return kExitUsage;
    }
    // -o DIR is made, not its parents, once the run is known to be sound.
    if (plan.makeOutputDir && mkdir(options.outputDir->c_str(), 0777) != 0 && errno != EEXIST) {
        // EEXIST does not lead here, since the directory may have been made by someone else after
        // PlanBatch looked.
        std::cerr << "vexclip: --output-dir: cannot make " << *options.outputDir << ": "
                  << std::strerror(errno) << '\n';
        return kExitUsage;
    }
    // Declared outside the loop so that the copy lives until the workers are done with its path.
    // It is filled once at most, because PlanBatch refuses "-" and PlanSingle makes a single job.
    std::optional<host::StandardInputCopy> standardInput;
    for (Job &job : plan.jobs) {
        job.codePages = options.codePages;
        job.metafile = options.metafile.options();
        if (!job.fromStandardInput) continue;
        try {
            standardInput.emplace();
        } catch (const std::exception &error) {
            std::cerr << "vexclip: " << kStandardInput << ": " << error.what() << '\n';
            return kExitFailed;
        }
        // Only the path changes; messages still use inputName, "standard input".
        job.input = standardInput->path();
    }
    const std::vector<Job> &jobs = plan.jobs;
    // The lines saying what was written go to standard error when standard
    // output carries a converted file.
    std::ostream &report =
        std::any_of(jobs.begin(), jobs.end(), [](const Job &job) { return job.toStandardOutput(); })
            ? std::cerr
            : std::cout;
    // With several files the display counts finished files; with one it follows the rows of that
    // file.
    Progress progress(jobs.size() > 1 ? "converting" : "loading");
    std::mutex output;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> finished{0};
    // A plain bool is enough: it is written under the mutex and read after the workers have been
    // joined.
    bool failed = false;

    // The -j threads: one file per thread, and the threads left over shared
    // among the files being written (all of them for a single file).
    unsigned threads =
        options.jobs != 0 ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
    // No more workers than files or threads, and at least one.
    const auto workers = static_cast<unsigned>(
        std::max<std::size_t>(1, std::min<std::size_t>(threads, jobs.size())));
    // With -j 8, three files get 3 workers and 8 / 3 = 2 threads each; a single file gets 1 worker
    // and all 8. With -j 2 and five files, 2 workers have 1 thread each. `workers` never exceeds
    // `threads`, so the quotient is at least 1.
    const unsigned threadsPerFile = std::max(1u, threads / workers);

    // The loop of each worker. The atomic increment hands out every index once, and a worker
    // leaves when the index passes the end of the list.
    const auto work = [&] {
        for (std::size_t i = next++; i < jobs.size(); i = next++) {
            // Row callbacks come while the mutex is not held, so with several files they go to
            // this job's own Progress. The shared one is then used only under the lock.
            Progress quiet("");
            Outcome outcome = RunJob(module, jobs[i], options.bpp, threadsPerFile,
                                     jobs.size() > 1 ? quiet : progress);
            const std::lock_guard lock(output);
            // The progress display is cleared before the lines are printed, so that they do not
            // mix on a terminal.
            progress.clear();
            if (outcome.ok) {
                report << outcome.message << std::endl;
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

    // A single worker runs on the calling thread.
    if (workers <= 1) {
        work();
    } else {
        // The destructor of std::jthread joins, so leaving this block waits for every worker
        // before `failed` is read.
        std::vector<std::jthread> pool;
        for (unsigned t = 0; t < workers; ++t) pool.emplace_back(work);
    }
    progress.clear();
    return failed ? kExitFailed : kExitOk;
}

}  // namespace vexclip::cli
