// Running the jobs of a command: decode, the operations in order, encode; several at once.
#pragma once

#include "BatchOptions.h"
#include "PdfWriter.h"

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class Image;

struct BatchJob
{
    std::filesystem::path input;  // "-": standard input
    std::filesystem::path output; // "-": standard output, in `format`
    std::string refusal;          // when set the job is not run and fails with this reason
    std::string format;           // for standard output: the extension that chooses the encoder
    int jpegQuality = 0;          // 0: the encoder's default
    bool transparent = false;     // white written as transparent
    PdfPage page;                 // for a PDF result
};

struct JobFailure
{
    std::filesystem::path file; // the file at fault: the input, or the output for a failed write
    std::string reason;
};

// One job per input, in the order given. With an output folder each result is named after its
// input; an input whose result name an earlier input already took, or whose result would replace
// the input itself, is refused rather than allowed to overwrite.
std::vector<BatchJob> PlanJobs(const BatchOptions& options);

// Runs one job. Nothing is written unless every step before the write succeeded.
std::optional<JobFailure> RunJob(const BatchJob& job, const std::vector<BatchStep>& operations,
                                 const OutlineSettings& outline);
// The same in `image`, whose memory (Image::KeepMemory) may serve the next job.
std::optional<JobFailure> RunJob(const BatchJob& job, const std::vector<BatchStep>& operations,
                                 const OutlineSettings& outline, Image& image);

// Runs the jobs on at most `workers` threads, each holding one picture at a time. `finished` is
// called once per job, one call at a time, with the number of jobs finished so far.
using JobFinished = std::function<void(const BatchJob&, std::size_t finishedCount,
                                       const std::optional<JobFailure>&)>;
std::size_t RunJobs(const std::vector<BatchJob>& jobs, const std::vector<BatchStep>& operations,
                    const OutlineSettings& outline, int workers, const JobFinished& finished);

// The jobs as the pages of one PDF, their common output, in the order given: a failed input is
// reported and left out, and the book is still written with the others (nothing is written when
// no page is left). `finished` as for RunJobs. Returns the number of failures.
std::size_t RunBook(const std::vector<BatchJob>& jobs, const std::vector<BatchStep>& operations,
                    const OutlineSettings& outline, const JobFinished& finished);

// Why `outDir` cannot take the results (not a folder, no such folder); nothing when it can.
std::optional<std::string> OutDirRefusal(const std::filesystem::path& outDir);

// The whole command after parsing: returns the exit status (0 all written, 1 some file failed,
// 2 the output folder is missing).
// Failures go to `err` one line each; progress too when `showProgress` (a terminal).
int RunBatch(const BatchOptions& options, std::FILE* err, bool showProgress);

// "quillet-batch: FILE: reason"
std::string FailureLine(const JobFailure& failure);
