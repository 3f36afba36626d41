#include "AcceleratorTable.h"

#include <QJsonObject>
#include <QShortcut>
#include <QWidget>

QList<AcceleratorTable::Entry> AcceleratorTable::parse(const QJsonArray& table)
{
    QList<Entry> entries;
    for (const QJsonValue& value : table) {
        const QJsonObject o = value.toObject();
        const QKeySequence key = QKeySequence::fromString(o.value(QLatin1String("key")).toString(),
                                                          QKeySequence::PortableText);
        const int command = o.value(QLatin1String("command")).toInt();
        if (!key.isEmpty() && command != 0)
            entries.append({key, command});
    }
    return entries;
}

AcceleratorTable::AcceleratorTable(QWidget* window, const QJsonArray& table,
                                   std::function<void(int)> dispatch)
    : m_entries(parse(table))
{
    for (const Entry& entry : std::as_const(m_entries)) {
        // Window context: the keys work wherever the focus is inside the main window, and not
        // while another window (a dialog, the tool panel) is active.
        auto* shortcut = new QShortcut(entry.key, window);
        shortcut->setContext(Qt::WindowShortcut);
        const int command = entry.command;
        QObject::connect(shortcut, &QShortcut::activated, window,
                         [dispatch, command] { dispatch(command); });
    }
}
