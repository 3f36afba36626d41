// Printing with the system's printers and Qt's print dialogs.
#pragma once

#include "PrintService.h"

#include <QPageLayout>

#include <optional>

class QtPrintService : public PrintService
{
public:
    bool choose(QPrinter& printer, QWidget* parent) override;
    bool select(QPrinter& printer, const QString& printerName) override;
    void setup(QWidget* parent) override;

private:
    void applySetup(QPrinter& printer) const;

    // What the print setup chose, kept for the rest of the run.
    QString m_printerName;
    std::optional<QPageLayout> m_pageLayout;
};
