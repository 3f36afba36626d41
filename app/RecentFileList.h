// The recent-file list kept in the settings: at most a fixed number of full paths, most recent
// first, in section "Recent File List" under the keys "File1", "File2", ...
#pragma once

#include <QStringList>

class QSettings;

class RecentFileList
{
public:
    explicit RecentFileList(int size) : m_size(size) {}

    void ReadList(QSettings& settings);
    // Replaces the section by the current entries.
    void WriteList(QSettings& settings) const;
    // Puts the path first, dropping an older entry for the same path and the oldest beyond the
    // list's size.
    void Add(const QString& path);
    void Remove(int index);

    int size() const { return m_size; }
    int count() const { return int(m_entries.size()); }
    QString at(int index) const { return m_entries.value(index); }
    const QStringList& entries() const { return m_entries; }

private:
    int m_size;
    QStringList m_entries;
};
