// The Open and Save As file dialogs, behind an interface so that the document can be driven
// without a window.
#pragma once

#include <QString>

class FileDialogs
{
public:
    virtual ~FileDialogs() = default;
    // The full path of an existing file the user chose, or empty when cancelled. `filter` is in
    // Qt's form ("label (pattern);;...").
    virtual QString openFileName(const QString& filter) = 0;
    // The full path to save to, or empty when cancelled. Asks before an existing file is replaced.
    virtual QString saveFileName(const QString& filter, const QString& defaultSuffix,
                                 const QString& initialName) = 0;
};
