/*
 * Fills and searches the table; registrations return the map so that they chain, and a later one
 * for the same id replaces the earlier.
 */
#include "CommandMap.h"

CommandMap& CommandMap::on(int id, Handler handler, Rule enabled)
{
    m_entries.insert(id, {std::move(handler), std::move(enabled)});
    return *this;
}

CommandMap& CommandMap::disabled(int id)
{
    return on(id, {}, [] { return false; });
}

const CommandMap::Entry* CommandMap::find(int id) const
{
    const auto it = m_entries.constFind(id);
    return it == m_entries.cend() ? nullptr : &it.value();
}
