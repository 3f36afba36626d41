// A job whose picture flows through its steps a band of rows at a time, from the decoder to the
// encoder, with memory that does not grow with the picture's height: for pictures of any size.
// The file written is the one the whole-picture path writes, byte for byte.
#pragma once

#include "BatchRunner.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// One value for the whole process; tests and benchmarks turn it, the program keeps the defaults.
struct StreamSettings
{
    // Pictures of fewer pixels are held whole, unless they are over the budget of pictures held
    // whole. 0: every picture that can be streamed is. The program's default is
    // QUILLET_STREAM_MEGAPIXELS, or 0.
    std::int64_t minPixels = 0;
    int bandRows = 0; // rows a band holds; 0: chosen by the width
};
void SetStreamSettings(const StreamSettings& settings);
StreamSettings GetStreamSettings();

// A job's input opened and decoding ahead of the job, for a worker that runs jobs one after
// another: the next picture's first bands are ready when the last one is written.
struct StreamedInput;
struct StreamedInputDeleter
{
    void operator()(StreamedInput* input) const;
};
using StartedInput = std::unique_ptr<StreamedInput, StreamedInputDeleter>;

// Opens the job's input and starts decoding it when the job can be streamed; null otherwise,
// and when the input cannot be opened (the job then finds out why itself).
StartedInput StartStreamed(const BatchJob& job, const std::vector<BatchStep>& steps,
                           const OutlineSettings& outline);

// Runs the job streamed when it can be: the outcome, or nothing when the picture goes the
// whole-picture way instead (a format, a step or an output that needs it whole, a small picture),
// nothing being written then. `started` is its input from StartStreamed, when there is one.
std::optional<std::optional<JobFailure>> RunStreamed(const BatchJob& job,
                                                     const std::vector<BatchStep>& steps,
                                                     const OutlineSettings& outline,
                                                     StartedInput started = nullptr);
