// While it lives, the user's input to the program's windows goes nowhere: clicks, keys (and so
// the accelerator keys), the wheel, touch, drops and a window's close box, all dropped rather than
// kept, so that nothing the user did meanwhile runs afterwards. One window (the progress dialog)
// may be let through.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

class InputBlocker : public QObject
{
    Q_OBJECT

public:
    InputBlocker();
    ~InputBlocker() override;

    // Lets input reach `window` and its children.
    void allow(QWidget* window) { m_allowed = window; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool isAllowed(QObject* receiver) const;

    QPointer<QWidget> m_allowed;
};
