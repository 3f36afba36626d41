#include "CommandMap.h"

CommandMap& CommandMap::on(int id, const QString& name, Handler handler, Rule enabled)
{
    m_entries.insert(id, {name, std::move(handler), std::move(enabled)});
    return *this;
}

const CommandMap::Entry* CommandMap::find(int id) const
{
    const auto it = m_entries.constFind(id);
    return it == m_entries.cend() ? nullptr : &it.value();
}
