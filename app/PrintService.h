// The printer choices of printing (the print dialog, the default or a named printer, the print
// setup), behind an interface so that printing can be driven to a file in tests.
#pragma once

#include <QString>

class QPrinter;
class QWidget;

class PrintService
{
public:
    virtual ~PrintService() = default;
    // Shows the print dialog for `printer`; false when the user cancels.
    virtual bool choose(QPrinter& printer, QWidget* parent) = 0;
    // Readies `printer` without asking: the printer named, or the default one when the name is
    // empty. False when there is no such printer.
    virtual bool select(QPrinter& printer, const QString& printerName) = 0;
    // The print setup: lets the user pick the printer and page that later jobs start from.
    virtual void setup(QWidget* parent) = 0;
};
