// Where the time of `quillet-batch --gauss --outline IN.jpg OUT.png` goes, stage by stage, each
// beside its floor on the same picture:
//   decode  JPEG, BMP, PNG     beside libjpeg-turbo's own decode, a plain read of the file,
//                              libspng's own decode
//   run     outline + smoothing
//   encode  PNG in each form   beside libspng's own encode of the same file rows at the same
//                              settings, and the way PNG files were written before (Qt's writer at
//                              compression 50 on a full-size RGB copy)
//   encode  JPEG               beside libjpeg-turbo's own encode of the same rows
// A summary after the table prints medians, floors, ratios and file sizes.
//
//   bench_batch_stages [--picture=PHOTO.jpg] [--tune] [benchmark options]
//
// Without --picture a photo-like 6000x4000 JPEG is made in the temporary folder first. --tune adds
// the PNG settings sweep (zlib level x filters) that chose the writer's defaults; there each
// setting is kept as it is, where the writer's default weighs two levels on a strip.
#include "BandedPath.h"
#include "BenchPhotoFile.h"
#include "BenchStats.h"
#include "Image.h"
#include "PixelPath.h"
#include "PngStrips.h"
#include "PngWriter.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QImage>
#include <QImageWriter>

#include <spng.h>
#include <time.h>
#if QUILLET_BENCH_TURBOJPEG
#include <turbojpeg.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Measures decoding, the outline operation and encoding one by one, and sets them beside reference
// libraries and the earlier writer. main strips its own options and settles the picture, then
// Register names the benchmarks. While one runs, g_running holds its name, and Timed or BM_Outline
// files the result in Results() under it. PrintSummary later looks the results up by the same
// names, so the strings in Register and PrintSummary must agree. The test pictures come from
// Shared(), built once on first use, after g_picture has its final value.
fs::path g_picture;
bool g_tune = false;
std::string g_running; // the benchmark under way, for the summary

fs::path TempPath(const std::string& name)
{
    return fs::temp_directory_path() / ("quillet-bench-" + name);
}

// The vector is sized from the file's length and filled with one binary read. Zeroing the vector
// is part of the cost wherever this runs inside a timed body.
std::vector<std::uint8_t> ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes(fs::file_size(path));
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    return bytes;
}

// ---- pictures, made once ----------------------------------------------------------------------

struct Pictures
{
    Image photo;   // the decoded JPEG, 24 bits
    Image lines;   // its outline with smoothing: a 24-bit line picture
    Image grey;    // 8 bits with a grey table
    Image alpha;   // 32 bits with alpha
    Image palette; // 8 bits with a 6x6x6 colour cube
    fs::path bmp, png;
};

// Built on the first call and kept until exit. Callers ask for it in the arguments of Timed or
// before their loop, so decoding the photo and writing the test files stay out of the timings. A
// failure ends the program, since no benchmark could run without these pictures.
Pictures& Shared()
{
    static const std::unique_ptr<Pictures> pictures = [] {
        auto p = std::make_unique<Pictures>();
        std::string reason;
        // The loops below step through the source three bytes a pixel, so a picture decoded to any
        // other depth is refused here.
        if (p->photo.Load(g_picture, &reason) < 0 || p->photo.GetBPP() != 24) {
            std::fprintf(stderr, "cannot load %s as a 24-bit picture: %s\n",
                         g_picture.string().c_str(), reason.c_str());
            std::exit(1);
        }
        const int w = p->photo.GetWidth(), h = p->photo.GetHeight();
        p->lines.CreateEx(w, h, 24);
        p->grey.CreateEx(w, h, 8);
        p->alpha.CreateEx(w, h, 32, Image::createAlphaChannel);
        p->palette.CreateEx(w, h, 8);
        std::array<RgbQuad, 256> greys{}, cube{};
        for (int i = 0; i < 256; ++i) {
            greys[std::size_t(i)] = {std::uint8_t(i), std::uint8_t(i), std::uint8_t(i), 0};
            // The index is split into base-6 digits and each digit is scaled by 51, so digits 0 to
            // 5 become 0 to 255. For i = 123 the digits are 3, 2 and 3, giving {153, 102, 153, 0}.
            // Entries 216 to 255 stay zero.
            if (i < 216)
                cube[std::size_t(i)] = {std::uint8_t(i % 6 * 51), std::uint8_t(i / 6 % 6 * 51),
                                        std::uint8_t(i / 36 * 51), 0};
        }
        p->grey.SetColorTable(0, 256, greys.data());
        p->palette.SetColorTable(0, 256, cube.data());
        for (int y = 0; y < h; ++y) {
            // Rows are reached through the signed pitch, which may be negative for a bottom-up
            // bitmap. The cast to ptrdiff_t makes the product signed and pointer-wide, so large
            // pictures do not overflow an int.
            const std::uint8_t* s = p->photo.GetBits() + std::ptrdiff_t(y) * p->photo.GetPitch();
            std::memcpy(p->lines.GetBits() + std::ptrdiff_t(y) * p->lines.GetPitch(), s,
                        std::size_t(w) * 3);
            std::uint8_t* g = p->grey.GetBits() + std::ptrdiff_t(y) * p->grey.GetPitch();
            std::uint8_t* a = p->alpha.GetBits() + std::ptrdiff_t(y) * p->alpha.GetPitch();
            std::uint8_t* c = p->palette.GetBits() + std::ptrdiff_t(y) * p->palette.GetPitch();
            for (int x = 0; x < w; ++x, s += 3, a += 4) {
                // The middle channel counts twice and the weights add up to 4, so the largest sum
                // is 1020 and 1020 / 4 = 255 still fits a byte.
                g[x] = std::uint8_t((s[0] + 2 * s[1] + s[2]) / 4);
                std::memcpy(a, s, 3);
                // Alpha runs diagonally from 128 to 255 and starts over: x + y = 127 gives 255, x
                // + y = 128 gives 128. The channel therefore varies and cannot be dropped as fully
                // opaque.
                a[3] = std::uint8_t(128 + (x + y) % 128);
                // Adding 26 before dividing by 51 rounds a channel to a step from 0 to 5: 24 gives
                // 0, 25 gives 1 and 255 gives 5. The largest index is 5 * 36 + 5 * 6 + 5 = 215,
                // the last filled entry of the table.
                c[x] =
                    std::uint8_t((s[0] + 26) / 51 * 36 + (s[1] + 26) / 51 * 6 + (s[2] + 26) / 51);
            }
        }
        // Works in place, so it has to follow the loop that copies the photo into `lines`. The
        // settings are those BM_Outline uses; keep the two alike, or the encoded line picture is
        // no longer the result of the operation that is timed.
        RunOperation(p->lines.view(), Operation::Outline, {50, true});
        p->bmp = TempPath("photo.bmp");
        p->png = TempPath("photo.png");
        // Both files are written by Image itself, so the PNG decode benchmarks compare two
        // decoders on a file from our own writer.
        if (p->photo.Save(p->bmp, &reason) < 0 || p->photo.Save(p->png, &reason) < 0) {
            std::fprintf(stderr, "cannot write the test files: %s\n", reason.c_str());
            std::exit(1);
        }
        return p;
    }();
    return *pictures;
}

// ---- timing ------------------------------------------------------------------------------------

struct Measure
{
    // The value -1 stands for "not measured" in these fields. PrintSummary shows it as a dash, or
    // leaves the row out when our own time is missing.
    double milliseconds = -1;
    double megabytes = -1;       // size of what was written, where something was
    double cpuMilliseconds = -1; // all threads of the process
    double fastest = -1;         // the least wall time of the iterations
};

// The process clock adds up the time of the threads, so the difference of two readings can exceed
// the wall time: four threads busy for 100 ms count as about 400 ms.
double CpuMilliseconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

std::map<std::string, Measure>& Results()
{
    static std::map<std::string, Measure> results;
    return results;
}

// Times `run` once an iteration and files the median under the benchmark's name; `run` returns
// the bytes it wrote, or 0.
void Timed(benchmark::State& state, const Image& picture, const std::function<std::size_t()>& run)
{
    std::vector<double> times, cpuTimes;
    std::size_t bytes = 0;
    for (auto _ : state) {
        // The CPU reading is taken before the wall clock starts and again after it stops, so the
        // clock_gettime calls do not count towards the wall time.
        const double cpuStart = CpuMilliseconds();
        const auto start = std::chrono::steady_clock::now();
        bytes = run();
        // Makes the compiler treat memory as read and changed here, so writes made by `run` cannot
        // be put off past the end of the timing.
        benchmark::ClobberMemory();
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
        cpuTimes.push_back(CpuMilliseconds() - cpuStart);
    }
    // The library may call a benchmark several times with growing iteration counts until the
    // minimum time is reached. Each call overwrites the entry, so the last and longest run is the
    // one kept. min_element needs at least one timed iteration, as it is dereferenced at once.
    Results()[g_running] = {Median(times), bytes ? double(bytes) / 1e6 : -1, Median(cpuTimes),
                            *std::min_element(times.begin(), times.end())};
    const double megapixels = double(picture.GetWidth()) * picture.GetHeight() / 1e6;
    // A rate counter is divided by the elapsed time, which is wall time under UseRealTime. Ten
    // iterations on 24 megapixels in 2 seconds show as 120 MP/s.
    state.counters["MP/s"] =
        benchmark::Counter(megapixels * double(state.iterations()), benchmark::Counter::kIsRate);
    if (bytes)
        state.counters["MB"] = double(bytes) / 1e6;
}

// ---- decoding ----------------------------------------------------------------------------------

void BM_DecodeOurs(benchmark::State& state, const fs::path* path)
{
    Timed(state, Shared().photo, [&] {
        // The picture is created and destroyed inside the timed body, so allocating and freeing
        // its memory belong to the result. The 0 returned below means that nothing was written,
        // which leaves the size column empty.
        Image image;
        if (image.Load(*path) < 0)
            state.SkipWithError("cannot load");
        return std::size_t(0);
    });
}

// A plain read of the file: the floor for a format whose rows are stored as they are.
void BM_ReadFile(benchmark::State& state, const fs::path* path)
{
    Timed(state, Shared().photo, [&] {
        benchmark::DoNotOptimize(ReadFile(*path).data());
        return std::size_t(0);
    });
}

void BM_SpngDecode(benchmark::State& state)
{
    Timed(state, Shared().photo, [&] {
        // The file is read inside the timing because Image::Load starts from a path too. The
        // vector must outlive the context, since libspng reads from this buffer while decoding.
        const std::vector<std::uint8_t> file = ReadFile(Shared().png);
        spng_ctx* ctx = spng_ctx_new(0);
        spng_set_png_buffer(ctx, file.data(), file.size());
        std::size_t size = 0;
        // The size has to be asked for before the buffer is made. RGB8 takes three bytes a pixel,
        // so 6000 x 4000 needs 72,000,000 bytes, left uninitialised because the decoder fills
        // them.
        spng_decoded_image_size(ctx, SPNG_FMT_RGB8, &size);
        std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[size]);
        if (spng_decode_image(ctx, out.get(), size, SPNG_FMT_RGB8, 0) != 0)
            state.SkipWithError("libspng cannot decode");
        spng_ctx_free(ctx);
        return std::size_t(0);
    });
}

#if QUILLET_BENCH_TURBOJPEG
// What `djpeg` does, without writing the result anywhere.
void BM_TurboDecode(benchmark::State& state)
{
    Timed(state, Shared().photo, [&] {
        const std::vector<std::uint8_t> file = ReadFile(g_picture);
        tjhandle handle = tjInitDecompress();
        int width = 0, height = 0, subsampling = 0, colourspace = 0;
        // The header gives the dimensions that size the output. A pitch of 0 in the decode call
        // means rows without padding, which is why width * height * 3 bytes are enough.
        tjDecompressHeader3(handle, file.data(), file.size(), &width, &height, &subsampling,
                            &colourspace);
        std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[std::size_t(width) * height * 3]);
        if (tjDecompress2(handle, file.data(), file.size(), out.get(), width, 0, height, TJPF_BGR,
                          0) != 0)
            state.SkipWithError("libjpeg-turbo cannot decode");
        tjDestroy(handle);
        return std::size_t(0);
    });
}

void BM_TurboEncode(benchmark::State& state)
{
    const Image& photo = Shared().photo;
    Timed(state, photo, [&] {
        tjhandle handle = tjInitCompress();
        // A null pointer with size 0 lets the library allocate the output itself. Such a buffer
        // must be released with tjFree, not with delete or free.
        unsigned char* jpeg = nullptr;
        unsigned long size = 0;
        // The bitmap's rows are stored bottom-up, which libjpeg-turbo takes as they are; the
        // accurate DCT, as our writer and Qt's use.
        const std::uint8_t* bottom =
            photo.GetBits() + std::ptrdiff_t(photo.GetHeight() - 1) * photo.GetPitch();
        // The call wants the lowest address and a positive pitch, hence the last row and the
        // negated pitch. This holds only while the bitmap is stored bottom-up. Quality 90 matches
        // what BM_QtWriter sets for JPEG, so the results stay comparable.
        if (tjCompress2(handle, bottom, photo.GetWidth(), int(-photo.GetPitch()), photo.GetHeight(),
                        TJPF_BGR, &jpeg, &size, TJSAMP_420, 90,
                        TJFLAG_BOTTOMUP | TJFLAG_ACCURATEDCT) != 0)
            state.SkipWithError("libjpeg-turbo cannot encode");
        tjFree(jpeg);
        tjDestroy(handle);
        return std::size_t(size);
    });
}
#endif

// ---- the operation -----------------------------------------------------------------------------

void BM_Outline(benchmark::State& state)
{
    const Image& photo = Shared().photo;
    Image work;
    work.CreateEx(photo.GetWidth(), photo.GetHeight(), 24);
    const std::size_t rowBytes = std::size_t(photo.GetWidth()) * 3;
    std::vector<double> times, cpuTimes;
    for (auto _ : state) {
        // The operation overwrites its input, so the photo is copied in afresh each time;
        // otherwise the second iteration would outline an outline. The copy must stay off both
        // clocks, which is why this benchmark keeps its own times instead of using Timed.
        state.PauseTiming();
        for (int y = 0; y < photo.GetHeight(); ++y)
            std::memcpy(work.GetBits() + std::ptrdiff_t(y) * work.GetPitch(),
                        photo.GetBits() + std::ptrdiff_t(y) * photo.GetPitch(), rowBytes);
        state.ResumeTiming();
        const double cpuStart = CpuMilliseconds();
        const auto start = std::chrono::steady_clock::now();
        RunOperation(work.view(), Operation::Outline, {50, true});
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
        cpuTimes.push_back(CpuMilliseconds() - cpuStart);
    }
    Results()[g_running] = {Median(times), -1, Median(cpuTimes),
                            *std::min_element(times.begin(), times.end())};
    state.SetLabel(std::to_string(PlannedThreads(work.GetWidth(), work.GetHeight())) +
                   " threads, " + ActiveKernelName());
}

// ---- encoding ----------------------------------------------------------------------------------

enum class Picture
{
    Lines,
    Photo,
    Grey,
    Alpha,
    Palette
};

const Image& PictureOf(Picture which)
{
    Pictures& p = Shared();
    switch (which) {
    case Picture::Lines:
        return p.lines;
    case Picture::Grey:
        return p.grey;
    case Picture::Alpha:
        return p.alpha;
    case Picture::Palette:
        return p.palette;
    default:
        return p.photo;
    }
}

std::size_t EncodeOurs(const Image& image, PngForm form, const PngTuning& tuning)
{
    QByteArray data;
    // Half a byte per pixel is set aside, 12,000,000 bytes for 6000 x 4000. A larger result makes
    // the array grow during the encode, and that growth is then part of the time.
    data.reserve(qsizetype(image.GetWidth()) * image.GetHeight() / 2);
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    std::string reason;
    // A failed encode is reported on stderr but does not stop the benchmark; the size returned is
    // whatever had been written by then.
    if (!WritePng(image, form, buffer, reason, tuning))
        std::fprintf(stderr, "encode failed: %s\n", reason.c_str());
    return std::size_t(data.size());
}

// Our PNG writer in the form it chooses, into memory.
void BM_EncodePng(benchmark::State& state, Picture which)
{
    const Image& image = PictureOf(which);
    // The form is chosen before Timed starts, so this measures encoding alone. The difference from
    // BM_SavePng shows what choosing the form and writing the file add.
    const PngForm form = ChoosePngForm(image);
    Timed(state, image, [&] { return EncodeOurs(image, form, {}); });
}

// The whole save of the batch command and the window: choosing the form, encoding, the file.
void BM_SavePng(benchmark::State& state, Picture which)
{
    const Image& image = PictureOf(which);
    const fs::path out = TempPath("save.png");
    Timed(state, image, [&] {
        if (image.Save(out) < 0)
            state.SkipWithError("cannot save");
        return std::size_t(fs::file_size(out));
    });
    // The iterations write over the same file, and it is removed once after the timing. The line
    // picture and the photo share this name, so neither leaves its file for the other.
    fs::remove(out);
}

void BM_SaveJpeg(benchmark::State& state)
{
    const Image& image = Shared().photo;
    const fs::path out = TempPath("save.jpg");
    Timed(state, image, [&] {
        if (image.Save(out) < 0)
            state.SkipWithError("cannot save");
        return std::size_t(fs::file_size(out));
    });
    fs::remove(out);
}

// Called by libspng with one piece of the output after another. The pieces are appended in order,
// and returning 0 tells the library to go on.
int WriteToVector(spng_ctx*, void* user, void* data, std::size_t length)
{
    auto* out = static_cast<std::vector<std::uint8_t>*>(user);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + length);
    return 0;
}

// libspng's own encode of the rows our file holds, at the settings we write them with: what is
// left when choosing the form and making the rows cost nothing.
void BM_SpngEncode(benchmark::State& state, Picture which)
{
    const Image& image = PictureOf(which);
    const PngForm form = ChoosePngForm(image);
    // Our own file is made once and decoded again to obtain the exact rows it holds. SPNG_FMT_PNG
    // keeps the file's own pixel layout, so a 1-bit form stays packed at 750 bytes for 6000
    // pixels. The encoder below then gets the same rows and header, with no conversion left to
    // time.
    QByteArray ours;
    {
        QBuffer buffer(&ours);
        buffer.open(QIODevice::WriteOnly);
        std::string reason;
        WritePng(image, form, buffer, reason);
    }
    spng_ctx* reader = spng_ctx_new(0);
    spng_set_png_buffer(reader, ours.constData(), std::size_t(ours.size()));
    spng_ihdr ihdr{};
    spng_plte plte{};
    spng_get_ihdr(reader, &ihdr);
    const bool indexed = ihdr.color_type == SPNG_COLOR_TYPE_INDEXED;
    // The palette is fetched only for an indexed file, and the same flag decides whether it is
    // handed to the encoder, so the zeroed structure is not written for other colour types.
    if (indexed)
        spng_get_plte(reader, &plte);
    std::size_t size = 0;
    spng_decoded_image_size(reader, SPNG_FMT_PNG, &size);
    std::vector<std::uint8_t> rows(size);
    spng_decode_image(reader, rows.data(), size, SPNG_FMT_PNG, 0);
    spng_ctx_free(reader);

    const PngTuning tuning = DefaultPngTuning(form);
    std::vector<std::uint8_t> out;
    Timed(state, image, [&] {
        // clear keeps the capacity, so the memory is normally allocated in the first iteration and
        // reused in later ones. The extra 4096 bytes leave room for output slightly larger than
        // our file.
        out.clear();
        out.reserve(std::size_t(ours.size()) + 4096);
        spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
        spng_set_png_stream(ctx, WriteToVector, &out);
        // The header goes in first because libspng checks the palette against it. The options must
        // also be set before encoding begins.
        spng_set_ihdr(ctx, &ihdr);
        if (indexed)
            spng_set_plte(ctx, &plte);
        spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, tuning.level);
        spng_set_option(ctx, SPNG_FILTER_CHOICE, tuning.filters);
        // The finalize flag makes the library write the closing chunk as well, so the byte count
        // returned is that of a complete PNG file.
        if (spng_encode_image(ctx, rows.data(), rows.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE))
            state.SkipWithError("libspng cannot encode");
        spng_ctx_free(ctx);
        return out.size();
    });
}

// The way files were written before: a full-size RGB copy for Qt's writer, compression 50
// (zlib level 4, libpng's per-row filter search), whatever the picture held.
QImage RgbCopy(const Image& image)
{
    const int width = image.GetWidth();
    QImage out(width, image.GetHeight(), QImage::Format_RGB888);
    for (int y = 0; y < image.GetHeight(); ++y) {
        // Expects 24-bit rows, stored blue, green, red, and swaps the outer two for Qt's RGB888.
        // The target row is fetched with scanLine because QImage pads rows to a multiple of four
        // bytes: 5 pixels take 15 bytes but occupy 16.
        const std::uint8_t* s = image.GetBits() + std::ptrdiff_t(y) * image.GetPitch();
        std::uint8_t* d = out.scanLine(y);
        for (int x = 0; x < width; ++x) {
            d[3 * x] = s[3 * x + 2];
            d[3 * x + 1] = s[3 * x + 1];
            d[3 * x + 2] = s[3 * x];
        }
    }
    return out;
}

void BM_QtWriter(benchmark::State& state, Picture which, const char* format)
{
    const Image& image = PictureOf(which);
    Timed(state, image, [&] {
        // The copy is made inside the timed body because it belongs to the cost of that way of
        // writing.
        const QImage copy = RgbCopy(image);
        QByteArray data;
        QBuffer buffer(&data);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, format);
        if (std::strcmp(format, "png") == 0)
            writer.setCompression(50);
        else
            writer.setQuality(90);
        writer.write(copy);
        return std::size_t(data.size());
    });
}

// The sweep behind the writer's defaults.
void BM_Tune(benchmark::State& state, Picture which, PngForm form)
{
    const Image& image = PictureOf(which);
    // The order of the ranges follows the pairs passed to Args in Register: level first, then
    // filters.
    const PngTuning tuning{int(state.range(0)), int(state.range(1))};
    // The sweep is registered without the `add` helper, so it has to set the running name itself
    // before Timed files a result. PrintSummary has no rows for these names.
    g_running = "Tune/" + std::to_string(tuning.level) + "/" + std::to_string(tuning.filters);
    Timed(state, image, [&] { return EncodeOurs(image, form, tuning); });
}

void Register()
{
    auto add = [](const std::string& name, auto fn) {
        benchmark::RegisterBenchmark(name.c_str(),
                                     [name, fn](benchmark::State& state) {
                                         // Set at the start of every call, before `fn` reaches
                                         // Timed. Name and function are captured by value because
                                         // the benchmark runs long after Register has returned.
                                         g_running = name;
                                         fn(state);
                                     })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(2.0);
    };
    // The benchmarks keep a pointer to this copy, so it is static and outlives Register. It is
    // taken once, which is why g_picture must be final before Register is called.
    static const fs::path jpeg = g_picture;
    add("Decode/Jpeg/ours", [](benchmark::State& s) { BM_DecodeOurs(s, &jpeg); });
#if QUILLET_BENCH_TURBOJPEG
    add("Decode/Jpeg/libjpeg-turbo", BM_TurboDecode);
#endif
    // Shared() is called inside the lambda and not while registering, so a filtered or listing run
    // does not build pictures it has no use for.
    add("Decode/Bmp/ours", [](benchmark::State& s) { BM_DecodeOurs(s, &Shared().bmp); });
    add("Decode/Bmp/read", [](benchmark::State& s) { BM_ReadFile(s, &Shared().bmp); });
    add("Decode/Png/ours", [](benchmark::State& s) { BM_DecodeOurs(s, &Shared().png); });
    add("Decode/Png/libspng", BM_SpngDecode);
    add("Run/OutlineGauss", BM_Outline);

    const std::pair<const char*, Picture> forms[] = {{"Lines", Picture::Lines},
                                                     {"Photo", Picture::Photo},
                                                     {"Grey", Picture::Grey},
                                                     {"Alpha", Picture::Alpha},
                                                     {"Palette", Picture::Palette}};
    for (const auto& [name, which] : forms) {
        const std::string base = std::string("EncodePng/") + name;
        // The init-capture copies the enum value, since the loop variable is gone by the time the
        // benchmark runs.
        add(base + "/ours", [which = which](benchmark::State& s) { BM_EncodePng(s, which); });
        add(base + "/libspng", [which = which](benchmark::State& s) { BM_SpngEncode(s, which); });
    }
    // Limited to the two 24-bit pictures, because RgbCopy reads three bytes a pixel. They are
    // picked by position, so reordering `forms` would change what is measured here.
    for (const auto& [name, which] : {forms[0], forms[1]})
        add(std::string("EncodePng/") + name + "/before",
            [which = which](benchmark::State& s) { BM_QtWriter(s, which, "png"); });
    add("SavePng/Lines/ours", [](benchmark::State& s) { BM_SavePng(s, Picture::Lines); });
    add("SavePng/Photo/ours", [](benchmark::State& s) { BM_SavePng(s, Picture::Photo); });
    add("SaveJpeg/Photo/ours", BM_SaveJpeg);
    add("SaveJpeg/Photo/before",
        [](benchmark::State& s) { BM_QtWriter(s, Picture::Photo, "jpg"); });
#if QUILLET_BENCH_TURBOJPEG
    add("SaveJpeg/Photo/libjpeg-turbo", BM_TurboEncode);
#endif

    if (!g_tune)
        return;
    auto* colour = benchmark::RegisterBenchmark(
        "Tune/Photo", [](benchmark::State& s) { BM_Tune(s, Picture::Photo, PngForm::Rgb); });
    // Six levels with six filter choices give 36 runs for the photo. The line picture below varies
    // the level alone, with filters fixed at 0, which gives five.
    for (int level : {1, 2, 3, 4, 5, 6})
        for (int filters : {0, int(kPngFilterSub), int(kPngFilterUp), int(kPngFilterAverage),
                            int(kPngFilterPaeth), int(kPngFilterAll)})
            colour->Args({level, filters});
    auto* mono = benchmark::RegisterBenchmark(
        "Tune/Lines", [](benchmark::State& s) { BM_Tune(s, Picture::Lines, PngForm::Mono); });
    for (int level : {1, 2, 4, 6, 9})
        mono->Args({level, 0});
    for (auto* b : {colour, mono})
        b->ArgNames({"level", "filters"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

void PrintSummary()
{
    struct Row
    {
        const char* stage;
        const char* ours;
        const char* floor;
        const char* floorName;
        const char* before;
    };
    // The names must match those in Register letter for letter. A mismatch is not reported: a
    // floor or earlier result that is not found prints as a dash, and a missing result of ours
    // drops the row. The same happens to the libjpeg-turbo figures in a build without that
    // library.
    const Row rows[] = {
        {"JPEG decode", "Decode/Jpeg/ours", "Decode/Jpeg/libjpeg-turbo", "libjpeg-turbo", ""},
        {"BMP decode", "Decode/Bmp/ours", "Decode/Bmp/read", "file read", ""},
        {"PNG decode", "Decode/Png/ours", "Decode/Png/libspng", "libspng", ""},
        {"outline + smoothing", "Run/OutlineGauss", "", "", ""},
        {"PNG encode, line picture", "EncodePng/Lines/ours", "EncodePng/Lines/libspng", "libspng",
         "EncodePng/Lines/before"},
        {"PNG save, line picture", "SavePng/Lines/ours", "", "", ""},
        {"PNG encode, colour photo", "EncodePng/Photo/ours", "EncodePng/Photo/libspng", "libspng",
         "EncodePng/Photo/before"},
        {"PNG save, colour photo", "SavePng/Photo/ours", "", "", ""},
        {"PNG encode, 8-bit grey", "EncodePng/Grey/ours", "EncodePng/Grey/libspng", "libspng", ""},
        {"PNG encode, RGBA", "EncodePng/Alpha/ours", "EncodePng/Alpha/libspng", "libspng", ""},
        {"PNG encode, palette", "EncodePng/Palette/ours", "EncodePng/Palette/libspng", "libspng",
         ""},
        {"JPEG save (q 90)", "SaveJpeg/Photo/ours", "SaveJpeg/Photo/libjpeg-turbo", "libjpeg-turbo",
         "SaveJpeg/Photo/before"},
    };
    auto find = [](const char* name) {
        const auto it = Results().find(name);
        return it == Results().end() ? Measure{} : it->second;
    };
    const Image& photo = Shared().photo;
    std::printf("\nSummary, %dx%d: median wall ms, cpu = CPU ms of all threads; MB = size of "
                "the result;\nratio = ours / floor; speed-up = before / ours (wall)\n",
                photo.GetWidth(), photo.GetHeight());
    std::printf("%-26s %8s %8s %7s %8s %8s %7s %-14s %6s %8s %8s %7s %8s\n", "stage", "ours", "cpu",
                "MB", "floor", "cpu", "MB", "(floor)", "ratio", "before", "cpu", "MB", "speed-up");
    for (const Row& row : rows) {
        const Measure ours = find(row.ours), floor = find(row.floor), before = find(row.before);
        // A benchmark excluded by a filter has no entry, so `find` gives the default of -1 and the
        // row is skipped.
        if (ours.milliseconds < 0)
            continue;
        auto number = [](double v, const char* format) {
            // The returned text lives in static buffers used in turn, because one printf needs
            // several of them at the same time. The call below uses nine of the 16; a row needing
            // more than 16 would overwrite its own earlier columns.
            static char text[16][32];
            static int slot = 0;
            slot = (slot + 1) % 16;
            if (v < 0)
                std::snprintf(text[slot], sizeof text[slot], "-");
            else
                std::snprintf(text[slot], sizeof text[slot], format, v);
            return text[slot];
        };
        // With ours at 120 ms, a floor of 100 ms gives a ratio of 1.20 and an earlier time of 300
        // ms a speed-up of 2.50x. The tests for a positive time avoid dividing by a missing value
        // and pass -1 on to print a dash.
        std::printf(
            "%-26s %8.1f %8.1f %7s %8s %8s %7s %-14s %6s %8s %8s %7s %8s\n", row.stage,
            ours.milliseconds, ours.cpuMilliseconds, number(ours.megabytes, "%.3f"),
            number(floor.milliseconds, "%.1f"), number(floor.cpuMilliseconds, "%.1f"),
            number(floor.megabytes, "%.2f"), row.floorName,
            number(floor.milliseconds > 0 ? ours.milliseconds / floor.milliseconds : -1, "%.2f"),
            number(before.milliseconds, "%.1f"), number(before.cpuMilliseconds, "%.1f"),
            number(before.megabytes, "%.3f"),
            number(before.milliseconds > 0 ? before.milliseconds / ours.milliseconds : -1,
                   "%.2fx"));
    }
    // On a busy machine the least time is the one least disturbed by the others.
    std::printf("\nLeast wall ms of the iterations, where there is a before:\n");
    for (const Row& row : rows) {
        const Measure ours = find(row.ours), before = find(row.before);
        // Both times must have been measured; the default of -1 fails this test, so rows without
        // an earlier writer are left out.
        if (ours.fastest > 0 && before.fastest > 0)
            std::printf("%-26s ours %8.1f before %8.1f speed-up %.2fx\n", row.stage, ours.fastest,
                        before.fastest, before.fastest / ours.fastest);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        // The prefix is 10 characters long, so the path starts at argv[i] + 10. Our own options
        // are kept out of `rest` because the library would report them as unrecognized. The
        // program name stays its first entry, where Initialize expects it.
        if (std::strncmp(argv[i], "--picture=", 10) == 0)
            g_picture = argv[i] + 10;
        else if (std::strcmp(argv[i], "--tune") == 0)
            g_tune = true;
        else
            rest.push_back(argv[i]);
    }
    // Has to come before Register, which copies the path. An empty --picture= also ends up here
    // and gets the generated photo.
    if (g_picture.empty())
        g_picture = WriteBenchPhoto(TempPath("photo.jpg"));
    int restCount = int(rest.size());

    Register();
    // Initialize removes the options it knows and lowers restCount, so whatever is left afterwards
    // is unknown and ends the program with 1.
    benchmark::Initialize(&restCount, rest.data());
    if (benchmark::ReportUnrecognizedArguments(restCount, rest.data()))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Leaving here also avoids Shared(), which would otherwise decode the photo and write both
    // test files just to have them removed.
    if (Results().empty())
        return 0; // nothing run: the photo alone was wanted
    PrintSummary();
    // The BMP and the PNG made by Shared() are deleted, while a generated photo stays in the
    // temporary folder.
    fs::remove(Shared().bmp);
    fs::remove(Shared().png);
    return 0;
}
