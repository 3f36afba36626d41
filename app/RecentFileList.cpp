/*
 * Keeps unique, non-empty paths in memory; Add and Remove reach the settings only through a later
 * WriteList.
 */
#include "RecentFileList.h"

#include <QSettings>

namespace {

const QString kSection = QStringLiteral("Recent File List");

QString keyOf(int index)
{
    // Index 0 is stored as "File1".
    return QStringLiteral("File%1").arg(index + 1);
}

} // namespace

void RecentFileList::ReadList(QSettings& settings)
{
    m_entries.clear();
    settings.beginGroup(kSection);
    for (int i = 0; i < m_size; ++i) {
        const QString path = settings.value(keyOf(i)).toString();
        // An empty or repeated slot is skipped and later paths move up, so gaps close.
        if (!path.isEmpty() && !m_entries.contains(path))
            m_entries.append(path);
    }
    settings.endGroup();
}

void RecentFileList::WriteList(QSettings& settings) const
{
    // Without this, a list that shrank from four to two would leave "File3" and "File4" behind.
    settings.remove(kSection);
    if (m_entries.isEmpty())
        return;
    settings.beginGroup(kSection);
    for (int i = 0; i < m_entries.size(); ++i)
        settings.setValue(keyOf(i), m_entries.at(i));
    settings.endGroup();
}

void RecentFileList::Add(const QString& path)
{
    if (path.isEmpty())
        return;
    m_entries.removeAll(path);
    m_entries.prepend(path);
    while (m_entries.size() > m_size)
        m_entries.removeLast();
}

void RecentFileList::Remove(int index)
{
    // An index out of range changes nothing.
    if (index >= 0 && index < m_entries.size())
        m_entries.removeAt(index);
}
