// Modal message boxes with one OK button, behind an interface so that callers can be tested
// without a window.
#pragma once

#include <QString>

class MessageBoxes
{
public:
    enum class Icon
    {
        None,
        Exclamation
    };

    virtual ~MessageBoxes() = default;
    // An empty caption stands for the system's default caption.
    virtual void show(const QString& text, Icon icon = Icon::None, const QString& caption = {}) = 0;
    // The same with `detail`, the reason, shown beneath the text; only the text where a box has
    // no room for more.
    virtual void showWithDetail(const QString& text, const QString& detail, Icon icon = Icon::None,
                                const QString& caption = {})
    {
        (void)detail;
        show(text, icon, caption);
    }
};
