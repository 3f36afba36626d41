// Every message the program can show, in its box as the program puts it up: the caption has room
// in the title bar, and no line of the text or of the reason under it is cut or wrapped.
#include "MessageBoxFit.h"
#include "QtMessageBoxes.h"
#include "Reasons.h"
#include "Resources.h"

#include <QApplication>
#include <QFile>
#include <QFontMetrics>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QWindow>

#include <memory>

namespace {

struct Message
{
    QString text;
    QString detail; // the reason shown under it
    QString caption;
};

QJsonObject table(const QString& name)
{
    QFile file(QStringLiteral(":/quillet/") + name);
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object()
                                          : QJsonObject();
}

// What the window says for a reason: its Chinese, found from the English the loader or the
// writer gives, with its parts filled in as they come.
QString shownReason(Reason reason, std::string_view first = {}, std::string_view second = {})
{
    return QString::fromStdString(Reasons::Chinese(Reasons::English(reason, first, second)));
}

// Every reason a load or a save in the window can give (those after it are the batch command's
// and the Python module's), with the widest parts it puts in them.
QStringList everyReason()
{
    QStringList out;
    for (const Reasons::Entry& entry : Reasons::kVocabulary) {
        if (entry.reason >= Reason::NoFileTypeToChooseBy)
            continue;
        switch (entry.part) {
        case Reasons::Part::None:
            out << shownReason(entry.reason);
            break;
        case Reasons::Part::Kept:
            out << shownReason(entry.reason,
                               entry.reason == Reason::CannotSaveAs ? "webp" : "60000", "40000");
            break;
        case Reasons::Part::System:
            for (const Reasons::SystemEntry& error : Reasons::kSystemErrors)
                out << shownReason(entry.reason, Reasons::SystemText(error.error));
            break;
        }
    }
    return out;
}

// Every box: each string-table message under the program's caption, and each reason under the
// two texts that carry one, the failed load (with a camera's file name) and the failed save (no
// caption of its own).
QList<Message> everyMessage()
{
    QList<Message> out;
    Resources::string(AFX_IDS_APP_TITLE); // the tables are there once the program has read one
    const QJsonObject strings = table(QStringLiteral("strings.json"));
    // Not messages: the document string, the application title, the status bar's idle text and
    // the progress dialog's texts.
    const QStringList notMessages{"128",   "57344", "57345", "32790",
                                  "32791", "32792", "32793", "32794"};
    for (auto it = strings.begin(); it != strings.end(); ++it) {
        if (notMessages.contains(it.key()))
            continue;
        QString text = it.value().toString();
        if (it.key() == QLatin1String("61714"))
            text = text.arg(0).arg(100);
        else if (it.key() == QLatin1String("32771"))
            text = text.arg(QStringLiteral("IMG_20240501_183045.jpg"));
        out.append({text, QString(), QStringLiteral("Quillet")});
    }
    const QString loadFailed = strings.value("32771").toString().arg("IMG_20240501_183045.jpg");
    const QString saveFailed = strings.value("32770").toString();
    for (const QString& reason : everyReason()) {
        out.append({loadFailed, reason, QString()});
        out.append({saveFailed, reason, QString()});
    }
    return out;
}

// The longest line of `text` as `label` draws it.
int needed(const QLabel* label, const QString& text)
{
    const QFontMetrics fm(label->font());
    int widest = 0;
    for (const QString& line : text.split(QLatin1Char('\n')))
        widest = std::max(widest, fm.horizontalAdvance(line));
    return widest;
}

} // namespace

class MessageBoxTest : public QObject
{
    Q_OBJECT

private slots:
    void everyMessageFitsItsBox();
};

void MessageBoxTest::everyMessageFitsItsBox()
{
    const QList<Message> messages = everyMessage();
    QVERIFY(messages.size() > 40);
    QStringList faults;
    for (const Message& m : messages) {
        const std::unique_ptr<QMessageBox> box = QtMessageBoxes::make(
            m.text, m.detail, MessageBoxes::Icon::Exclamation, m.caption, nullptr);
        box->show();
        QVERIFY(QTest::qWaitForWindowExposed(box.get()));
        const QString shown = m.caption.isEmpty() ? QStringLiteral("Quillet") : m.caption;
        QCOMPARE(MessageBoxFit::shownCaption(*box), shown);
        // What the platform is told: on Wayland nothing else puts a caption in the title bar.
        QCOMPARE(box->windowHandle()->title(), shown);

        // The title bar: the bold caption beside an icon and three buttons, each as wide as the
        // bar (a line of text and a little) is high.
        QFont bold = box->font();
        bold.setBold(true);
        const QFontMetrics title(bold);
        const int captionRoom = title.horizontalAdvance(shown) + 4 * (title.height() + 4);
        QString fault;
        if (box->width() < captionRoom)
            fault +=
                QStringLiteral(" caption needs %1 px of %2;").arg(captionRoom).arg(box->width());
        const auto check = [&](const char* name, const QString& text) {
            const auto* label = box->findChild<QLabel*>(QLatin1String(name));
            if (text.isEmpty())
                return;
            if (!label) {
                fault += QStringLiteral(" no label for \"%1\";").arg(text);
                return;
            }
            // Whole lines: no wrapping at all, since a Chinese text may wrap between any two
            // characters, and room for the widest line.
            if (label->wordWrap() || label->contentsRect().width() < needed(label, text))
                fault += QStringLiteral(" \"%1\" needs %2 px unwrapped, has %3 px%4;")
                             .arg(text)
                             .arg(needed(label, text))
                             .arg(label->contentsRect().width())
                             .arg(label->wordWrap() ? QStringLiteral(" and wraps") : QString());
        };
        check("qt_msgbox_label", m.text);
        check("qt_msgbox_informativelabel", m.detail);
        qInfo("%s", qPrintable(QStringLiteral("%1 x %2 \"%3\" / \"%4\" / \"%5\"%6")
                                   .arg(box->width())
                                   .arg(box->height())
                                   .arg(shown, m.text, m.detail,
                                        fault.isEmpty() ? QString() : QStringLiteral(": FAULT"))));
        if (!fault.isEmpty())
            faults << m.text + QStringLiteral(" / ") + m.detail + QStringLiteral(":") + fault;
        box->hide();
    }
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // The program's name, which a box without a caption of its own shows.
    app.setApplicationName(QStringLiteral("Quillet"));
    MessageBoxTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "MessageBoxTest.moc"
