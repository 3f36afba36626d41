#include "QuilletView.h"

#include "CommandIds.h"
#include "MessageBoxes.h"
#include "PrintImage.h"
#include "PrintService.h"
#include "QuilletDoc.h"
#include "Resources.h"
#include "ScreenImage.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPainter>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QScreen>
#include <QUrl>

#include <new>

namespace {

// The first local file of a drop; empty when it holds none.
QString firstLocalFile(const QMimeData* data)
{
    if (!data || !data->hasUrls())
        return {};
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile())
            return url.toLocalFile();
    }
    return {};
}

} // namespace

CQuilletView::CQuilletView(CQuilletDoc* document, PrintService* printing, QWidget* parent)
    : QFrame(parent), m_pDocument(document), m_printing(printing)
{
    // The class brush: the system window colour, erased before every paint.
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    // The view's sunken client edge; the picture starts inside it.
    setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
    setAcceptDrops(true);

    m_commands.on(ID_FILE_PRINT, [this] { OnFilePrint(); })
        .on(ID_FILE_PRINT_DIRECT, [this] { OnFilePrintDirect(); })
        .on(ID_FILE_PRINT_PREVIEW, [this] { OnFilePrintPreview(); })
        // The pane keys: the view lies in no splitter, so there is never another pane to go to.
        .disabled(ID_NEXT_PANE)
        .disabled(ID_PREV_PANE);

    if (m_pDocument) {
        connect(m_pDocument, &CQuilletDoc::imageChanged, this, [this] {
            m_screenImageStale = true;
            update();
        });
    }
}

CQuilletView::~CQuilletView() = default;

QSize CQuilletView::sizeHint() const
{
    // A new window's usual size: two thirds of the screen.
    const QScreen* s = screen();
    return s ? s->availableSize() * 2 / 3 : QSize(640, 480);
}

ScreenImage& CQuilletView::screenImage()
{
    const Image* image = m_pDocument ? m_pDocument->m_pImage.get() : nullptr;
    const void* bits = image ? image->GetBits() : nullptr;
    // Started again after a change of the picture; the check of the source guards against a
    // picture that was swapped without the change being announced.
    if (m_screenImageStale || image != m_screenSource || bits != m_screenBits ||
        (image && m_screenImage.isNull())) {
        m_screenImage.reset(image);
        m_screenSource = image;
        m_screenBits = bits;
        m_screenImageStale = false;
    }
    return m_screenImage;
}

void CQuilletView::OnDraw(QPainter& painter)
{
    if (painter.device() && painter.device()->devType() == QInternal::Printer) {
        // On paper, or in a PDF file, exactly: a black-and-white picture as a 1-bit image, any
        // other without lossy compression; one picture pixel to one printer dot.
        const Image* image = m_pDocument ? m_pDocument->m_pImage.get() : nullptr;
        const QImage whole = image ? ScreenImage::fromImage(*image) : QImage();
        if (whole.isNull())
            return;
        painter.setRenderHint(QPainter::LosslessImageRendering);
        painter.drawImage(QPointF(0, 0), PrintImage::forPrinter(whole));
        return;
    }
    // Work on another thread is changing the picture: what was converted before stands in for
    // it until the work is done.
    if (m_pDocument && m_pDocument->IsPictureChanging()) {
        if (!m_screenImageStale && m_screenSource == m_pDocument->m_pImage.get())
            m_screenImage.drawConverted(painter);
        return;
    }
    screenImage().draw(painter);
}

void CQuilletView::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    QPainter painter(this);
    const QRect client = contentsRect();
    painter.setClipRect(client);
    painter.translate(client.topLeft());
    OnDraw(painter);
}

void CQuilletView::dragEnterEvent(QDragEnterEvent* event)
{
    if (!firstLocalFile(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void CQuilletView::dragMoveEvent(QDragMoveEvent* event)
{
    if (!firstLocalFile(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void CQuilletView::dropEvent(QDropEvent* event)
{
    if (firstLocalFile(event->mimeData()).isEmpty())
        return;
    event->acceptProposedAction();
    OnDropFiles(event->mimeData());
}

void CQuilletView::OnDropFiles(const QMimeData* data)
{
    const QString path = firstLocalFile(data);
    if (path.isEmpty() || !m_pDocument)
        return;
    try {
        m_pDocument->LoadImageFile(path);
    } catch (const std::bad_alloc&) {
        m_pDocument->ReportOutOfMemory();
    }
}

bool CQuilletView::OnPreparePrinting(QPrinter& printer, bool showDialog)
{
    if (!m_printing)
        return false;
    return showDialog ? m_printing->choose(printer, window())
                      : m_printing->select(printer, m_printerName);
}

CQuilletView::PrintResult CQuilletView::print(bool showDialog)
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(m_pDocument ? m_pDocument->GetTitle() : QString());
    if (!OnPreparePrinting(printer, showDialog))
        return showDialog ? PrintResult::Cancelled : PrintResult::Failed;

    QPainter painter;
    if (!painter.begin(&printer))
        return PrintResult::Failed;
    OnBeginPrinting(painter, printer);
    // One page: the picture in the page's top-left corner, one printer dot per pixel.
    OnDraw(painter);
    OnEndPrinting(painter, printer);
    return painter.end() ? PrintResult::Printed : PrintResult::Failed;
}

void CQuilletView::OnFilePrint()
{
    m_lastPrint = print(true);
    if (m_lastPrint == PrintResult::Failed)
        reportPrintFailure();
}

void CQuilletView::OnFilePrintDirect()
{
    m_lastPrint = print(false);
    if (m_lastPrint == PrintResult::Failed)
        reportPrintFailure();
}

void CQuilletView::OnFilePrintPreview()
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(m_pDocument ? m_pDocument->GetTitle() : QString());
    QPrintPreviewDialog preview(&printer, window());
    connect(&preview, &QPrintPreviewDialog::paintRequested, this, [this](QPrinter* target) {
        QPainter painter(target);
        OnDraw(painter);
    });
    preview.exec();
}

void CQuilletView::reportPrintFailure()
{
    MessageBoxes* messages = m_pDocument ? m_pDocument->services().messages : nullptr;
    if (messages)
        messages->show(Resources::string(IDS_PRINT_FAILED), MessageBoxes::Icon::Exclamation,
                       Resources::string(AFX_IDS_APP_TITLE));
}
