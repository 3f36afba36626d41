// The entry points of the formats built as modules, each forwarding to its module's table (see
// FormatModules.h); a module that cannot be loaded fails the call with the reason.
#include "FormatModules.h"

#include "Image.h"
#include "RowStreams.h"

#include <mutex>
#include <stdexcept>

namespace {

using FormatModules::kWebp;
constexpr const char kTiff[] = "libquillet-tiff.so";
constexpr const char kAvif[] = "libquillet-avif.so";
constexpr const char kHeif[] = "libquillet-heif.so";
constexpr const char kSvg[] = "libquillet-svg.so";
constexpr const char kPdf[] = "libquillet-pdf.so";
// Also the key by which SetQtReaderAllocationLimit asks whether the readers are loaded, so both
// places must use this constant.
constexpr const char kQt[] = "libquillet-qt.so";

} // namespace

// A null table stops the && before the call, and `reason` is then the loader's; otherwise the
// module's function receives it. ReadTiff, DecodeAvif, DecodeHeif, WriteSvg and WritePdf work the
// same way.
bool DecodeWebp(const std::uint8_t* data, std::size_t size,
                const FormatGuards::DeclaredSize& admitted, Image& image, std::string& reason)
{
    const auto* module = FormatModules::Load<FormatModules::Webp>(kWebp, "WebP", reason);
    return module && module->decode(data, size, admitted, image, reason);
}

bool ReadTiff(LoadSource& file, const FormatGuards::DeclaredSize& admitted, Image& image,
              std::string& reason)
{
    const auto* module = FormatModules::Load<FormatModules::Tiff>(kTiff, "TIFF", reason);
    return module && module->read(file, admitted, image, reason);
}

// Null stands for either failure, a module that did not load or one that opened no rows.
std::unique_ptr<RowReader>
OpenTiffRows(LoadSource& file, const FormatGuards::DeclaredSize& admitted, std::string& reason)
{
    const auto* module = FormatModules::Load<FormatModules::Tiff>(kTiff, "TIFF", reason);
    return module ? module->openRows(file, admitted, reason) : nullptr;
}

bool DecodeAvif(const std::uint8_t* data, std::size_t size,
                const FormatGuards::DeclaredSize& admitted, Image& image, std::string& reason)
{
    const auto* module = FormatModules::Load<FormatModules::Avif>(kAvif, "AVIF", reason);
    return module && module->decode(data, size, admitted, image, reason);
}

bool DecodeHeif(const std::uint8_t* data, std::size_t size,
                const FormatGuards::DeclaredSize& admitted, Image& image, std::string& reason)
{
    const auto* module = FormatModules::Load<FormatModules::Heif>(kHeif, "HEIF", reason);
    return module && module->decode(data, size, admitted, image, reason);
}

namespace SvgTracer {

// Without a `reason` parameter there is no way to return the loader's message, and an empty vector
// would look like a result, so a missing module throws. WriteSvg returns false for the same
// failure.
std::vector<bool> BlackPixels(const Image& image)
{
    std::string reason;
    const auto* module = FormatModules::Load<FormatModules::Svg>(kSvg, "SVG", reason);
    if (!module)
        throw std::runtime_error(reason);
    return module->blackPixels(image);
}

bool WriteSvg(const Image& image, QIODevice& device, std::string& reason, WorkProgress* progress)
{
    const auto* module = FormatModules::Load<FormatModules::Svg>(kSvg, "SVG", reason);
    return module && module->write(image, device, reason, progress);
}

} // namespace SvgTracer

// The module's book, or the reason there is none.
class PdfBook::Surface
{
public:
    // A constructor cannot return the failure, so the loader's message is kept in m_reason and
    // handed out by add and finish.
    Surface(QIODevice& device, const PdfPage& page)
        : m_module(FormatModules::Load<FormatModules::Pdf>(kPdf, "PDF", m_reason))
    {
        if (m_module)
            m_book = m_module->open(device, page);
    }
    // The book is an opaque pointer made by the module, so the module has to close it; this
    // happens whether or not finish was called.
    ~Surface()
    {
        if (m_book)
            m_module->close(m_book);
    }
    // A copy would close the same book twice.
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    bool add(const Image& image, std::string& reason)
    {
        if (!m_book)
            reason = m_reason;
        return m_book && m_module->addPage(m_book, image, reason);
    }
    // With no book the count is 0, which alone does not tell a failed load from a book still
    // empty.
    int pages() const { return m_book ? m_module->pages(m_book) : 0; }
    bool finish(std::string& reason)
    {
        if (!m_book)
            reason = m_reason;
        return m_book && m_module->finish(m_book, reason);
    }

private:
    // Must stay declared before m_module: members are initialised in this order, and m_module's
    // initialiser already writes into this string.
    std::string m_reason;
    const FormatModules::Pdf* m_module;
    void* m_book = nullptr;
};

// Succeeds even when the module does not load; the caller learns of it from the first addPage or
// finish.
PdfBook::PdfBook(QIODevice& device, const PdfPage& page)
    : m_surface(std::make_unique<Surface>(device, page))
{
}

// Defined here, where Surface is complete, because the unique_ptr needs the whole type to delete
// it.
PdfBook::~PdfBook() = default;

bool PdfBook::addPage(const Image& image, std::string& reason)
{
    return m_surface->add(image, reason);
}

int PdfBook::pages() const
{
    return m_surface->pages();
}

bool PdfBook::finish(std::string& reason)
{
    return m_surface->finish(reason);
}

bool WritePdf(const Image& image, QIODevice& device, std::string& reason)
{
    const auto* module = FormatModules::Load<FormatModules::Pdf>(kPdf, "PDF", reason);
    return module && module->write(image, device, reason);
}

namespace {

// Guards g_qtLimit and is held while the limit is passed to the module, so that an older value
// cannot arrive after a newer one.
std::mutex g_qtLimitLock;
int g_qtLimit = 0; // megabytes; none set yet

// The readers' module, given the allocation limit when it is first loaded.
const FormatModules::QtReaders* QtReaders(std::string& reason)
{
    const auto* module =
        FormatModules::Load<FormatModules::QtReaders>(kQt, "Qt image reader", reason);
    // Used up only after a successful load, so a failed first attempt still lets a later one pass
    // the limit on. A limit set between the load and call_once is not lost either: it is stored
    // under the lock, and the lambda reads it there.
    static std::once_flag limited;
    if (module)
        std::call_once(limited, [&] {
            const std::lock_guard guard(g_qtLimitLock);
            // At 0 no limit was set, and the module keeps the one it has.
            if (g_qtLimit > 0)
                module->setAllocationLimit(g_qtLimit);
        });
    return module;
}

} // namespace

void SetQtReaderAllocationLimit(int megabytes)
{
    const std::lock_guard guard(g_qtLimitLock);
    // Stored before asking about the module: if the load finishes just after the question,
    // QtReaders still finds the new value.
    g_qtLimit = megabytes;
    // Loaded already: Qt's limit changes now. Otherwise nothing is loaded for it.
    if (const void* module = FormatModules::Loaded(kQt))
        static_cast<const FormatModules::QtReaders*>(module)->setAllocationLimit(megabytes);
}

std::optional<FormatGuards::DeclaredSize> QtReaderSize(const std::uint8_t* data, std::size_t size)
{
    std::string reason;
    // Without the readers the size is not known; the read then gives the reason.
    const auto* module = QtReaders(reason);
    // A filled optional of 0 x 0, not an empty one. The local reason is dropped; DecodeWithQt goes
    // through QtReaders again and fills the caller's.
    return module ? module->size(data, size) : FormatGuards::DeclaredSize{0, 0};
}

bool DecodeWithQt(const std::uint8_t* data, std::size_t size,
                  const FormatGuards::DeclaredSize& admitted, Image& image, std::string& reason,
                  const char* format)
{
    const auto* module = QtReaders(reason);
    return module && module->decode(data, size, admitted, image, reason, format);
}

bool DecodeWithQt(const std::uint8_t* data, std::size_t size,
                  const FormatGuards::DeclaredSize& admitted, Image& image, std::string& reason)
{
    // The null is passed on as it is and means that the caller names no format.
    return DecodeWithQt(data, size, admitted, image, reason, nullptr);
}
