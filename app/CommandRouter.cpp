/*
 * Searches the tables of the current route in order and stops at the first entry, so a disabled
 * entry hides an enabled one further along. route() runs the handler and signals the outcome;
 * isEnabled() makes the same search without running anything, which keeps menu states in step with
 * what a command would do.
 */
#include "CommandRouter.h"

#include "CommandMap.h"

#include <new>

CommandRouter::CommandRouter(QObject* parent) : QObject(parent) {}

CommandRouter::Outcome CommandRouter::route(int id)
{
    const std::vector<const CommandMap*> maps =
        m_route ? m_route() : std::vector<const CommandMap*>{};
    for (const CommandMap* map : maps) {
        const CommandMap::Entry* entry = map ? map->find(id) : nullptr;
        if (!entry)
            continue;
        // Asked again at this point because an accelerator key sends its command without a menu
        // having been opened.
        if (entry->enabled && !entry->enabled()) {
            emit routed(id, Outcome::Disabled);
            return Outcome::Disabled;
        }
        try {
            if (entry->handler)
                entry->handler();
        } catch (const std::bad_alloc&) {
            // The command is abandoned where it stood; the user hears of it, the program goes on.
            if (m_outOfMemory)
                m_outOfMemory();
        }
        // Also reached after a handler ran out of memory: the command was answered, and no later
        // table may try it.
        emit routed(id, Outcome::Handled);
        return Outcome::Handled;
    }
    emit routed(id, Outcome::Unhandled);
    return Outcome::Unhandled;
}

bool CommandRouter::isEnabled(int id) const
{
    const std::vector<const CommandMap*> maps =
        m_route ? m_route() : std::vector<const CommandMap*>{};
    for (const CommandMap* map : maps) {
        if (const CommandMap::Entry* entry = map ? map->find(id) : nullptr)
            return !entry->enabled || entry->enabled();
    }
    return false;
}
