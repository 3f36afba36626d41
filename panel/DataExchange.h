// Dialog data exchange: moves values between a dialog's controls and the members that hold them,
// one direction at a time, with range checks on the way into the members.
#pragma once

class MessageBoxes;
class QAbstractButton;
class QAbstractSlider;
class QWidget;

class DataExchange
{
public:
    // `messages` tells the user about a failed check; it may be null.
    DataExchange(bool saveAndValidate, MessageBoxes* messages)
        : m_saveAndValidate(saveAndValidate), m_messages(messages)
    {
    }

    // True: controls -> members, checked. False: members -> controls.
    bool saveAndValidate() const { return m_saveAndValidate; }
    MessageBoxes* messages() const { return m_messages; }

    // The control that a failing check hands the focus back to.
    void prepareControl(QWidget* control) { m_lastControl = control; }
    // Ends the exchange as failed; the user has already been told why.
    void fail();
    bool failed() const { return m_failed; }

private:
    bool m_saveAndValidate;
    MessageBoxes* m_messages;
    QWidget* m_lastControl = nullptr;
    bool m_failed = false;
};

// The slider's position and `value`. The slider clamps what it is given to its range.
void DDX_Slider(DataExchange& dx, QAbstractSlider* slider, int& value);
// On a saving exchange, a value outside min..max is reported ("请输入一个 min 至 max 之间的整数。")
// and fails the exchange. Returns false when the exchange has failed.
bool DDV_MinMaxInt(DataExchange& dx, int value, int minValue, int maxValue);
// The check box's state (0 or 1) and `value`; any nonzero value checks the box.
void DDX_Check(DataExchange& dx, QAbstractButton* box, int& value);
