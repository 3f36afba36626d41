// Qt's own image readers as a module (see FormatModules.h).
#include "FormatModules.h"

#include <QImageReader>

namespace {

bool Decode(const std::uint8_t* data, std::size_t size, const FormatGuards::DeclaredSize& admitted,
            Image& image, std::string& reason, const char* format)
{
    return DecodeWithQt(data, size, admitted, image, reason, format);
}

// The limit is QImageReader's static setting: it holds for every reader in the process, not just
// for those started through Decode.
void SetAllocationLimit(int megabytes)
{
    QImageReader::setAllocationLimit(megabytes);
}

} // namespace

extern "C" __attribute__((visibility("default"))) const void* QUILLET_MODULE_ENTRY()
{
    // Static, because the caller keeps using the table after this function has returned.
    static const FormatModules::QtReaders table{FormatModules::kInterface, QtReaderSize, Decode,
                                                SetAllocationLimit};
    return &table;
}
