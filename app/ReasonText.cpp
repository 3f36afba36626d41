#include "ReasonText.h"

#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QRegularExpression>

#include <algorithm>

namespace {

struct Pattern
{
    QRegularExpression english; // the phrase with its %n parts as groups
    QList<int> order;           // which %n each group is
    QString chinese;
};

struct Table
{
    QHash<QString, QString> exact;
    QList<Pattern> patterns; // longest first, so the most specific wins
};

const Table& table()
{
    static const Table t = [] {
        Table out;
        QFile file(QStringLiteral(":/quillet/reasons.json"));
        if (!file.open(QIODevice::ReadOnly))
            return out;
        const QJsonObject reasons = QJsonDocument::fromJson(file.readAll())
                                        .object()
                                        .value(QLatin1String("reasons"))
                                        .toObject();
        static const QRegularExpression placeholder(QStringLiteral("%(\\d)"));
        QList<std::pair<QString, QString>> withParts;
        for (auto it = reasons.begin(); it != reasons.end(); ++it) {
            if (it.key().contains(placeholder))
                withParts.append({it.key(), it.value().toString()});
            else
                out.exact.insert(it.key(), it.value().toString());
        }
        std::stable_sort(withParts.begin(), withParts.end(), [](const auto& a, const auto& b) {
            return a.first.size() > b.first.size();
        });
        for (const auto& [english, chinese] : withParts) {
            Pattern p;
            QString expression = QStringLiteral("^");
            qsizetype from = 0;
            for (auto match = placeholder.globalMatch(english); match.hasNext();) {
                const QRegularExpressionMatch m = match.next();
                expression +=
                    QRegularExpression::escape(english.mid(from, m.capturedStart() - from));
                expression += QStringLiteral("(.+?)");
                p.order.append(m.captured(1).toInt());
                from = m.capturedEnd();
            }
            expression += QRegularExpression::escape(english.mid(from)) + QStringLiteral("$");
            p.english = QRegularExpression(expression);
            p.chinese = chinese;
            out.patterns.append(p);
        }
        return out;
    }();
    return t;
}

QString translate(const QString& reason, int depth)
{
    const Table& t = table();
    if (const auto it = t.exact.constFind(reason); it != t.exact.cend())
        return it.value();
    if (depth > 3)
        return reason;
    for (const Pattern& p : t.patterns) {
        const QRegularExpressionMatch m = p.english.match(reason);
        if (!m.hasMatch())
            continue;
        QString out = p.chinese;
        for (int i = 0; i < p.order.size(); ++i)
            out.replace(QStringLiteral("%") + QString::number(p.order.at(i)),
                        translate(m.captured(i + 1), depth + 1));
        return out;
    }
    return reason;
}

} // namespace

namespace ReasonText {

QString toChinese(const std::string& reason)
{
    return toChinese(QString::fromStdString(reason));
}

QString toChinese(const QString& reason)
{
    return translate(reason, 0);
}

} // namespace ReasonText
