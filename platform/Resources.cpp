/*
 * Looks entries up by number in JSON tables compiled into the program. Each accessor goes through
 * table(), which parses a file on first use and keeps it under its name; numbers become decimal
 * text, as JSON keys are strings.
 */
#include "Resources.h"

#include <QFile>
#include <QJsonDocument>

// Q_INIT_RESOURCE must not be used inside a namespace, hence a function out here.
static void initResources()
{
    Q_INIT_RESOURCE(resources);
}

namespace {

// A file that cannot be opened or parsed gives an empty object, which is then cached like any
// other.
QJsonObject readTable(const QString& name)
{
    initResources();
    QFile file(QStringLiteral(":/quillet/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// Use the reference at once: inserting another table can move the entries of a QHash.
const QJsonObject& table(const QString& name)
{
    // Each table is read once; the resources never change while the program runs.
    static QHash<QString, QJsonObject> cache;
    auto it = cache.find(name);
    if (it == cache.end())
        it = cache.insert(name, readTable(name));
    return *it;
}

} // namespace

namespace Resources {

QString string(int id)
{
    return table(QStringLiteral("strings.json")).value(QString::number(id)).toString();
}

QJsonArray menu(int id)
{
    return table(QStringLiteral("menu.json")).value(QString::number(id)).toArray();
}

QJsonArray accelerators(int id)
{
    return table(QStringLiteral("accelerators.json")).value(QString::number(id)).toArray();
}

QJsonObject dialog(int id)
{
    return table(QStringLiteral("dialogs.json")).value(QString::number(id)).toObject();
}

QJsonObject versionInfo()
{
    return table(QStringLiteral("version.json"));
}

QJsonObject settings()
{
    return table(QStringLiteral("settings.json"));
}

// Fields count from 0: in "a\nb\nc" field 1 is "b", and field 3 gives an empty string.
QString documentStringField(int id, int field)
{
    const QStringList fields = string(id).split(QLatin1Char('\n'));
    return field < fields.size() ? fields.at(field) : QString();
}

} // namespace Resources
