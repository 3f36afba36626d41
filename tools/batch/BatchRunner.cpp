/*
 * Turns parsed options into one job per input, runs each job from decoding to the finished result,
 * and reports failures a line at a time. PlanJobs settles clashes between names first and stores a
 * refusal in the job, so that later stages only have to pass it on. RunBatch then sends the jobs
 * either to RunBook, which adds them in order as pages of one PDF, or to RunJobs, which spreads
 * them over worker threads. A single job checks its output, tries the streamed route, and
 * otherwise decodes, edits and saves the whole picture. An empty optional means success
 * throughout.
 */
#include "BatchRunner.h"

#include "AtomicFile.h"
#include "Image.h"
#include "LibraryText.h"
#include "LineDepth.h"
#include "OneLine.h"
#include "PdfWriter.h"
#include "Reasons.h"
#include "SaveFormats.h"
#include "StandardInput.h"
#include "StreamedJob.h"
#include "Transparency.h"

#include <QBuffer>
#include <QByteArray>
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
    // weakly_canonical resolves the part of the path that exists and tidies the rest, so a result
    // not yet written can still be compared with an input.
    std::error_code error;
    fs::path canonical = fs::weakly_canonical(path, error);
    if (!error)
        return canonical;
    return fs::absolute(path, error).lexically_normal();
}

// Also the same file under another name: a hard link, or a link the lexical form hides.
bool SameFile(const fs::path& a, const fs::path& b)
{
    // Names are compared first because this also works for files that do not exist yet, which
    // equivalent cannot judge.
    if (Identity(a) == Identity(b))
        return true;
    std::error_code error;
    // An error, such as a missing result file, counts as "not the same", so an ordinary new output
    // is not refused.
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
bool WriteToStandardOutput(const QByteArray& bytes, std::string& reason)
{
    // The flush is checked too: fwrite may only fill the stdio buffer, and a closed pipe or full
    // disk then shows up when the buffer is emptied.
    const std::size_t size = std::size_t(bytes.size());
    if (std::fwrite(bytes.constData(), 1, size, stdout) != size || std::fflush(stdout) != 0) {
        reason = Reasons::English(Reason::CannotWriteStandardOutput);
        return false;
    }
    return true;
}

bool SaveToStandardOutput(const Image& image, const BatchJob& job, std::string& reason)
{
    QByteArray bytes;
    return image.SaveToMemory(job.format, bytes, &reason, job.jpegQuality) >= 0 &&
           WriteToStandardOutput(bytes, reason);
}

} // namespace

std::string FailureLine(const JobFailure& failure)
{
    return "quillet-batch: " + DisplayName(failure.file) + ": " + OneLine(failure.reason);
}

// Refused inputs get a job as well, so jobs match the inputs in number and order and each refusal
// is reported in its turn.
std::vector<BatchJob> PlanJobs(const BatchOptions& options)
{
    std::vector<BatchJob> jobs;
    if (!options.toFolder()) {
        // Without a folder every job carries the same output. That is the lone result for one
        // input, and the shared PDF for several.
        for (const fs::path& input : options.inputs) {
            BatchJob job{input,          options.output,      {},
                         options.format, options.jpegQuality, options.transparent,
                         options.page};
            // "-" is a stream and not a path, so it is kept out of the comparison; otherwise a
            // real file named "-" could match it.
            if (input != kStandardStream && options.output != kStandardStream &&
                SameFile(input, options.output))
                job.refusal =
                    Reasons::English(Reason::ResultWouldReplaceInput, DisplayName(job.output));
            jobs.push_back(std::move(job));
        }
        return jobs;
    }

    // The first input to claim a result keeps it. With the format png, a/x.jpg and b/x.bmp both
    // lead to x.png in the folder; the second is refused and the message names a/x.jpg.
    std::map<fs::path, fs::path> taken; // result -> the input that claimed it
    for (const fs::path& input : options.inputs) {
        BatchJob job{input,          options.outDir / input.stem(), {},
                     options.format, options.jpegQuality,           options.transparent,
                     options.page};
        // Appended, because replacing the extension would eat dots in the name: scan.v2.jpg has
        // the stem scan.v2 and becomes scan.v2.png, not scan.png.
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

namespace {

// The cheap checks on the output, so that a doomed job does no decoding.
std::optional<JobFailure> OutputRefusal(const BatchJob& job, std::string& extension)
{
    // Besides judging the output, this fills in extension, which SaveResult later uses to pick the
    // writer. Standard output has no name to take it from, so the job's format stands in.
    const bool toStdout = job.output == kStandardStream;
    extension = toStdout ? job.format : SaveFormats::ExtensionOf(job.output);
    if (extension.empty())
        return Fail(job.output, Reasons::English(Reason::NoFileTypeToChooseBy));
    if (!SaveFormats::IsSaveExtension(extension))
        return Fail(job.output, Reasons::English(Reason::CannotSaveAsListed, extension,
                                                 SaveFormats::ExtensionList()));
    if (job.transparent && !SaveFormats::KeepsTransparency(extension))
        return Fail(job.output, Reasons::English(Reason::CannotBeTransparent, extension));
    // A bare name such as x.png has an empty parent path, which is_directory would reject; "."
    // stands for the current folder.
    const fs::path folder = job.output.parent_path().empty() ? "." : job.output.parent_path();
    std::error_code error;
    if (!toStdout && !fs::is_directory(folder, error))
        return Fail(job.output, Reasons::English(Reason::FolderDoesNotExist, DisplayName(folder)));
    return std::nullopt;
}

// Decodes the input and runs the steps on it.
std::optional<JobFailure> MakePicture(const BatchJob& job, const std::vector<BatchStep>& operations,
                                      const OutlineSettings& outline, Image& image)
{
    std::string reason;
    const bool loaded = job.input == kStandardStream ? LoadFromStandardInput(image, reason)
                                                     : image.Load(job.input, &reason) >= 0;
    if (!loaded)
        return Fail(job.input, reason.empty() ? Reasons::English(Reason::CannotBeRead) : reason);
    // Lines are pure black and white whatever the picture's colour table.
    if (!operations.empty() && !PromoteForLines(image))
        return Fail(job.input, Reasons::English(Reason::NotEnoughMemory));
    // Carried from step to step: each step is given the state the one before it left, and the
    // value after the last step counts. With no steps it stays false, so a plain conversion gives
    // no hint.
    bool blackAndWhite = false;
    for (const BatchStep& step : operations) {
        RunStep(image.view(), step, outline);
        blackAndWhite = LeavesBlackAndWhite(step, blackAndWhite);
    }
    // The writer's hint: a line picture it need not look at. Transparent white is no longer one.
    image.SetKnownBlackAndWhite(blackAndWhite && !job.transparent);
    // Runs after the steps, so that white produced by them becomes transparent as well.
    if (job.transparent && !MakeWhiteTransparent(image))
        return Fail(job.input, Reasons::English(Reason::NotEnoughMemory));
    return std::nullopt;
}

// A PDF of the job's page settings, into a file replaced atomically or into memory.
bool WritePdfPage(const Image& image, const BatchJob& job, QByteArray* bytes, std::string& reason)
{
    // A non-null bytes selects memory and leaves job.output unused; null selects the file.
    if (bytes) {
        QBuffer buffer(bytes);
        buffer.open(QIODevice::WriteOnly);
        PdfBook book(buffer, job.page);
        return book.addPage(image, reason) && book.finish(reason);
    }
    AtomicFile file;
    if (!file.open(job.output, reason))
        return false;
    // Declared after file, so the book is destroyed first, while the device it writes to still
    // exists.
    PdfBook book(file.device(), job.page);
    if (!book.addPage(image, reason) || !book.finish(reason)) {
        // The file's own account of a failed write takes precedence over the reason the book gave.
        if (file.writeFailed())
            reason = file.writeFailure();
        file.cancel();
        return false;
    }
    // Reached only once the book is finished, so an incomplete PDF does not take the place of an
    // earlier result.
    return file.commit(reason);
}

bool SaveResult(const Image& image, const BatchJob& job, const std::string& extension,
                std::string& reason)
{
    const bool toStdout = job.output == kStandardStream;
    if (extension == "pdf") {
        if (!toStdout)
            return WritePdfPage(image, job, nullptr, reason);
        QByteArray bytes;
        return WritePdfPage(image, job, &bytes, reason) && WriteToStandardOutput(bytes, reason);
    }
    return toStdout ? SaveToStandardOutput(image, job, reason)
                    : image.Save(job.output, &reason, job.jpegQuality) >= 0;
}

// Turns exceptions into failures of the one job. In a worker thread an escaping exception would
// end the whole program, and the other jobs with it. bad_alloc is caught first because it is
// itself a std::exception; the text of other exceptions goes to NoteLibraryText, not into the
// reported reason.
template <typename Work> std::optional<JobFailure> Guarded(const fs::path& input, Work&& work)
{
    try {
        return work();
    } catch (const std::bad_alloc&) {
        return Fail(input, Reasons::English(Reason::NotEnoughMemory));
    } catch (const std::exception& e) {
        NoteLibraryText("exception", e.what());
        return Fail(input, Reasons::English(Reason::UnexpectedFailure));
    }
}

// The job, its input perhaps opened and decoding already (StartStreamed).
std::optional<JobFailure> RunStartedJob(const BatchJob& job,
                                        const std::vector<BatchStep>& operations,
                                        const OutlineSettings& outline, Image& image,
                                        StartedInput started)
{
    // Refusals are settled before the output is looked at or anything is written; an input already
    // started is simply dropped on return.
    if (!job.refusal.empty())
        return Fail(job.input, job.refusal);
    return Guarded(job.input, [&]() -> std::optional<JobFailure> {
        std::string extension;
        if (auto refusal = OutputRefusal(job, extension))
            return refusal;
        // A value here ends the job with whatever outcome it holds. An empty one means the job was
        // not streamed, and the whole picture is decoded below instead.
        if (auto streamed = RunStreamed(job, operations, outline, std::move(started)))
            return *streamed;
        if (auto failure = MakePicture(job, operations, outline, image))
            return failure;
        std::string reason;
        if (!SaveResult(image, job, extension, reason))
            return Fail(job.output,
                        reason.empty() ? Reasons::English(Reason::CannotBeWritten) : reason);
        return std::nullopt;
    });
}

} // namespace

std::optional<JobFailure> RunJob(const BatchJob& job, const std::vector<BatchStep>& operations,
                                 const OutlineSettings& outline)
{
    Image image;
    return RunJob(job, operations, outline, image);
}

std::optional<JobFailure> RunJob(const BatchJob& job, const std::vector<BatchStep>& operations,
                                 const OutlineSettings& outline, Image& image)
{
    // Null says that nothing was started ahead for this job.
    return RunStartedJob(job, operations, outline, image, nullptr);
}

// Builds one PDF from all jobs, page after page on the calling thread, and returns the number of
// failures reported. Output and page settings come from the first job. A page that fails by itself
// is left out and the rest go on.
std::size_t RunBook(const std::vector<BatchJob>& jobs, const std::vector<BatchStep>& operations,
                    const OutlineSettings& outline, const JobFinished& finished)
{
    std::size_t failures = 0;
    const auto report = [&](const BatchJob& job, std::size_t done,
                            const std::optional<JobFailure>& failure) {
        if (failure)
            ++failures;
        if (finished)
            finished(job, done, failure);
    };
    if (jobs.empty())
        return 0;
    const BatchJob& first = jobs.front();
    std::string extension;
    // A bad output is one mistake, so it is reported as a failure once: three jobs give three
    // reports but a return value of 1.
    if (const auto refusal = OutputRefusal(first, extension)) {
        for (std::size_t i = 0; i < jobs.size(); ++i)
            report(jobs[i], i + 1, i == 0 ? refusal : std::nullopt);
        return failures;
    }

    AtomicFile file;
    std::string reason;
    if (!file.open(first.output, reason)) {
        report(first, jobs.size(), Fail(first.output, reason));
        return failures;
    }
    PdfBook book(file.device(), first.page);
    bool broken = false; // the file itself failed: no later page can be added
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const BatchJob& job = jobs[i];
        // Three cases: a job refused in planning keeps its own reason, a job after the file broke
        // repeats the stored one, and any other job is decoded and added.
        std::optional<JobFailure> failure =
            !job.refusal.empty() ? Fail(job.input, job.refusal)
            : broken
                ? Fail(job.output, reason)
                : Guarded(job.input, [&]() -> std::optional<JobFailure> {
                      Image image;
                      if (auto f = MakePicture(job, operations, outline, image))
                          return f;
                      std::string why;
                      if (book.addPage(image, why))
                          return std::nullopt;
                      // Running out of memory is blamed on this page alone and the book carries
                      // on. Any other failure to add a page, or a failed write, marks the file as
                      // broken for all pages after it.
                      if (file.writeFailed() || why != Reasons::English(Reason::NotEnoughMemory)) {
                          broken = true;
                          reason = file.writeFailed() ? file.writeFailure() : why;
                          return Fail(job.output, reason);
                      }
                      return Fail(job.input, why);
                  });
        report(job, i + 1, failure);
    }
    // A broken file or one without pages is discarded. Otherwise the good pages are kept: five
    // inputs with one unreadable give a PDF of four pages and a return value of 1.
    if (broken || book.pages() == 0) {
        file.cancel();
        return failures;
    }
    // finish must come before commit, since it completes the PDF that commit puts in place. A
    // failure here is counted in addition to those of single pages.
    if (!book.finish(reason) || !file.commit(reason)) {
        if (file.writeFailed())
            reason = file.writeFailure();
        file.cancel();
        const JobFailure failure = Fail(first.output, reason);
        report(first, jobs.size(), failure);
    }
    return failures;
}

std::size_t RunJobs(const std::vector<BatchJob>& jobs, const std::vector<BatchStep>& operations,
                    const OutlineSettings& outline, int workers, const JobFinished& finished)
{
    // Shared by the workers to hand out indices; the atomic increment gives each job to exactly
    // one of them. It may run past the end, which the bounds checks absorb.
    std::atomic<std::size_t> next{0};
    // Guards both counters and the callback, so finished is called by one thread at a time and
    // need not lock anything itself.
    std::mutex reportLock;
    std::size_t finishedCount = 0;
    std::size_t failures = 0;

    auto work = [&] {
        // One picture's memory serves the next: pictures of a batch are mostly of one size.
        Image image;
        image.KeepMemory(true);
        // The worker's next job is claimed as this one starts, and its input starts decoding
        // beside it: one picture's last rows and the next one's first overlap.
        StartedInput started;
        for (std::size_t i = next++; i < jobs.size();) {
            // Once claimed, this index belongs to this worker alone, so it has to become i at the
            // end of the round or the job would never run.
            const std::size_t following = next++;
            StartedInput ahead;
            if (following < jobs.size())
                ahead = StartStreamed(jobs[following], operations, outline);
            const std::optional<JobFailure> failure =
                RunStartedJob(jobs[i], operations, outline, image, std::move(started));
            {
                // Jobs end in any order, so the callback gets the running count and not the index:
                // if job 4 ends first, it is reported as 1 done.
                const std::lock_guard lock(reportLock);
                ++finishedCount;
                if (failure)
                    ++failures;
                if (finished)
                    finished(jobs[i], finishedCount, failure);
            }
            // Moves together with i, so that an input started ahead is always paired with its own
            // job.
            started = std::move(ahead);
            i = following;
        }
    };

    // At least one thread and no more than there are jobs: 8 workers for 3 jobs give 3, and 0
    // workers give 1. The inner max keeps the upper bound from falling below the lower one when
    // there are no jobs, which clamp does not allow.
    const std::size_t threads = std::clamp<std::size_t>(std::size_t(std::max(workers, 1)), 1,
                                                        std::max<std::size_t>(jobs.size(), 1));
    if (threads == 1) {
        work();
    } else {
        // The threads are joined when pool goes out of scope, before failures is read without the
        // lock. Each thread copies the lambda, but its captures are references, so the counters
        // stay shared.
        std::vector<std::jthread> pool;
        pool.reserve(threads);
        for (std::size_t i = 0; i < threads; ++i)
            pool.emplace_back(work);
    }
    return failures;
}

std::optional<std::string> OutDirRefusal(const fs::path& outDir)
{
    // stat follows symbolic links, so a link to a folder is accepted as a folder.
    struct stat status = {};
    if (::stat(outDir.c_str(), &status) == 0)
        return S_ISDIR(status.st_mode) ? std::nullopt
                                       : std::optional(Reasons::English(Reason::NotAFolder));
    // Missing, or behind a folder that cannot be entered: the system says which.
    if (errno == ENOENT || errno == ENOTDIR)
        return Reasons::English(Reason::NoSuchFolder);
    return Reasons::English(Reason::CannotOpenFolderBecause, Reasons::SystemText(errno));
}

// Returns 0 when everything succeeded, 1 when at least one failure was reported and 2 when the
// output folder is unusable.
int RunBatch(const BatchOptions& options, std::FILE* err, bool showProgress)
{
    if (options.toFolder()) {
        // Checked once up front, so a wrong folder gives a single line instead of one failure for
        // each input.
        if (std::optional<std::string> refusal = OutDirRefusal(options.outDir)) {
            const JobFailure failure{options.outDir, std::move(*refusal)};
            std::fprintf(err, "%s\n", FailureLine(failure).c_str());
            return 2; // a mistake in the command, like a misspelt option
        }
    }

    const std::vector<BatchJob> jobs = PlanJobs(options);
    const bool progress = showProgress && (options.toFolder() || options.book());
    const std::size_t total = jobs.size();
    auto report = [&](const BatchJob& job, std::size_t done,
                      const std::optional<JobFailure>& failure) {
        // Returns to the start of the line and erases it. The progress text, such as "[3/12]
        // scan.png", is written without a newline so that the next report can overwrite it.
        if (progress)
            std::fputs("\r\033[K", err); // the failure line replaces the progress line
        if (failure)
            std::fprintf(err, "%s\n", FailureLine(*failure).c_str());
        if (progress)
            std::fprintf(err, "[%zu/%zu] %s", done, total,
                         DisplayName(job.input.filename()).c_str());
        std::fflush(err);
    };

    // The worker count matters to RunJobs only; a book is built one page at a time.
    const int workers = options.jobs > 0 ? options.jobs : QThread::idealThreadCount();
    const std::size_t failures =
        options.book() ? RunBook(jobs, options.operations, options.outline, report)
                       : RunJobs(jobs, options.operations, options.outline, workers, report);
    if (progress) {
        std::fputs("\r\033[K", err); // the shell's prompt starts on a clean line
        std::fflush(err);
    }
    return failures == 0 ? 0 : 1;
}
