#include "WorkProgressDlg.h"

#include "Resources.h"
#include "WorkProgress.h"

#include <QCloseEvent>
#include <QProgressBar>
#include <QPushButton>

namespace {

// Often enough for the bar to look smooth, seldom enough to cost nothing.
constexpr int kFollowMs = 100;

} // namespace

WorkProgressDlg::WorkProgressDlg(const QString& label, WorkProgress& progress, bool cancellable,
                                 QWidget* owner)
    : QProgressDialog(owner), m_progress(progress)
{
    setObjectName(QStringLiteral("workProgress"));
    // A caption and nothing to close it by: it goes when the work is done.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowTitle(Resources::string(AFX_IDS_APP_TITLE));
    setWindowModality(Qt::ApplicationModal);
    setLabelText(label);
    setAutoClose(false);
    setAutoReset(false);
    setMinimumDuration(0);
    // The bar is set directly: QProgressDialog::setValue would process events from inside the
    // timer that follows the work.
    m_bar = new QProgressBar(this);
    setBar(m_bar);
    m_bar->setRange(0, 0);
    // A cancel only asks; the dialog itself stays until the work has stopped.
    disconnect(this, &QProgressDialog::canceled, this, nullptr);
    if (cancellable) {
        // The dialog's own button keeps its one Esc shortcut; a second button would add another.
        setCancelButtonText(Resources::string(IDS_CANCEL));
        m_cancel = findChild<QPushButton*>();
        connect(this, &QProgressDialog::canceled, this, &WorkProgressDlg::requestCancel);
    } else {
        setCancelButton(nullptr);
    }
    m_follow.setInterval(kFollowMs);
    connect(&m_follow, &QTimer::timeout, this, &WorkProgressDlg::follow);
    m_follow.start();
}

WorkProgressDlg::~WorkProgressDlg() = default;

void WorkProgressDlg::reject()
{
    if (m_cancel)
        requestCancel();
}

void WorkProgressDlg::closeEvent(QCloseEvent* event)
{
    event->ignore();
    if (m_cancel)
        requestCancel();
}

void WorkProgressDlg::requestCancel()
{
    if (m_progress.Cancelled())
        return;
    m_progress.Cancel();
    setLabelText(Resources::string(IDS_CANCELLING));
    if (m_cancel)
        m_cancel->setEnabled(false);
}

void WorkProgressDlg::follow()
{
    const int permille = m_progress.Permille();
    if (permille < 0)
        return;
    if (m_bar->maximum() != 1000)
        m_bar->setRange(0, 1000);
    m_bar->setValue(permille);
}
