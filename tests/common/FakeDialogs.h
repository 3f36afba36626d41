// Scripted stand-ins for the file dialogs and message boxes: they answer what the test has set
// and keep what they were asked.
#pragma once

#include "FileDialogs.h"
#include "MessageBoxes.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <new>

class FakeFileDialogs : public FileDialogs
{
public:
    QString nextOpen; // empty: the user cancels
    QString nextSave;
    bool outOfMemoryOnOpen = false;
    int openCalls = 0;
    int saveCalls = 0;
    QString lastFilter;
    QString lastSuffix;
    QString lastInitialName;

    QString openFileName(const QString& filter) override
    {
        ++openCalls;
        lastFilter = filter;
        if (outOfMemoryOnOpen)
            throw std::bad_alloc();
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

// One entry in each list per box shown, in order.
class FakeMessageBoxes : public MessageBoxes
{
public:
    QStringList texts;
    QStringList details; // the reason under the text; empty where none was given
    QList<Icon> icons;
    QStringList captions;

    void show(const QString& text, Icon icon, const QString& caption) override
    {
        showWithDetail(text, QString(), icon, caption);
    }
    void showWithDetail(const QString& text, const QString& detail, Icon icon,
                        const QString& caption) override
    {
        texts << text;
        details << detail;
        icons << icon;
        captions << caption;
    }
    void clear()
    {
        texts.clear();
        details.clear();
        icons.clear();
        captions.clear();
    }
};
