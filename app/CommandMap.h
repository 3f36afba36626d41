// One class's table of the commands it answers: command id -> handler and enabling rule.
#pragma once

#include <QHash>
#include <QString>

#include <functional>

class CommandMap
{
public:
    using Handler = std::function<void()>;
    using Rule = std::function<bool()>; // true when the command may run

    struct Entry
    {
        QString name; // the handler's name, for diagnostics and tests
        Handler handler;
        Rule enabled; // empty: always enabled
    };

    explicit CommandMap(QString owner) : m_owner(std::move(owner)) {}

    CommandMap& on(int id, const QString& name, Handler handler, Rule enabled = {});
    // The entry for `id`, or null when this class does not answer it.
    const Entry* find(int id) const;
    QString owner() const { return m_owner; }

private:
    QString m_owner;
    QHash<int, Entry> m_entries;
};
