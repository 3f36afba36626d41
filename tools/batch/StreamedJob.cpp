#include "StreamedJob.h"

#include "EnvSettings.h"
#include "Image.h"
#include "ImageStreams.h"
#include "LineDepth.h"
#include "Reasons.h"
#include "SaveFormats.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace {

// QUILLET_STREAM_MEGAPIXELS, read once for the process.
StreamSettings SettingsFromEnvironment()
{
    StreamSettings settings;
    const char* setting = std::getenv("QUILLET_STREAM_MEGAPIXELS");
    if (setting && *setting) {
        if (const auto megapixels = EnvSettings::ParsePositive(setting, 1e6))
            settings.minPixels = std::max<std::int64_t>(std::llround(*megapixels * 1e6), 1);
        else
            EnvSettings::WarnIgnored("QUILLET_STREAM_MEGAPIXELS", setting,
                                     "a number of megapixels above 0",
                                     "the default, every picture that can be");
    }
    return settings;
}

StreamSettings& Settings()
{
    static StreamSettings settings = SettingsFromEnvironment();
    return settings;
}

// Rows a band of the decoder's holds: small enough that decoding the next band overlaps the
// steps and the writing of this one even in a phone photo, and that a band stays in cache; large
// enough that the rows a band's steps re-read at its edges cost little. Fewer for a picture so
// wide that a band would pass this many bytes.
constexpr std::size_t kBandRows = 64;
constexpr std::size_t kMostBandBytes = std::size_t(16) << 20;
// Bands the decoder may be ahead of the steps: enough that the next job's decoder, started
// beside this one's last rows, has half a phone photo ready; fewer for wide pictures.
constexpr std::size_t kMostBandsAhead = 8;
constexpr std::size_t kMostBytesAhead = std::size_t(32) << 20;

JobFailure Fail(const std::filesystem::path& file, std::string reason)
{
    return {file, std::move(reason)};
}

std::ptrdiff_t RowBytes(const RowForm& form)
{
    return ((std::ptrdiff_t(form.width) * form.bitsPerPixel + 31) / 32) * 4;
}

// Rows of the file as decoded, `first` the first of them.
struct Chunk
{
    int first = 0;
    int rows = 0;
    std::vector<std::uint8_t> bytes;
};

// Decodes on its own thread, a chunk of rows ahead of the steps, and checks the file's end
// after the last row.
class Decoder
{
public:
    Decoder(RowInput& input, int chunkRows) : m_input(input), m_chunkRows(chunkRows)
    {
        const std::size_t chunkBytes =
            std::size_t(RowBytes(input.form())) * std::size_t(std::max(chunkRows, 1));
        m_ahead = std::clamp<std::size_t>(kMostBytesAhead / std::max<std::size_t>(chunkBytes, 1), 2,
                                          kMostBandsAhead);
        m_thread = std::jthread([this] { run(); });
    }

    ~Decoder()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
    }

    // The next chunk in order; false at the end or on failure (`reason` then set, or empty at
    // the end of a whole file).
    bool next(Chunk& chunk, std::string& reason)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return !m_ready.empty() || m_done; });
        if (m_ready.empty()) {
            reason = m_failure;
            return false;
        }
        // The chunk handed back last time is reused for the next decoded rows.
        if (!chunk.bytes.empty())
            m_free.push_back(std::move(chunk));
        chunk = std::move(m_ready.front());
        m_ready.pop_front();
        m_changed.notify_all();
        return true;
    }

private:
    void run()
    {
        const RowForm& form = m_input.form();
        const std::ptrdiff_t pitch = RowBytes(form);
        std::string reason;
        bool ok = true;
        for (int y = 0; y < form.height && ok;) {
            Chunk chunk;
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [&] { return m_stop || m_ready.size() < m_ahead; });
                if (m_stop)
                    return;
                if (!m_free.empty()) {
                    chunk = std::move(m_free.front());
                    m_free.pop_front();
                }
            }
            chunk.first = y;
            chunk.rows = std::min(m_chunkRows, form.height - y);
            try {
                chunk.bytes.resize(std::size_t(pitch) * std::size_t(chunk.rows));
                ok = m_input.read(chunk.bytes.data(), pitch, chunk.rows, reason);
            } catch (const std::bad_alloc&) {
                ok = false;
                reason = Reasons::English(Reason::NotEnoughMemory);
            }
            y += chunk.rows;
            if (ok) {
                const std::lock_guard lock(m_mutex);
                m_ready.push_back(std::move(chunk));
                m_changed.notify_all();
            }
        }
        if (ok)
            ok = m_input.finish(reason);
        const std::lock_guard lock(m_mutex);
        m_done = true;
        if (!ok)
            m_failure = reason.empty() ? Reasons::English(Reason::CannotBeRead) : reason;
        // A failure found at the end withholds the last rows too, so that nothing is committed.
        if (!ok)
            m_ready.clear();
        m_changed.notify_all();
    }

    RowInput& m_input;
    const int m_chunkRows;
    std::size_t m_ahead = 2;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Chunk> m_ready;
    std::deque<Chunk> m_free;
    bool m_stop = false;
    bool m_done = false;
    std::string m_failure;
    std::jthread m_thread; // last: joined before the members it uses go
};

int ChunkRows(const RowForm& form, int reach)
{
    if (Settings().bandRows > 0)
        return std::max(Settings().bandRows, reach);
    const std::size_t rowBytes = std::size_t(std::max<std::ptrdiff_t>(RowBytes(form), 1));
    const int rows = int(std::clamp<std::size_t>(kMostBandBytes / rowBytes, 8, kBandRows));
    return std::max(rows, 4 * reach);
}

} // namespace

void SetStreamSettings(const StreamSettings& settings)
{
    Settings() = settings;
}

StreamSettings GetStreamSettings()
{
    return Settings();
}

namespace {

// The rows beyond a band that its steps read: what a band must hold above and below the rows it
// gives. Nothing when a step needs the whole picture (despeckling, filling holes).
std::optional<int> StepReach(const std::vector<BatchStep>& steps, const OutlineSettings& outline)
{
    int reach = 0;
    for (const BatchStep& step : steps) {
        if (!step.control) // each pass a 3 x 3 neighbourhood; the outline's smoothing one more
            reach += step.operation == Operation::Outline && outline.gauss ? 2 : 1;
        else if (*step.control == LineControl::Thicken || *step.control == LineControl::Thin)
            reach += std::clamp(step.amount, 0, kMaxLineGrowth);
        else
            return std::nullopt; // regions of any size
    }
    return reach;
}

// The reach of the job's steps when the job can be streamed: every other job, and one that goes
// to a pipe, which must receive a whole file or nothing, is held whole. The writers stream a
// line picture, whose form is known before its rows.
std::optional<int> StreamedReach(const BatchJob& job, const std::vector<BatchStep>& steps,
                                 const OutlineSettings& outline)
{
    bool blackAndWhite = false;
    for (const BatchStep& step : steps)
        blackAndWhite = LeavesBlackAndWhite(step, blackAndWhite);
    const std::optional<int> reach = StepReach(steps, outline);
    if (!blackAndWhite || !reach || job.transparent || job.input == kStandardStream ||
        job.output == kStandardStream || !job.refusal.empty() ||
        !RowOutput::Writes(SaveFormats::ExtensionOf(job.output)))
        return std::nullopt;
    return reach;
}

} // namespace

// A streamed job's input, open, with its decoder at work.
struct StreamedInput
{
    RowInput input;
    int reach = 0;
    int chunkRows = 0;
    std::unique_ptr<Decoder> decoder; // last: stopped before the input goes
};

void StreamedInputDeleter::operator()(StreamedInput* input) const
{
    delete input;
}

namespace {

// Opens the job's input for streaming and starts its decoder; `started` holds them on Yes.
RowInput::Opened Start(const BatchJob& job, const std::vector<BatchStep>& steps,
                       const OutlineSettings& outline, StartedInput& started, std::string& reason)
{
    const std::optional<int> reach = StreamedReach(job, steps, outline);
    if (!reach)
        return RowInput::Opened::NeedsWholePicture;
    StartedInput input(new StreamedInput);
    const RowInput::Opened opened = input->input.open(job.input, Settings().minPixels, reason);
    if (opened != RowInput::Opened::Yes)
        return opened;
    input->reach = *reach;
    input->chunkRows = ChunkRows(input->input.form(), *reach);
    input->decoder = std::make_unique<Decoder>(input->input, input->chunkRows);
    started = std::move(input);
    return opened;
}

} // namespace

StartedInput StartStreamed(const BatchJob& job, const std::vector<BatchStep>& steps,
                           const OutlineSettings& outline)
{
    StartedInput started;
    try {
        std::string reason; // the job itself opens it again, and says why it fails
        Start(job, steps, outline, started, reason);
    } catch (const std::exception&) {
        started.reset(); // no memory or no thread: the job goes as if nothing were started
    }
    return started;
}

std::optional<std::optional<JobFailure>> RunStreamed(const BatchJob& job,
                                                     const std::vector<BatchStep>& steps,
                                                     const OutlineSettings& outline,
                                                     StartedInput started)
{
    std::string reason;
    if (!started) {
        switch (Start(job, steps, outline, started, reason)) {
        case RowInput::Opened::Yes:
            break;
        case RowInput::Opened::Failed:
            return Fail(job.input, reason);
        case RowInput::Opened::NeedsWholePicture:
            return std::nullopt;
        }
    }

    const RowForm& form = started->input.form();
    const int height = form.height;
    const int reach = started->reach;
    const int chunkRows = started->chunkRows;
    const std::ptrdiff_t pitch = RowBytes(form);
    Decoder& decoder = *started->decoder;
    RowOutput output;
    Image band;
    band.KeepMemory(true);
    std::deque<Chunk> held; // the chunks the next band reads, in order
    Chunk spare;
    int decodedTo = 0; // rows decoded so far

    for (int y0 = 0; y0 < height; y0 += chunkRows) {
        const int y1 = std::min(height, y0 + chunkRows);
        const int from = std::max(0, y0 - reach);
        const int to = std::min(height, y1 + reach);
        while (decodedTo < to) {
            Chunk chunk = std::move(spare);
            if (!decoder.next(chunk, reason))
                return Fail(job.input, reason);
            decodedTo = chunk.first + chunk.rows;
            held.push_back(std::move(chunk));
        }
        while (!held.empty() && held.front().first + held.front().rows <= from) {
            spare = std::move(held.front());
            held.pop_front();
        }

        if (!MakeBand(form, to - from, band))
            return Fail(job.input, Reasons::English(Reason::NotEnoughMemory));
        for (const Chunk& chunk : held) {
            const int first = std::max(from, chunk.first);
            const int end = std::min(to, chunk.first + chunk.rows);
            for (int y = first; y < end; ++y)
                std::memcpy(band.GetBits() + std::ptrdiff_t(y - from) * band.GetPitch(),
                            chunk.bytes.data() + std::ptrdiff_t(y - chunk.first) * pitch,
                            std::size_t(pitch));
        }
        if (!PromoteForLines(band))
            return Fail(job.input, Reasons::English(Reason::NotEnoughMemory));
        for (const BatchStep& step : steps)
            RunStep(band.view(), step, outline);
        band.SetKnownBlackAndWhite(true);

        if (y0 == 0) {
            switch (output.open(job.output, band, height, job.jpegQuality, reason)) {
            case RowOutput::Opened::Yes:
                break;
            case RowOutput::Opened::Failed:
                return Fail(job.output, reason);
            case RowOutput::Opened::NeedsWholePicture:
                return std::nullopt;
            }
        }
        if (!output.write(band, y0 - from, y1 - y0, reason))
            return Fail(job.output, reason);
    }
    // The end of the file, checked by the decoder after its last row, before anything is kept.
    Chunk last = std::move(spare);
    if (decoder.next(last, reason) || !reason.empty())
        return Fail(job.input, reason.empty() ? Reasons::English(Reason::CannotBeRead) : reason);
    if (!output.commit(reason))
        return Fail(job.output, reason);
    return std::optional<JobFailure>();
}
