// The accelerator keys of a window, made from an accelerator table: each key, pressed while the
// window is active, becomes its command and is handed to one dispatch function.
#pragma once

#include <QJsonArray>
#include <QKeySequence>
#include <QList>

#include <functional>

class QShortcut;
class QWidget;

class AcceleratorTable
{
public:
    struct Entry
    {
        QKeySequence key;
        int command = 0;
    };

    // Entries in table order; keys are in QKeySequence's portable form.
    static QList<Entry> parse(const QJsonArray& table);

    // Makes the keys on `window` (which owns them); each sends its command to `dispatch`.
    AcceleratorTable(QWidget* window, const QJsonArray& table, std::function<void(int)> dispatch);

    const QList<Entry>& entries() const { return m_entries; }

private:
    QList<Entry> m_entries;
};
