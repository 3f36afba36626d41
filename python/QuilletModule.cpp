// quillet._quillet: the operations and codecs of the program for the Python package. Paths come
// in and reasons go out as bytes, so that names in any encoding survive; quillet/__init__.py
// turns them into str and exceptions. The work runs with the interpreter lock released.
#include "ArrayImage.h"
#include "BatchOptions.h"
#include "BatchRunner.h"
#include "FormatGuards.h"
#include "Image.h"
#include "ImageLimits.h"
#include "OneLine.h"
#include "PixelPath.h"
#include "SaveFormats.h"

#include <QImageReader>
#include <QImageWriter>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <climits>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <vector>

#ifndef QUILLET_VERSION
#error "QUILLET_VERSION must be defined by the build"
#endif

namespace py = pybind11;
using namespace py::literals;
namespace fs = std::filesystem;

namespace {

ChannelOrder OrderNamed(const std::string& name)
{
    ChannelOrder order;
    if (!ParseChannelOrder(name, order))
        throw py::value_error("order must be \"RGB\", \"BGR\", \"RGBA\" or \"BGRA\", not \"" +
                              name + "\"");
    return order;
}

// The caller's array as pixels: uint8, height x width x channels, any strides.
ArrayView ViewOf(const py::array& pixels, const ChannelOrder& order)
{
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

std::vector<Operation> OperationsNamed(const std::vector<std::string>& names)
{
    std::vector<Operation> operations;
    for (const std::string& name : names) {
        if (name == "outline")
            operations.push_back(Operation::Outline);
        else if (name == "open")
            operations.push_back(Operation::Opening);
        else if (name == "close")
            operations.push_back(Operation::Closing);
        else
            throw py::value_error("unknown operation \"" + name + "\" (outline, open or close)");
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

// The operations in order on a copy of the pixels, as the program runs them on its picture.
py::array Run(const py::array& pixels, const std::string& orderName,
              const std::vector<std::string>& operationNames, int threshold, bool gauss)
{
    const ChannelOrder order = OrderNamed(orderName);
    const ArrayView in = ViewOf(pixels, order);
    const std::vector<Operation> operations = OperationsNamed(operationNames);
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
                for (Operation operation : operations)
                    RunOperation(image.view(), operation, settings);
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

// (pixels, None) or (None, reason).
py::tuple Load(const py::bytes& path, const py::object& orderName)
{
    const fs::path file(std::string{path});
    Image image;
    std::string reason;
    long loaded;
    {
        py::gil_scoped_release release;
        loaded = image.Load(file, &reason);
    }
    if (loaded < 0)
        return py::make_tuple(py::none(), py::bytes(reason));

    ChannelOrder order;
    if (orderName.is_none())
        ParseChannelOrder(image.HasAlphaChannel() ? "RGBA" : "RGB", order);
    else
        order = OrderNamed(orderName.cast<std::string>());
    ArrayView out;
    py::array_t<std::uint8_t> pixels =
        NewPixels(image.GetHeight(), image.GetWidth(), order.channels, out);
    {
        py::gil_scoped_release release;
        ArrayFromImage(image, order, out);
    }
    return py::make_tuple(std::move(pixels), py::none());
}

// None, or the reason it was not saved.
py::object Save(const py::bytes& path, const py::array& pixels, const std::string& orderName)
{
    const fs::path file(std::string{path});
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
    return saved < 0 ? py::object(py::bytes(reason)) : py::object(py::none());
}

// One file as quillet-batch INPUT OUTPUT does it: None, or (file at fault, reason).
py::object Convert(const py::bytes& input, const py::bytes& output,
                   const std::vector<std::string>& operationNames, int threshold, bool gauss)
{
    // Planned as the batch command plans it, so that an output that is its input is refused.
    BatchOptions plan;
    plan.inputs = {fs::path(std::string{input})};
    plan.output = fs::path(std::string{output});
    const BatchJob job = PlanJobs(plan).front();
    const std::vector<Operation> operations = OperationsNamed(operationNames);
    const OutlineSettings settings = SettingsOf(threshold, gauss);
    std::optional<JobFailure> failure;
    {
        py::gil_scoped_release release;
        failure = RunJob(job, operations, settings);
    }
    if (!failure)
        return py::none();
    return py::make_tuple(py::bytes(failure->file.native()), py::bytes(failure->reason));
}

// The results quillet-batch --out-dir would write: (input, output, refusal) per input.
py::list Plan(const std::vector<py::bytes>& inputs, const py::bytes& outDir,
              const std::string& format)
{
    BatchOptions options;
    for (const py::bytes& input : inputs)
        options.inputs.emplace_back(std::string{input});
    options.outDir = fs::path(std::string{outDir});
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
    // The image plugins are found and loaded once here, not raced for by threads decoding at once.
    // No application object is needed for that, nor a display.
    InitImageLimits();
    QImageReader::supportedImageFormats();
    QImageWriter::supportedImageFormats();

    m.attr("version") = QUILLET_VERSION;
    m.def("run", &Run, "pixels"_a, "order"_a, "operations"_a, "threshold"_a, "gauss"_a);
    m.def("load", &Load, "path"_a, "order"_a);
    m.def("save", &Save, "path"_a, "pixels"_a, "order"_a);
    m.def("convert", &Convert, "input"_a, "output"_a, "operations"_a, "threshold"_a, "gauss"_a);
    m.def("plan", &Plan, "inputs"_a, "out_dir"_a, "format"_a);
    m.def(
        "out_dir_refusal",
        [](const py::bytes& outDir) -> py::object {
            if (const auto refusal = OutDirRefusal(fs::path(std::string{outDir})))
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
