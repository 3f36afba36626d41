// The one view: paints the document's picture 1:1 in its top-left corner, takes files dropped on
// it, and prints.
#pragma once

#include "CommandMap.h"
#include "ScreenImage.h"

#include <QFrame>
#include <QImage>

class CQuilletDoc;
class Image;
class PrintService;
class QMimeData;
class QPainter;
class QPrinter;

class CQuilletView : public QFrame
{
    Q_OBJECT

public:
    enum class PrintResult
    {
        None,
        Printed,
        Cancelled,
        Failed
    };

    CQuilletView(CQuilletDoc* document, PrintService* printing, QWidget* parent = nullptr);
    ~CQuilletView() override;

    CQuilletDoc* GetDocument() const { return m_pDocument; }
    const CommandMap& commandMap() const { return m_commands; }

    // Draws the current picture at (0, 0), one picture pixel to one device pixel; nothing when
    // there is no picture. The background is already there. On the screen (0, 0) is the corner
    // of the client area, inside the sunken edge.
    void OnDraw(QPainter& painter);

    // Readies the printer, with the print dialog or without; false when there is none to print on
    // or the dialog is cancelled.
    bool OnPreparePrinting(QPrinter& printer, bool showDialog);
    // Empty: the one page needs nothing set up before it is drawn.
    void OnBeginPrinting(QPainter&, QPrinter&) {}
    // Empty: nothing was set up for the page, so there is nothing to release.
    void OnEndPrinting(QPainter&, QPrinter&) {}

    void OnFilePrint();
    void OnFilePrintDirect();
    void OnFilePrintPreview();

    // The printer for printing without the dialog; empty for the default printer.
    void setPrinterName(const QString& name) { m_printerName = name; }
    PrintResult lastPrintResult() const { return m_lastPrint; }

    QSize sizeHint() const override;

signals:
    // A double-click with the left button: the way back to a tool panel the user has hidden.
    void doubleClicked();

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

    void OnDropFiles(const QMimeData* data);

private:
    PrintResult print(bool showDialog);
    void reportPrintFailure();
    ScreenImage& screenImage();

    CQuilletDoc* m_pDocument;
    PrintService* m_printing;
    CommandMap m_commands;
    QString m_printerName;
    PrintResult m_lastPrint = PrintResult::None;

    // The picture converted for drawing, and what it was made from.
    ScreenImage m_screenImage;
    const Image* m_screenSource = nullptr;
    const void* m_screenBits = nullptr;
    bool m_screenImageStale = true;
};
