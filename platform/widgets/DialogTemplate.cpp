/*
 * Reads a dialog's layout from a JSON resource and makes Qt widgets from it. load fills a
 * DialogTemplate with caption, font, styles and controls; build then creates the controls as
 * children of a given dialog. Positions are kept in dialog units and turned into pixels by the
 * size of the template's font, so the dialog must be given that same font. The caller gets the
 * widgets back by control id.
 */
#include "DialogTemplate.h"

#include "Resources.h"
#include "TemplateGroupBox.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QIcon>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QWidget>

namespace {

// A missing key counts as 0, as toInt() gives 0 for it.
QRect rectOf(const QJsonObject& o)
{
    return QRect(o.value(QLatin1String("x")).toInt(), o.value(QLatin1String("y")).toInt(),
                 o.value(QLatin1String("cx")).toInt(), o.value(QLatin1String("cy")).toInt());
}

QStringList stringsOf(const QJsonValue& v)
{
    QStringList out;
    for (const QJsonValue& s : v.toArray())
        out << s.toString();
    return out;
}

// Multiplies in 64 bits so that the product cannot overflow, and adds half the divisor to round:
// 50 * 7 / 4 is 87.5 and gives (350 + 2) / 4 = 88.
int mulDiv(int a, int b, int c)
{
    return int((qint64(a) * b + c / 2) / c);
}

} // namespace

DialogTemplate DialogTemplate::load(int id)
{
    DialogTemplate t;
    const QJsonObject o = Resources::dialog(id);
    // An empty resource gives a template without controls rather than an error.
    if (o.isEmpty())
        return t;
    t.m_caption = o.value(QLatin1String("caption")).toString();
    const QJsonObject font = o.value(QLatin1String("font")).toObject();
    t.m_fontFace = font.value(QLatin1String("face")).toString();
    t.m_fontPoints = font.value(QLatin1String("points")).toInt(9);
    t.m_rect = rectOf(o);
    t.m_styles = stringsOf(o.value(QLatin1String("style")));
    for (const QJsonValue& v : o.value(QLatin1String("controls")).toArray()) {
        const QJsonObject c = v.toObject();
        t.m_controls.append({c.value(QLatin1String("kind")).toString(),
                             c.value(QLatin1String("id")).toInt(-1),
                             c.value(QLatin1String("text")).toString(), rectOf(c),
                             stringsOf(c.value(QLatin1String("styles")))});
    }
    return t;
}

QFont DialogTemplate::font() const
{
    // Size, weight and slant are set here; the family remains the application's.
    QFont f = QApplication::font();
    f.setPointSize(m_fontPoints);
    f.setWeight(QFont::Normal);
    f.setItalic(false);
    return f;
}

QSize DialogTemplate::baseUnits() const
{
    const QFontMetrics fm(font());
    const int width = fm.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // The average letter width, rounded: there are 52 letters, so width / 26 is twice the average,
    // and adding 1 before halving rounds it. A width of 390 gives (15 + 1) / 2 = 8.
    return QSize((width / 26 + 1) / 2, fm.height());
}

// A base unit is 4 dialog units across and 8 down. With a base of 7 x 16, a 50 x 14 button becomes
// 88 x 28 pixels.
QRect DialogTemplate::toPixels(const QRect& du, QSize base)
{
    return QRect(mulDiv(du.x(), base.width(), 4), mulDiv(du.y(), base.height(), 8),
                 mulDiv(du.width(), base.width(), 4), mulDiv(du.height(), base.height(), 8));
}

// The widgets belong to `dialog`, their parent, and the hash only points at them. If two controls
// share an id, the later one is returned.
QHash<int, QWidget*> DialogTemplate::build(QWidget* dialog) const
{
    dialog->setFont(font());
    dialog->setFixedSize(toPixels(m_rect).size());
    QHash<int, QWidget*> byId;
    QList<QWidget*> groups;
    for (const Control& c : m_controls) {
        QWidget* w = nullptr;
        if (c.kind == QLatin1String("pushbutton") || c.kind == QLatin1String("defpushbutton")) {
            auto* b = new QPushButton(c.text, dialog);
            // In a QDialog a push button is auto-default from the start, and Enter would then
            // press whichever has the focus; here the defpushbutton keeps that role.
            b->setAutoDefault(false);
            b->setDefault(c.kind == QLatin1String("defpushbutton"));
            w = b;
        } else if (c.kind == QLatin1String("autocheckbox")) {
            w = new QCheckBox(c.text, dialog);
        } else if (c.kind == QLatin1String("groupbox")) {
            auto* g = new TemplateGroupBox(c.text, dialog);
            // A group box is only a frame: presses reach the dialog beneath, and it is drawn
            // below the controls it surrounds.
            g->setAttribute(Qt::WA_TransparentForMouseEvents);
            g->setFocusPolicy(Qt::NoFocus);
            groups << g;
            w = g;
        } else if (c.kind == QLatin1String("trackbar")) {
            auto* s = new QSlider(Qt::Horizontal, dialog);
            s->setRange(0, 100);
            s->setTickPosition(QSlider::NoTicks);
            w = s;
        } else if (c.kind == QLatin1String("icon")) {
            auto* l = new QLabel(dialog);
            l->setPixmap(QIcon(QStringLiteral(":/quillet/quillet.png")).pixmap(32, 32));
            w = l;
        } else if (c.kind == QLatin1String("link")) {
            auto* l = new QLabel(c.text, dialog);
            l->setTextFormat(Qt::RichText);
            l->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
            // A click emits linkActivated instead of opening the target, so whoever builds the
            // dialog has to connect it.
            l->setOpenExternalLinks(false);
            l->setContextMenuPolicy(Qt::PreventContextMenu);
            w = l;
        } else {
            // Every other kind, "static" included, becomes a label. Plain text keeps Qt from
            // reading angle brackets as markup.
            auto* l = new QLabel(c.text, dialog);
            l->setTextFormat(Qt::PlainText);
            w = l;
        }
        QRect r = toPixels(c.rect);
        // The position scales with the font, but the size is fixed to match the 32 x 32 pixmap.
        if (c.kind == QLatin1String("icon"))
            r.setSize(QSize(32, 32));
        w->setGeometry(r);
        // Without a tab stop, static text and icons lose the focus; other kinds keep the policy
        // they already have. Group boxes were given theirs above.
        if (!c.styles.contains(QLatin1String("tabstop")) && c.kind != QLatin1String("groupbox"))
            w->setFocusPolicy(c.kind == QLatin1String("static") || c.kind == QLatin1String("icon")
                                  ? Qt::NoFocus
                                  : w->focusPolicy());
        if (c.id >= 0)
            byId.insert(c.id, w);
    }
    // Done after the loop, when all the controls exist. Each call moves its box to the very
    // bottom, so a later group ends up beneath an earlier one.
    for (QWidget* g : groups)
        g->lower();
    return byId;
}
