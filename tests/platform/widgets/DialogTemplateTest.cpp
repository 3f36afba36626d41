// Dialogs built from the resource templates: every text fits its box, and the group box draws its
// title on the frame line as the templates' dialogs show it.
#include "DialogTemplate.h"
#include "TemplateGroupBox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFontMetrics>
#include <QGroupBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QTextDocumentFragment>

namespace {

// The tool panel's template, the one with group boxes.
constexpr int kPanelTemplate = 310;

// Drops the ampersands that mark access keys, since they take no width on screen. The lookahead
// spares an ampersand followed by another, so a doubled one loses its second half and stays as
// one: "&Save && quit" becomes "Save & quit".
QString stripMnemonic(QString text)
{
    return text.remove(QRegularExpression(QStringLiteral("&(?!&)")));
}

// What a control's text needs beside it in its box: the push button's margins, the check box's
// indicator, the group box's indent.
int widthBesideText(QWidget* w)
{
    // The widget's own style is asked, so the allowance follows the style the test runs under.
    QStyle* style = w->style();
    if (auto* b = qobject_cast<QPushButton*>(w)) {
        QStyleOptionButton option;
        option.initFrom(b);
        // The margin is taken once and the frame twice, for the left and the right edge: a margin
        // of 6 and a frame of 1 give 8 px.
        return style->pixelMetric(QStyle::PM_ButtonMargin, &option, b) +
               2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, b);
    }
    if (auto* c = qobject_cast<QCheckBox*>(w)) {
        QStyleOptionButton option;
        option.initFrom(c);
        return style->pixelMetric(QStyle::PM_IndicatorWidth, &option, c) +
               style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, &option, c);
    }
    // The indent before the title is asked for again after it, so a title starting at x = 9 needs
    // 18 px beside its text.
    if (auto* g = qobject_cast<TemplateGroupBox*>(w))
        return g->titleRect().left() * 2;
    // Labels end here: their box has to hold the text and nothing more.
    return 0;
}

// The text as it is drawn: rich text without its tags, buttons and group titles without their
// access key marks. Any other widget gives an empty string, which the fitting test takes as
// nothing to measure.
QString textOf(QWidget* w)
{
    if (auto* l = qobject_cast<QLabel*>(w))
        return l->textFormat() == Qt::RichText
                   ? QTextDocumentFragment::fromHtml(l->text()).toPlainText()
                   : l->text();
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        return stripMnemonic(b->text());
    if (auto* g = qobject_cast<QGroupBox*>(w))
        return stripMnemonic(g->title());
    return {};
}

} // namespace

class DialogTemplateTest : public QObject
{
    Q_OBJECT

private slots:
    void everyTemplateTextFitsItsBox();
    void groupBoxTitleSitsOnTheFrameLine();
};

void DialogTemplateTest::everyTemplateTextFitsItsBox()
{
    QFile file(QStringLiteral(":/quillet/dialogs.json"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject templates = QJsonDocument::fromJson(file.readAll()).object();
    // An unreadable resource parses to an empty object; without this the loop would check nothing.
    QVERIFY(templates.size() >= 2);
    QStringList checked;
    QStringList faults;
    for (const QString& key : templates.keys()) {
        const DialogTemplate t = DialogTemplate::load(key.toInt());
        QWidget dialog;
        dialog.setWindowFlags(Qt::Dialog);
        t.build(&dialog);
        const QFontMetrics fm(t.font());
        // Direct children are the template's controls; widgets nested inside a control are left
        // out.
        for (QWidget* w : dialog.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            const QString text = textOf(w);
            if (text.isEmpty())
                continue;
            const int needed = fm.horizontalAdvance(text) + widthBesideText(w);
            const bool fits = needed <= w->width() && fm.height() <= w->height();
            checked << QStringLiteral("%1 \"%2\": %3 of %4 px wide, %5 of %6 px high")
                           .arg(key, text)
                           .arg(needed)
                           .arg(w->width())
                           .arg(fm.height())
                           .arg(w->height());
            if (!fits)
                faults << checked.constLast();
        }
    }
    // Every measurement is logged before the verdict, so a passing run shows how tight each box
    // is.
    for (const QString& line : std::as_const(checked))
        qInfo("%s", qPrintable(line));
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
    // A control whose text came back empty was skipped above; the exact count catches that.
    QCOMPARE(checked.size(), 4 + 7); // the About box's four texts, the panel's seven
}

void DialogTemplateTest::groupBoxTitleSitsOnTheFrameLine()
{
    TemplateGroupBox box(QStringLiteral("方法"));
    box.setFont(DialogTemplate::load(kPanelTemplate).font());
    box.resize(200, 60);
    const QRect title = box.titleRect();
    const QRect frame = box.frameRect();
    // The frame's top line runs through the title, which breaks it.
    QVERIFY(frame.top() > title.top() && frame.top() < title.bottom());
    QVERIFY(title.left() > frame.left() && title.right() < frame.right());
    // One fixed pixel format lets the colours below be compared as plain values.
    const QImage shot = box.grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The box has no children, so its centre shows bare background, the colour the other samples
    // are held against.
    const QRgb background = shot.pixel(box.width() / 2, box.height() / 2);
    QVERIFY(shot.pixel(frame.left() + 2, frame.top()) != background);  // the line, left
    QVERIFY(shot.pixel(title.right() + 8, frame.top()) != background); // and right of it
    QCOMPARE(shot.pixel(title.left() - 1, frame.top()), background);   // the gap
    bool textOnTheLine = false;
    // Scans the frame line's row across the title: ink there means the text sits on the line, not
    // above or below it.
    for (int x = title.left(); x <= title.right(); ++x)
        textOnTheLine |= shot.pixel(x, frame.top()) != background;
    QVERIFY(textOnTheLine || title.height() < 4);
}

QTEST_MAIN(DialogTemplateTest)
#include "DialogTemplateTest.moc"
