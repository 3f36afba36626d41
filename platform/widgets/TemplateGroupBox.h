// A group box as a dialog template draws it: an etched frame whose top line runs through the
// middle of the title, the title breaking the line near its left end.
#pragma once

#include <QGroupBox>

class TemplateGroupBox : public QGroupBox
{
    Q_OBJECT

public:
    explicit TemplateGroupBox(const QString& title, QWidget* parent = nullptr);

    // Where the title is drawn and where the frame is, in the box's coordinates.
    QRect titleRect() const;
    QRect frameRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};
