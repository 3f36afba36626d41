/*
 * Each DDX call names its control to the exchange, then copies one value in the exchange's
 * direction. A DDV check belongs directly after the DDX call for its value, because a failure puts
 * the focus on the control named last.
 */
#include "DataExchange.h"

#include "MessageBoxes.h"
#include "Resources.h"

#include <QAbstractButton>
#include <QAbstractSlider>

void DataExchange::fail()
{
    m_failed = true;
    if (m_lastControl)
        m_lastControl->setFocus(Qt::OtherFocusReason);
}

void DDX_Slider(DataExchange& dx, QAbstractSlider* slider, int& value)
{
    if (!slider)
        return;
    dx.prepareControl(slider);
    if (dx.saveAndValidate())
        value = slider->value();
    else
        slider->setValue(value);
}

bool DDV_MinMaxInt(DataExchange& dx, int value, int minValue, int maxValue)
{
    if (!dx.saveAndValidate() || (value >= minValue && value <= maxValue))
        return true;
    if (MessageBoxes* messages = dx.messages()) {
        const QString text = Resources::string(AFX_IDP_PARSE_INT_RANGE).arg(minValue).arg(maxValue);
        messages->show(text, MessageBoxes::Icon::Exclamation, Resources::string(AFX_IDS_APP_TITLE));
    }
    // Reached even when messages is null. The value stays as the DDX call stored it; nothing here
    // brings the old one back.
    dx.fail();
    return false;
}

void DDX_Check(DataExchange& dx, QAbstractButton* box, int& value)
{
    if (!box)
        return;
    dx.prepareControl(box);
    if (dx.saveAndValidate())
        value = box->isChecked() ? 1 : 0;
    else
        box->setChecked(value != 0);
}
