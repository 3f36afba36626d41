/*
 * Logs a library's message under a debug category, escaped so that it stays one line.
 */
#include "LibraryText.h"

#include "OneLine.h"

#include <QLoggingCategory>

#include <string>

Q_LOGGING_CATEGORY(lcCodecs, "quillet.codecs", QtInfoMsg)

void NoteLibraryText(std::string_view library, std::string_view text)
{
    // `%.*s` takes a length, as a string_view need not end in a null.
    qCDebug(lcCodecs, "%.*s: %s", int(library.size()), library.data(), OneLine(text).c_str());
}
