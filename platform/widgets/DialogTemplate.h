// A dialog template from the resource tables and the dialog manager's part of making a dialog
// from it: controls placed in dialog units, turned into pixels from the dialog's font.
#pragma once

#include <QFont>
#include <QHash>
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>

class QWidget;

class DialogTemplate
{
public:
    struct Control
    {
        QString
            kind; // pushbutton, defpushbutton, autocheckbox, groupbox, trackbar, static, icon, link
        int id = -1;
        QString text;
        QRect rect; // dialog units
        QStringList styles;
    };

    // Template `id` from dialogs.json; isNull() when there is none.
    static DialogTemplate load(int id);

    bool isNull() const { return m_controls.isEmpty() && m_rect.isNull(); }
    QString caption() const { return m_caption; }
    QRect rect() const { return m_rect; }
    QStringList styles() const { return m_styles; }
    const QList<Control>& controls() const { return m_controls; }

    // The dialog font: the system's dialog face at the template's point size (the template's
    // face is a Windows alias that has no counterpart here).
    QFont font() const;
    // Dialog units to pixels, as the dialog manager does from the font's average character width
    // and height: x * baseX / 4, y * baseY / 8, rounded.
    QRect toPixels(const QRect& dialogUnits) const { return toPixels(dialogUnits, baseUnits()); }
    static QRect toPixels(const QRect& dialogUnits, QSize baseUnits);
    QSize baseUnits() const;

    // Sets the dialog's font and fixed size and makes its controls as children, in template
    // order (which is the tab order). Returns the controls that have an id.
    QHash<int, QWidget*> build(QWidget* dialog) const;

private:
    QString m_caption;
    QString m_fontFace;
    int m_fontPoints = 9;
    QRect m_rect;
    QStringList m_styles;
    QList<Control> m_controls;
};
