// Scripted stand-ins for the file dialogs and message boxes.
#pragma once

#include "FileDialogs.h"
#include "MessageBoxes.h"

#include <QStringList>

// Answers from nextOpen and nextSave at once, without a window. The last arguments are kept, so a
// test can check what the caller asked for.
class FakeFileDialogs : public FileDialogs
{
public:
    QString nextOpen;
    QString nextSave;
    int openCalls = 0;
    int saveCalls = 0;
    QString lastFilter;
    QString lastSuffix;
    QString lastInitialName;

    // The answer stays set after a call, so a second call gets the same name unless the test
    // changes it.
    QString openFileName(const QString& filter) override
    {
        ++openCalls;
        lastFilter = filter;
        return nextOpen;
    }
    QString saveFileName(const QString& filter, const QString& suffix,
                         const QString& initialName) override
    {
        ++saveCalls;
        lastFilter = filter;
        lastSuffix = suffix;
        lastInitialName = initialName;
        return nextSave;
    }
};

// Keeps the texts in the order shown and ignores icon and caption.
class FakeMessageBoxes : public MessageBoxes
{
public:
    QStringList shown;
    QStringList details; // one per shown text; empty where none was given
    void show(const QString& text, Icon, const QString&) override
    {
        shown << text;
        // The empty entry keeps both lists the same length, so details[i] belongs to shown[i].
        details << QString();
    }
    void showWithDetail(const QString& text, const QString& detail, Icon, const QString&) override
    {
        shown << text;
        details << detail;
    }
};
