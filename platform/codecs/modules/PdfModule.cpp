// The PDF writer (cairo) as a module (see FormatModules.h).
#include "FormatModules.h"

namespace {

// The caller owns the book behind the returned pointer and must give it back to Close, the
// counterpart of this `new`.
void* Open(QIODevice& device, const PdfPage& page)
{
    return new PdfBook(device, page);
}

bool AddPage(void* book, const Image& image, std::string& reason)
{
    return static_cast<PdfBook*>(book)->addPage(image, reason);
}

int Pages(const void* book)
{
    return static_cast<const PdfBook*>(book)->pages();
}

bool Finish(void* book, std::string& reason)
{
    return static_cast<PdfBook*>(book)->finish(reason);
}

void Close(void* book)
{
    // The cast is needed for the destructor to run: deleting through void* would not call it.
    delete static_cast<PdfBook*>(book);
}

} // namespace

extern "C" __attribute__((visibility("default"))) const void* QUILLET_MODULE_ENTRY()
{
    // Static, so the returned pointer stays valid after the call.
    static const FormatModules::Pdf table{
        FormatModules::kInterface, WritePdf, Open, AddPage, Pages, Finish, Close};
    return &table;
}
