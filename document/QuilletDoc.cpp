/*
 * Holds the current picture and carries out opening, saving and undo on it, reaching dialogs,
 * messages and the panel through the services handed to it. Opening goes from the dialog to
 * LoadImageFile, which decodes into a separate Image and swaps it in only on success. Loading and
 * saving both pass through RunLongWork, which uses the window's runner if there is one. The undo
 * stack is global rather than a member, so constructing a document empties it. A service left
 * unset turns its step into nothing or a plain fallback.
 */
#include "QuilletDoc.h"

#include "FileDialogs.h"
#include "FileNames.h"
#include "LongWork.h"
#include "MessageBoxes.h"
#include "Reasons.h"
#include "Resources.h"
#include "SnapshotStack.h"
#include "WorkProgress.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QScopedValueRollback>
#include <QStringList>

#include <new>

// Off unless QT_LOGGING_RULES turns it on: normal use writes nothing to standard error.
Q_LOGGING_CATEGORY(lcDocument, "quillet.document", QtWarningMsg)

CQuilletDoc* g_pDocument = nullptr;
PanelBoxDlg* g_pPanel = nullptr;

CQuilletDoc::CQuilletDoc(QObject* parent) : QObject(parent)
{
    InitSnapshots();
    g_pPanel = nullptr;
    g_pDocument = this;
    g_nSnapshotTop = 0;
}

CQuilletDoc::~CQuilletDoc()
{
    ClearSnapshots();
    // A document constructed later will have taken the pointer over, and it must then stay as it
    // is.
    if (g_pDocument == this)
        g_pDocument = nullptr;
}

bool CQuilletDoc::OnNewDocument()
{
    SetTitle(QStringLiteral("Quillet"));
    m_pathName.clear();
    return true;
}

void CQuilletDoc::SetTitle(const QString& title)
{
    // Setting the same title again emits no titleChanged.
    if (m_title == title)
        return;
    m_title = title;
    emit titleChanged(title);
}

void CQuilletDoc::OnFileNew()
{
    // There is only ever this one document: a new one would be this one again.
}

QString CQuilletDoc::openFilter()
{
    return QStringLiteral("All files (*.*);;png files(*.png);;jpg files(*.jpg);;bmp files(*.bmp)");
}

QString CQuilletDoc::saveFilter()
{
    // The first four are the program's classic list, in its order; the formats added since follow
    // "All files", so that the dialog still opens on JPEG.
    static const QStringList entries{
        QStringLiteral("jpg files(*.jpg)"), QStringLiteral("png files(*.png)"),
        QStringLiteral("bmp files(*.bmp)"), QStringLiteral("All files (*.*)"),
        QStringLiteral("svg files(*.svg)"), QStringLiteral("pdf files(*.pdf)"),
    };
    return entries.join(QStringLiteral(";;"));
}

void CQuilletDoc::OnFileOpen()
{
    if (!m_services.fileDialogs)
        return;
    const QString path = m_services.fileDialogs->openFileName(openFilter());
    if (path.isEmpty())
        return;
    LoadImageFile(path);
}

void CQuilletDoc::OnFileSave()
{
    // Saving by the document's own path would store nothing; ask where to write the picture.
    OnFileSaveAs();
}

void CQuilletDoc::OnFileSaveAs()
{
    if (!m_services.fileDialogs)
        return;
    const QString path = m_services.fileDialogs->saveFileName(saveFilter(), QStringLiteral("jpg"),
                                                              QStringLiteral("new"));
    if (path.isEmpty())
        return;
    // Preset for the case without a picture: the block below is then skipped and this reason
    // reaches the message unchanged.
    std::string reason = Reasons::English(Reason::NoPicture);
    long result = Image::kFail;
    bool cancelled = false;
    if (m_pImage) {
        const Image& picture = *m_pImage;
        // The lambda writes to this function's locals by reference, which relies on RunLongWork
        // returning only once the work has ended.
        RunLongWork(
            Resources::string(IDS_SAVING).arg(FileNames::Displayed(QFileInfo(path).fileName())),
            true, [&](WorkProgress& progress) {
                result = picture.Save(FileNames::ToPath(path), &reason, 0, &progress);
                // Read inside the work, because the progress object belongs to the run and is out
                // of reach afterwards.
                cancelled = progress.Cancelled();
            });
    }
    // A save the user stopped needs no message: the file is as it was.
    if (result < 0 && !cancelled) {
        qCInfo(lcDocument) << "save failed:" << path << QString::fromStdString(reason);
        showMessage(Resources::string(IDS_SAVE_FAILED), reason);
    }
}

void CQuilletDoc::OnEditUndo()
{
    if (!m_pImage)
        return;
    // PopSnapshot reads slot g_nSnapshotTop - 1, so an empty stack has to be turned away before
    // the call.
    if (g_nSnapshotTop == 0)
        return;
    // The replaced picture is freed before the views are told to repaint. It is not pushed
    // anywhere, so an undo cannot itself be undone.
    std::unique_ptr<Image> replaced = std::move(m_pImage);
    m_pImage = PopSnapshot();
    replaced.reset();
    UpdateAllViews();
}

bool CQuilletDoc::LoadImageFile(const QString& path)
{
    bool loaded = false;
    bool outOfMemory = false;
    // Taken before the load, so that only a panel which already existed then is shown again below.
    const bool hadPanel = g_pPanel != nullptr;
    std::string reason;
    try {
        // Decoding into a fresh Image keeps m_pImage and its history untouched if the load fails
        // or throws.
        auto fresh = std::make_unique<Image>();
        RunLongWork(
            Resources::string(IDS_OPENING).arg(FileNames::Displayed(QFileInfo(path).fileName())),
            false,
            [&](WorkProgress&) { loaded = fresh->Load(FileNames::ToPath(path), &reason) >= 0; });
        if (loaded) {
            m_pImage = std::move(fresh);
            // The entries are copies of the previous picture; left in place, Undo would bring that
            // one back under the new title.
            ClearSnapshots();
            const QFileInfo file(path);
            SetPathName(file.absoluteFilePath());
            SetTitle(FileNames::Displayed(file.fileName()));
            UpdateAllViews();
        } else {
            qCInfo(lcDocument) << "cannot load" << path << QString::fromStdString(reason);
        }
    } catch (const std::bad_alloc&) {
        // Only noted here: the panel step below has to run whatever the outcome, and the message
        // comes after it.
        outOfMemory = true;
    }
    if (!g_pPanel && m_services.createPanel)
        g_pPanel = m_services.createPanel();
    else if (hadPanel && loaded && m_services.showPanelAgain)
        m_services.showPanelAgain();
    // Tested before loaded, which is also false when decoding ran out of memory; the general load
    // message would otherwise appear instead.
    if (outOfMemory)
        ReportOutOfMemory();
    else if (!loaded)
        showMessage(Resources::string(IDS_LOAD_FAILED)
                        .arg(FileNames::Displayed(QFileInfo(path).fileName())),
                    reason);
    return loaded;
}

void CQuilletDoc::ReportOutOfMemory()
{
    if (m_services.messages)
        m_services.messages->show(Resources::string(AFX_IDP_FAILED_MEMORY_ALLOC),
                                  MessageBoxes::Icon::Exclamation,
                                  Resources::string(AFX_IDS_APP_TITLE));
}

void CQuilletDoc::RunLongWork(const QString& label, bool cancellable,
                              const std::function<void(WorkProgress&)>& work, bool changesPicture)
{
    // The old value comes back on every way out, exceptions included. The OR keeps the flag set in
    // nested runs: inside a picture-changing run, an inner one with changesPicture false still
    // gives true || false = true.
    const QScopedValueRollback changing(m_changingPicture, m_changingPicture || changesPicture);
    if (m_services.longWork) {
        m_services.longWork->run(label, cancellable, work);
        return;
    }
    WorkProgress progress;
    work(progress);
}

void CQuilletDoc::showMessage(const QString& text, const std::string& reason)
{
    if (!m_services.messages)
        return;
    // With no reason to give, the text is shown without a detail part.
    if (reason.empty()) {
        m_services.messages->show(text);
        return;
    }
    const QString why = m_services.describeReason ? m_services.describeReason(reason)
                                                  : QString::fromStdString(reason);
    m_services.messages->showWithDetail(text, why);
}
