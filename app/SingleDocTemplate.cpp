#include "SingleDocTemplate.h"

#include "DocumentCommands.h"
#include "FileNames.h"
#include "MainFrame.h"
#include "MessageBoxes.h"
#include "PanelBoxDlg.h"
#include "QuilletDoc.h"
#include "QuilletView.h"
#include "ReasonText.h"
#include "Resources.h"

#include <QFileInfo>

#include <filesystem>
#include <system_error>

#include <unistd.h>

SingleDocTemplate::SingleDocTemplate(int resourceId, Services services)
    : m_resourceId(resourceId), m_services(std::move(services))
{
}

SingleDocTemplate::~SingleDocTemplate()
{
    closeAll();
}

void SingleDocTemplate::create()
{
    m_pDocument = std::make_unique<CQuilletDoc>();
    m_pFrame = std::make_unique<CMainFrame>();
    m_pView = new CQuilletView(m_pDocument.get(), m_services.printing, m_pFrame.get());
    CMainFrame* frame = m_pFrame.get();
    m_documentCommands.emplace(DocumentCommands::make(*m_pDocument, [frame] { frame->close(); }));
    m_pFrame->setApplicationCommands(m_services.appCommands);
    m_pFrame->SetActiveView(m_pView, &*m_documentCommands);
}

void SingleDocTemplate::connectServices(bool withPanel)
{
    CQuilletDoc::Services services;
    services.fileDialogs = m_services.fileDialogs;
    services.messages = m_services.messages;
    services.describeReason = [](const std::string& reason) {
        return ReasonText::toChinese(reason);
    };
    if (withPanel) {
        // Printing from the command line shows no window, so waits as a command does.
        services.longWork = m_services.longWork;
        CMainFrame* frame = m_pFrame.get();
        CQuilletView* view = m_pView;
        services.createPanel = [frame, view] { return PanelBoxDlg::createFor(frame, view); };
        // A panel the user hid comes back with the next picture, keeping its settings: without
        // it there would be no way left to run an operation.
        services.showPanelAgain = [view] {
            if (g_pPanel)
                g_pPanel->showAgainAt(view);
        };
    }
    m_pDocument->setServices(std::move(services));
}

void SingleDocTemplate::closeAll()
{
    m_pView = nullptr;
    m_pFrame.reset();
    // The panel went with the frame that owned it.
    g_pPanel = nullptr;
    m_documentCommands.reset();
    m_pDocument.reset();
}

CQuilletDoc* SingleDocTemplate::OpenDocumentFile(const QString& path, bool makeVisible)
{
    const bool created = !m_pDocument;
    if (created)
        create();
    connectServices(makeVisible);

    if (path.isEmpty()) {
        if (!m_pDocument->OnNewDocument()) {
            if (created)
                closeAll();
            return nullptr;
        }
        return m_pDocument.get();
    }

    const QFileInfo file(path);
    // Checked by the name's own bytes: Qt's file-name encoding cannot spell every name.
    const std::filesystem::path native = FileNames::ToPath(path);
    std::error_code error;
    if (!std::filesystem::is_regular_file(native, error) || ::access(native.c_str(), R_OK) != 0) {
        if (m_services.messages)
            m_services.messages->show(
                Resources::string(IDS_CANNOT_OPEN).arg(FileNames::Displayed(path)),
                MessageBoxes::Icon::Exclamation, Resources::string(AFX_IDS_APP_TITLE));
        if (created)
            closeAll();
        return nullptr;
    }
    // The tool panel that the first load makes is placed against the visible window.
    if (makeVisible)
        m_pFrame->show();
    const QString fullPath = file.absoluteFilePath();
    if (!m_pDocument->LoadImageFile(fullPath)) {
        if (created)
            closeAll();
        return nullptr;
    }
    m_pDocument->SetPathName(fullPath);
    m_pDocument->SetTitle(FileNames::Displayed(file.fileName()));
    if (m_services.addToRecentFileList)
        m_services.addToRecentFileList(fullPath);
    return m_pDocument.get();
}
