#include "BatchRunner.h"

#include "Image.h"
#include "LibraryText.h"
#include "LineDepth.h"
#include "OneLine.h"
#include "Reasons.h"
#include "SaveFormats.h"
#include "StandardInput.h"

#include <QByteArray>
#include <QImageReader>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <map>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The same file however it was spelled; falls back to the plain absolute path when the
// file system cannot say.
fs::path Identity(const fs::path& path)
{
    std::error_code error;
    fs::path canonical = fs::weakly_canonical(path, error);
    if (!error)
        return canonical;
    return fs::absolute(path, error).lexically_normal();
}

// Also the same file under another name: a hard link, or a link the lexical form hides.
bool SameFile(const fs::path& a, const fs::path& b)
{
    if (Identity(a) == Identity(b))
        return true;
    std::error_code error;
    return fs::equivalent(a, b, error) && !error;
}

JobFailure Fail(const fs::path& file, std::string reason)
{
    return {file, std::move(reason)};
}

// Standard input's bytes, held once and refused beyond the size a file may have.
bool LoadFromStandardInput(Image& image, std::string& reason)
{
    StandardInput input;
    if (!input.Read(STDIN_FILENO, reason))
        return false;
    return image.LoadFromMemory(input.data(), input.size(), &reason) >= 0;
}

// Encoded in memory and written out only when whole, so that a failed encoding sends nothing down
// the pipe, and no temporary file is left for a signal to strand.
bool SaveToStandardOutput(const Image& image, const BatchJob& job, std::string& reason)
{
    QByteArray bytes;
    if (image.SaveToMemory(job.format, bytes, &reason, job.jpegQuality) < 0)
        return false;
    const std::size_t size = std::size_t(bytes.size());
    if (std::fwrite(bytes.constData(), 1, size, stdout) != size || std::fflush(stdout) != 0) {
        reason = Reasons::English(Reason::CannotWriteStandardOutput);
        return false;
    }
    return true;
}

} // namespace

std::string FailureLine(const JobFailure& failure)
{
    return "quillet-batch: " + DisplayName(failure.file) + ": " + OneLine(failure.reason);
}

std::vector<BatchJob> PlanJobs(const BatchOptions& options)
{
    std::vector<BatchJob> jobs;
    if (!options.toFolder()) {
        for (const fs::path& input : options.inputs) {
            BatchJob job{input, options.output, {}, options.format, options.jpegQuality};
            if (input != kStandardStream && options.output != kStandardStream &&
                SameFile(input, options.output))
                job.refusal =
                    Reasons::English(Reason::ResultWouldReplaceInput, DisplayName(job.output));
            jobs.push_back(std::move(job));
        }
        return jobs;
    }

    std::map<fs::path, fs::path> taken; // result -> the input that claimed it
    for (const fs::path& input : options.inputs) {
        BatchJob job{input, options.outDir / input.stem(), {}, options.format, options.jpegQuality};
        job.output += "." + options.format;
        const fs::path result = Identity(job.output);
        if (const auto it = taken.find(result); it != taken.end())
            job.refusal = Reasons::English(Reason::ResultAlreadyTaken, DisplayName(job.output),
                                           DisplayName(it->second));
        else if (result == Identity(input) || SameFile(input, job.output))
            job.refusal =
                Reasons::English(Reason::ResultWouldReplaceInput, DisplayName(job.output));
        else
            taken.emplace(result, input);
        jobs.push_back(std::move(job));
    }
    return jobs;
}

std::optional<JobFailure> RunJob(const BatchJob& job, const std::vector<Operation>& operations,
                                 const OutlineSettings& outline)
{
    if (!job.refusal.empty())
        return Fail(job.input, job.refusal);

    try {
        const bool toStdout = job.output == kStandardStream;
        // Cheap checks on the output first, so that a doomed job does no decoding.
        const std::string extension = toStdout ? job.format : SaveFormats::ExtensionOf(job.output);
        if (extension.empty())
            return Fail(job.output, Reasons::English(Reason::NoFileTypeToChooseBy));
        if (!SaveFormats::IsSaveExtension(extension))
            return Fail(job.output, Reasons::English(Reason::CannotSaveAsListed, extension,
                                                     SaveFormats::ExtensionList()));
        const fs::path folder = job.output.parent_path().empty() ? "." : job.output.parent_path();
        std::error_code error;
        if (!toStdout && !fs::is_directory(folder, error))
            return Fail(job.output,
                        Reasons::English(Reason::FolderDoesNotExist, DisplayName(folder)));

        Image image;
        std::string reason;
        const bool loaded = job.input == kStandardStream ? LoadFromStandardInput(image, reason)
                                                         : image.Load(job.input, &reason) >= 0;
        if (!loaded)
            return Fail(job.input,
                        reason.empty() ? Reasons::English(Reason::CannotBeRead) : reason);
        // Lines are pure black and white whatever the picture's colour table.
        if (!operations.empty() && !PromoteForLines(image))
            return Fail(job.input, Reasons::English(Reason::NotEnoughMemory));
        for (Operation operation : operations)
            RunOperation(image.view(), operation, outline);
        const bool saved = toStdout ? SaveToStandardOutput(image, job, reason)
                                    : image.Save(job.output, &reason, job.jpegQuality) >= 0;
        if (!saved)
            return Fail(job.output,
                        reason.empty() ? Reasons::English(Reason::CannotBeWritten) : reason);
    } catch (const std::bad_alloc&) {
        return Fail(job.input, Reasons::English(Reason::NotEnoughMemory));
    } catch (const std::exception& e) {
        NoteLibraryText("exception", e.what());
        return Fail(job.input, Reasons::English(Reason::UnexpectedFailure));
    }
    return std::nullopt;
}

std::size_t RunJobs(const std::vector<BatchJob>& jobs, const std::vector<Operation>& operations,
                    const OutlineSettings& outline, int workers, const JobFinished& finished)
{
    std::atomic<std::size_t> next{0};
    std::mutex reportLock;
    std::size_t finishedCount = 0;
    std::size_t failures = 0;

    auto work = [&] {
        for (std::size_t i = next++; i < jobs.size(); i = next++) {
            const std::optional<JobFailure> failure = RunJob(jobs[i], operations, outline);
            const std::lock_guard lock(reportLock);
            ++finishedCount;
            if (failure)
                ++failures;
            if (finished)
                finished(jobs[i], finishedCount, failure);
        }
    };

    const std::size_t threads = std::clamp<std::size_t>(std::size_t(std::max(workers, 1)), 1,
                                                        std::max<std::size_t>(jobs.size(), 1));
    if (threads == 1) {
        work();
    } else {
        std::vector<std::jthread> pool;
        pool.reserve(threads);
        for (std::size_t i = 0; i < threads; ++i)
            pool.emplace_back(work);
    }
    return failures;
}

std::optional<std::string> OutDirRefusal(const fs::path& outDir)
{
    struct stat status = {};
    if (::stat(outDir.c_str(), &status) == 0)
        return S_ISDIR(status.st_mode) ? std::nullopt
                                       : std::optional(Reasons::English(Reason::NotAFolder));
    // Missing, or behind a folder that cannot be entered: the system says which.
    if (errno == ENOENT || errno == ENOTDIR)
        return Reasons::English(Reason::NoSuchFolder);
    return Reasons::English(Reason::CannotOpenFolderBecause, Reasons::SystemText(errno));
}

int RunBatch(const BatchOptions& options, std::FILE* err, bool showProgress)
{
    if (options.toFolder()) {
        if (std::optional<std::string> refusal = OutDirRefusal(options.outDir)) {
            const JobFailure failure{options.outDir, std::move(*refusal)};
            std::fprintf(err, "%s\n", FailureLine(failure).c_str());
            return 2; // a mistake in the command, like a misspelt option
        }
    }

    // Load the image plugins once here rather than racing to it from the workers.
    QImageReader::supportedImageFormats();

    const std::vector<BatchJob> jobs = PlanJobs(options);
    const bool progress = showProgress && options.toFolder();
    const std::size_t total = jobs.size();
    auto report = [&](const BatchJob& job, std::size_t done,
                      const std::optional<JobFailure>& failure) {
        if (progress)
            std::fputs("\r\033[K", err); // the failure line replaces the progress line
        if (failure)
            std::fprintf(err, "%s\n", FailureLine(*failure).c_str());
        if (progress)
            std::fprintf(err, "[%zu/%zu] %s", done, total,
                         DisplayName(job.input.filename()).c_str());
        std::fflush(err);
    };

    const int workers = options.jobs > 0 ? options.jobs : QThread::idealThreadCount();
    const std::size_t failures =
        RunJobs(jobs, options.operations, options.outline, workers, report);
    if (progress) {
        std::fputs("\r\033[K", err); // the shell's prompt starts on a clean line
        std::fflush(err);
    }
    return failures == 0 ? 0 : 1;
}
