// quillet._quillet: the operations and codecs of the program for the Python package. Paths come
// in and reasons go out as bytes, so that names in any encoding survive; quillet/__init__.py
// turns them into str and exceptions. The work runs with the interpreter lock released.
#include "ArrayImage.h"
#include "BatchOptions.h"
#include "BatchRunner.h"
#include "FormatGuards.h"
#include "Image.h"
#include "ImageLimits.h"
#include "LibraryMessages.h"
#include "OneLine.h"
#include "PixelPath.h"
#include "Reasons.h"
#include "SaveFormats.h"
#include "TemporaryFiles.h"

#include <QLoggingCategory>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

#ifndef QUILLET_VERSION
#error "QUILLET_VERSION must be defined by the build"
#endif

namespace py = pybind11;
using namespace py::literals;
namespace fs = std::filesystem;

namespace {

// A wrong type is named by its type alone: the value may be a whole picture's worth of text.
std::string TypeName(const py::handle& value)
{
    return py::str(py::type::handle_of(value).attr("__name__"));
}

ChannelOrder OrderNamed(const py::object& value)
{
    constexpr const char* kOrders = "order must be \"RGB\", \"BGR\", \"RGBA\" or \"BGRA\", not ";
    if (!py::isinstance<py::str>(value))
        throw py::type_error(kOrders + TypeName(value));
    const std::string name = value.cast<std::string>();
    ChannelOrder order;
    if (!ParseChannelOrder(name, order))
        throw py::value_error(kOrders + ("\"" + name + "\""));
    return order;
}

// A path's bytes for the system, refused as Python's open() refuses them: the system would end
// the name at the first NUL and write to another file than the one named.
fs::path PathOf(const py::bytes& path)
{
    std::string bytes{path};
    if (bytes.find('\0') != std::string::npos)
        throw py::value_error("embedded null byte");
    return fs::path(std::move(bytes));
}

// The system's error number behind a failure, where there is one: a reason that ends in the
// system's own words ("cannot write file (No space left on device)"), or an input that the
// system cannot reach at all ("file not found").
py::object SystemErrorOf(const std::string& reason, const fs::path* input)
{
    for (int error = 1; error < 134; ++error)
        if (reason.ends_with(" (" + Reasons::SystemText(error) + ")"))
            return py::int_(error);
    struct stat status;
    if (input && ::stat(input->c_str(), &status) != 0)
        return py::int_(errno);
    return py::none();
}

// The caller's array as pixels: uint8, height x width x channels, any strides.
ArrayView ViewOf(const py::object& value, const ChannelOrder& order)
{
    if (!py::isinstance<py::array>(value))
        throw py::type_error("pixels must be a NumPy array, not " + TypeName(value));
    const auto pixels = py::reinterpret_borrow<py::array>(value);
    if (!pixels.dtype().equal(py::dtype::of<std::uint8_t>()))
        throw py::type_error("pixels must be an array of uint8, not " +
                             std::string(py::str(pixels.dtype())));
    if (pixels.ndim() != 3 || pixels.shape(2) != order.channels)
        throw py::value_error("pixels must be height x width x " + std::to_string(order.channels) +
                              " for this channel order, not " +
                              std::string(py::str(py::tuple(py::cast(std::vector<py::ssize_t>(
                                  pixels.shape(), pixels.shape() + pixels.ndim()))))));
    if (pixels.shape(0) > INT_MAX || pixels.shape(1) > INT_MAX)
        throw py::value_error(FormatGuards::TooLargeReason(pixels.shape(1), pixels.shape(0)));
    ArrayView view;
    // Only read through when it comes from the caller.
    view.data = static_cast<std::uint8_t*>(const_cast<void*>(pixels.data()));
    view.height = pixels.shape(0);
    view.width = pixels.shape(1);
    view.rowStride = pixels.strides(0);
    view.pixelStride = pixels.strides(1);
    view.channelStride = pixels.strides(2);
    return view;
}

py::array_t<std::uint8_t> NewPixels(py::ssize_t height, py::ssize_t width, int channels,
                                    ArrayView& view)
{
    py::array_t<std::uint8_t> pixels({height, width, py::ssize_t(channels)});
    view.data = pixels.mutable_data();
    view.height = height;
    view.width = width;
    view.pixelStride = channels;
    view.rowStride = width * channels;
    view.channelStride = 1;
    return pixels;
}

[[noreturn]] void ThrowNoMemory()
{
    PyErr_SetString(PyExc_MemoryError, "not enough memory");
    throw py::error_already_set();
}

// (name, amount) pairs as quillet/__init__.py makes them: the amount is the line control's N and
// 0 for the other operations.
using NamedSteps = std::vector<std::pair<std::string, int>>;

std::vector<BatchStep> OperationsNamed(const NamedSteps& names)
{
    static const std::pair<const char*, LineControl> kControls[] = {
        {"thicken", LineControl::Thicken},
        {"thin", LineControl::Thin},
        {"despeckle", LineControl::Despeckle},
        {"fill-holes", LineControl::FillHoles}};
    std::vector<BatchStep> operations;
    for (const auto& [name, amount] : names) {
        if (name == "outline") {
            operations.push_back(Operation::Outline);
            continue;
        }
        if (name == "open") {
            operations.push_back(Operation::Opening);
            continue;
        }
        if (name == "close") {
            operations.push_back(Operation::Closing);
            continue;
        }
        bool known = false;
        for (const auto& [controlName, control] : kControls) {
            if (name != controlName)
                continue;
            int checked = 0;
            if (const auto refusal = AmountRefusal(control, name, std::to_string(amount), checked))
                throw py::value_error(*refusal);
            operations.push_back(BatchStep(control, checked));
            known = true;
        }
        if (!known)
            throw py::value_error("unknown operation \"" + name +
                                  "\" (outline, open, close, thicken, thin, despeckle or "
                                  "fill-holes)");
    }
    return operations;
}

OutlineSettings SettingsOf(int threshold, bool gauss)
{
    if (threshold < 0 || threshold > 100)
        throw py::value_error("threshold " + std::to_string(threshold) +
                              " is not a whole number from 0 to 100");
    return {threshold, gauss};
}

// The page of PDF results from the keyword arguments, as the batch command checks its options.
PdfPage PageOf(const std::string& size, int dpi, const std::string& margin)
{
    PdfPage page;
    page.dpi = dpi;
    if (auto refusal = ParsePageSize(size, page))
        throw py::value_error(*refusal);
    if (auto refusal = ParseMargin(margin, page))
        throw py::value_error(*refusal);
    if (auto refusal = PdfPageRefusal(page))
        throw py::value_error(*refusal);
    return page;
}

// The operations in order on a copy of the pixels, as the program runs them on its picture.
py::array Run(const py::object& pixels, const py::object& orderName,
              const NamedSteps& operationNames, int threshold, bool gauss)
{
    const ChannelOrder order = OrderNamed(orderName);
    const ArrayView in = ViewOf(pixels, order);
    const std::vector<BatchStep> operations = OperationsNamed(operationNames);
    const OutlineSettings settings = SettingsOf(threshold, gauss);
    ArrayView out;
    py::array_t<std::uint8_t> result = NewPixels(in.height, in.width, order.channels, out);
    if (in.height == 0 || in.width == 0)
        return result;

    bool enoughMemory = true;
    {
        py::gil_scoped_release release;
        try {
            Image image;
            if (ImageFromArray(in, order, image)) {
                for (const BatchStep& step : operations)
                    RunStep(image.view(), step, settings);
                ArrayFromImage(image, order, out);
            } else {
                enoughMemory = false;
            }
        } catch (const std::bad_alloc&) {
            enoughMemory = false;
        }
    }
    if (!enoughMemory)
        ThrowNoMemory();
    return result;
}

// (pixels, None, None) or (None, reason, system error number or None).
py::tuple Load(const py::bytes& path, const py::object& orderName)
{
    const fs::path file = PathOf(path);
    // A mistake in the call is told before the file is read.
    const std::optional<ChannelOrder> asked =
        orderName.is_none() ? std::nullopt : std::optional(OrderNamed(orderName));
    // The limits as the environment now sets them: a script may change them between loads.
    FormatGuards::ReadLoadLimits();
    Image image;
    std::string reason;
    long loaded;
    {
        py::gil_scoped_release release;
        loaded = image.Load(file, &reason);
    }
    if (loaded < 0)
        return py::make_tuple(py::none(), py::bytes(reason), SystemErrorOf(reason, &file));

    ChannelOrder order;
    if (asked)
        order = *asked;
    else
        ParseChannelOrder(image.HasAlphaChannel() ? "RGBA" : "RGB", order);
    ArrayView out;
    py::array_t<std::uint8_t> pixels =
        NewPixels(image.GetHeight(), image.GetWidth(), order.channels, out);
    {
        py::gil_scoped_release release;
        ArrayFromImage(image, order, out);
    }
    return py::make_tuple(std::move(pixels), py::none(), py::none());
}

// None, or (the reason it was not saved, system error number or None).
py::object Save(const py::bytes& path, const py::object& pixels, const py::object& orderName)
{
    const fs::path file = PathOf(path);
    const ChannelOrder order = OrderNamed(orderName);
    const ArrayView in = ViewOf(pixels, order);
    std::string reason;
    long saved = Image::kFail;
    bool enoughMemory = true;
    {
        py::gil_scoped_release release;
        Image image; // an empty array stays an empty picture, which Save refuses
        if (in.height > 0 && in.width > 0 && !ImageFromArray(in, order, image))
            enoughMemory = false;
        else
            saved = image.Save(file, &reason);
    }
    if (!enoughMemory)
        ThrowNoMemory();
    if (saved >= 0)
        return py::none();
    return py::make_tuple(py::bytes(reason), SystemErrorOf(reason, nullptr));
}

// One file as quillet-batch INPUT OUTPUT does it: None, or (file at fault, reason, system error
// number or None).
py::object Convert(const py::bytes& input, const py::bytes& output,
                   const NamedSteps& operationNames, int threshold, bool gauss, bool transparent,
                   const std::string& page, int dpi, const std::string& margin)
{
    // Planned as the batch command plans it, so that an output that is its input is refused.
    BatchOptions plan;
    plan.inputs = {PathOf(input)};
    plan.output = PathOf(output);
    plan.transparent = transparent;
    plan.page = PageOf(page, dpi, margin);
    const BatchJob job = PlanJobs(plan).front();
    const std::vector<BatchStep> operations = OperationsNamed(operationNames);
    const OutlineSettings settings = SettingsOf(threshold, gauss);
    std::optional<JobFailure> failure;
    {
        py::gil_scoped_release release;
        failure = RunJob(job, operations, settings);
    }
    if (!failure)
        return py::none();
    const bool atInput = failure->file == job.input && job.input != kStandardStream;
    return py::make_tuple(py::bytes(failure->file.native()), py::bytes(failure->reason),
                          SystemErrorOf(failure->reason, atInput ? &job.input : nullptr));
}

// Several files in turn, each as Convert does it, on one worker that starts each next input
// while the one before is finishing (as quillet-batch --jobs 1 runs them): for each pair, None
// or (file at fault, reason, system error number or None).
py::list ConvertAll(const std::vector<std::pair<py::bytes, py::bytes>>& pairs,
                    const NamedSteps& operationNames, int threshold, bool gauss, bool transparent,
                    const std::string& page, int dpi, const std::string& margin)
{
    std::vector<BatchJob> jobs;
    for (const auto& [input, output] : pairs) {
        BatchOptions plan;
        plan.inputs = {PathOf(input)};
        plan.output = PathOf(output);
        plan.transparent = transparent;
        plan.page = PageOf(page, dpi, margin);
        jobs.push_back(PlanJobs(plan).front());
    }
    const std::vector<BatchStep> operations = OperationsNamed(operationNames);
    const OutlineSettings settings = SettingsOf(threshold, gauss);
    std::vector<std::optional<JobFailure>> failures(jobs.size());
    {
        py::gil_scoped_release release;
        RunJobs(jobs, operations, settings, 1,
                [&](const BatchJob& job, std::size_t, const std::optional<JobFailure>& failure) {
                    failures[std::size_t(&job - jobs.data())] = failure;
                });
    }
    py::list list;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const std::optional<JobFailure>& failure = failures[i];
        if (!failure) {
            list.append(py::none());
            continue;
        }
        const bool atInput = failure->file == jobs[i].input && jobs[i].input != kStandardStream;
        list.append(
            py::make_tuple(py::bytes(failure->file.native()), py::bytes(failure->reason),
                           SystemErrorOf(failure->reason, atInput ? &jobs[i].input : nullptr)));
    }
    return list;
}

// The inputs as the pages of one PDF, as quillet-batch INPUT... -o BOOK.pdf makes it: the
// failures as (file at fault, reason, system error number or None), in the order of the inputs.
py::list Book(const std::vector<py::bytes>& inputs, const py::bytes& output,
              const NamedSteps& operationNames, int threshold, bool gauss, bool transparent,
              const std::string& page, int dpi, const std::string& margin)
{
    BatchOptions plan;
    for (const py::bytes& input : inputs)
        plan.inputs.push_back(PathOf(input));
    plan.output = PathOf(output);
    plan.transparent = transparent;
    plan.page = PageOf(page, dpi, margin);
    if (SaveFormats::ExtensionOf(plan.output) != "pdf")
        throw py::value_error("a book is written as a .pdf file");
    const std::vector<BatchJob> jobs = PlanJobs(plan);
    const std::vector<BatchStep> operations = OperationsNamed(operationNames);
    const OutlineSettings settings = SettingsOf(threshold, gauss);
    std::vector<JobFailure> failures;
    {
        py::gil_scoped_release release;
        RunBook(jobs, operations, settings,
                [&](const BatchJob&, std::size_t, const std::optional<JobFailure>& failure) {
                    if (failure)
                        failures.push_back(*failure);
                });
    }
    py::list list;
    for (const JobFailure& failure : failures) {
        const bool atInput = failure.file != plan.output;
        list.append(
            py::make_tuple(py::bytes(failure.file.native()), py::bytes(failure.reason),
                           SystemErrorOf(failure.reason, atInput ? &failure.file : nullptr)));
    }
    return list;
}

// The results quillet-batch --out-dir would write: (input, output, refusal) per input.
py::list Plan(const std::vector<py::bytes>& inputs, const py::bytes& outDir,
              const std::string& format)
{
    BatchOptions options;
    for (const py::bytes& input : inputs)
        options.inputs.push_back(PathOf(input));
    options.outDir = PathOf(outDir);
    options.format = format;
    py::list jobs;
    for (const BatchJob& job : PlanJobs(options))
        jobs.append(py::make_tuple(py::bytes(job.input.native()), py::bytes(job.output.native()),
                                   py::bytes(job.refusal)));
    return jobs;
}

} // namespace

PYBIND11_MODULE(_quillet, m)
{
    m.doc() = "The pixel operations and codecs of Quillet; use the quillet package.";
    LibraryMessages::Capture();
    InitImageLimits();
    // The decoders' own words are kept for Python's log (at DEBUG), never printed.
    QLoggingCategory::setFilterRules(QStringLiteral("quillet.codecs.debug=true"));

    m.attr("version") = QUILLET_VERSION;
    m.def("run", &Run, "pixels"_a, "order"_a, "operations"_a, "threshold"_a, "gauss"_a);
    m.def("load", &Load, "path"_a, "order"_a);
    m.def("save", &Save, "path"_a, "pixels"_a, "order"_a);
    m.def("convert", &Convert, "input"_a, "output"_a, "operations"_a, "threshold"_a, "gauss"_a,
          "transparent"_a, "page"_a, "dpi"_a, "margin"_a);
    m.def("convert_all", &ConvertAll, "pairs"_a, "operations"_a, "threshold"_a, "gauss"_a,
          "transparent"_a, "page"_a, "dpi"_a, "margin"_a);
    m.def("book", &Book, "inputs"_a, "output"_a, "operations"_a, "threshold"_a, "gauss"_a,
          "transparent"_a, "page"_a, "dpi"_a, "margin"_a);
    m.def("plan", &Plan, "inputs"_a, "out_dir"_a, "format"_a);
    m.def("take_messages", [] {
        std::vector<std::string> messages = LibraryMessages::Take();
        py::list list;
        for (const std::string& message : messages)
            list.append(py::str(py::bytes(message).attr("decode")("utf-8", "replace")));
        return list;
    });
    m.def("remove_temporaries", &TemporaryFiles::RemoveAllNow);
    m.def(
        "out_dir_refusal",
        [](const py::bytes& outDir) -> py::object {
            if (const auto refusal = OutDirRefusal(PathOf(outDir)))
                return py::bytes(*refusal);
            return py::none();
        },
        "out_dir"_a);
    m.def(
        "one_line", [](const py::bytes& text) { return py::bytes(OneLine(std::string{text})); },
        "text"_a);
    m.def(
        "is_writable_extension",
        [](const std::string& extension) { return SaveFormats::IsSaveExtension(extension); },
        "extension"_a);
}
