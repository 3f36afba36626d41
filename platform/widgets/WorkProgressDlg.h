// The progress dialog of long work: what is being done, a bar that follows the work (moving to and
// fro while the work cannot tell how far it is), and Cancel for work that may be stopped. It stays
// up until the work ends: Cancel, Esc and the close box only ask the work to stop.
#pragma once

#include <QProgressDialog>
#include <QTimer>

class QProgressBar;
class QPushButton;
class WorkProgress;

class WorkProgressDlg : public QProgressDialog
{
    Q_OBJECT

public:
    // Application modal, owned by `owner`; not shown yet.
    WorkProgressDlg(const QString& label, WorkProgress& progress, bool cancellable,
                    QWidget* owner = nullptr);
    ~WorkProgressDlg() override;

    // Null for work that cannot be stopped.
    QPushButton* cancelButton() const { return m_cancel; }

public slots:
    void reject() override; // Esc

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void requestCancel();
    void follow();

    WorkProgress& m_progress;
    QProgressBar* m_bar = nullptr;
    QPushButton* m_cancel = nullptr;
    QTimer m_follow;
};
