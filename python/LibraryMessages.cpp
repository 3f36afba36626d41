#include "LibraryMessages.h"

#include <QMessageLogContext>
#include <QString>
#include <QtGlobal>

#include <deque>
#include <mutex>

namespace {

constexpr std::size_t kKept = 100;

struct Store
{
    std::mutex lock;
    std::deque<std::string> messages;
};

// Never destroyed: Qt may still speak while the process exits.
Store& TheStore()
{
    static Store* store = new Store;
    return *store;
}

// Called on whichever thread the library runs on, with or without the interpreter lock, so it
// only keeps the text.
void Keep(QtMsgType, const QMessageLogContext& context, const QString& text)
{
    std::string message = text.toStdString();
    if (context.category && std::string_view(context.category) != "default")
        message = std::string(context.category) + ": " + message;
    Store& store = TheStore();
    const std::lock_guard guard(store.lock);
    if (store.messages.size() == kKept)
        store.messages.pop_front();
    store.messages.push_back(std::move(message));
}

} // namespace

namespace LibraryMessages {

void Capture()
{
    // A host that routes Qt's messages itself (a Qt program in Python) keeps them: taken out, its
    // handler is told from Qt's default one by putting the default in its place once more.
    const QtMessageHandler current = qInstallMessageHandler(nullptr);
    const QtMessageHandler standard = qInstallMessageHandler(nullptr);
    qInstallMessageHandler(current == standard ? Keep : current);
}

std::vector<std::string> Take()
{
    Store& store = TheStore();
    const std::lock_guard guard(store.lock);
    std::vector<std::string> taken(store.messages.begin(), store.messages.end());
    store.messages.clear();
    return taken;
}

} // namespace LibraryMessages
