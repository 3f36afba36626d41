// One class's table of the commands it answers: command id -> handler and enabling rule.
#pragma once

#include <QHash>

#include <functional>

class CommandMap
{
public:
    using Handler = std::function<void()>;
    using Rule = std::function<bool()>; // true when the command may run

    struct Entry
    {
        Handler handler; // empty for a command that is only ever disabled
        Rule enabled;    // empty: always enabled
    };

    CommandMap& on(int id, Handler handler, Rule enabled = {});
    // The command stops here and never runs: the entry's rule always disables it.
    CommandMap& disabled(int id);
    // The entry for `id`, or null when this class does not answer it.
    const Entry* find(int id) const;

private:
    QHash<int, Entry> m_entries;
};
