// Carries a command along the route (view, its document, the frame, the application): the
// first table with an entry decides, by its enabling rule, whether the command runs.
#pragma once

#include <QObject>

#include <functional>
#include <vector>

class CommandMap;

class CommandRouter : public QObject
{
    Q_OBJECT

public:
    enum class Outcome
    {
        Handled,
        Disabled,
        Unhandled
    };
    Q_ENUM(Outcome)

    using Route = std::function<std::vector<const CommandMap*>()>;

    explicit CommandRouter(QObject* parent = nullptr);

    // The tables in the order a command tries them; asked afresh for every command.
    void setRoute(Route route) { m_route = std::move(route); }
    // Told when a handler runs out of memory; the command is then abandoned.
    void setOutOfMemoryHandler(std::function<void()> handler)
    {
        m_outOfMemory = std::move(handler);
    }

    Outcome route(int id);
    // Whether a menu item for `id` should be offered: some table answers it and allows it.
    bool isEnabled(int id) const;

signals:
    // After each command: how it ended.
    void routed(int id, CommandRouter::Outcome outcome);

private:
    Route m_route;
    std::function<void()> m_outOfMemory;
};
