/*
 * Readies a printer for each job, starting from what the print setup last chose. choose() and
 * select() apply those choices first, so that the dialog or an explicit name can still override
 * them. setup() opens with them too and stores new ones only when accepted, so cancelling keeps
 * the old.
 */
#include "QtPrintService.h"

#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>

void QtPrintService::applySetup(QPrinter& printer) const
{
    if (!m_printerName.isEmpty())
        printer.setPrinterName(m_printerName);
    if (m_pageLayout)
        printer.setPageLayout(*m_pageLayout);
}

bool QtPrintService::choose(QPrinter& printer, QWidget* parent)
{
    applySetup(printer);
    QPrintDialog dialog(&printer, parent);
    return dialog.exec() == QDialog::Accepted;
}

bool QtPrintService::select(QPrinter& printer, const QString& printerName)
{
    applySetup(printer);
    if (!printerName.isEmpty()) {
        if (QPrinterInfo::printerInfo(printerName).isNull())
            return false;
        printer.setPrinterName(printerName);
    } else if (m_printerName.isEmpty()) {
        // An explicit name comes before the printer from the setup, and that before the system's
        // default, which is looked up only when both names are empty.
        const QPrinterInfo defaultPrinter = QPrinterInfo::defaultPrinter();
        if (defaultPrinter.isNull())
            return false;
        printer.setPrinterName(defaultPrinter.printerName());
    }
    return printer.isValid();
}

void QtPrintService::setup(QWidget* parent)
{
    QPrinter printer(QPrinter::HighResolution);
    applySetup(printer);
    QPageSetupDialog dialog(&printer, parent);
    if (dialog.exec() != QDialog::Accepted)
        return;
    m_printerName = printer.printerName();
    m_pageLayout = printer.pageLayout();
}
