/*
 * Takes the program from command line to exit code. InitInstance() comes first: it fills in the
 * services, loads the settings, creates the document template and opens or prints what was asked;
 * true means a window is shown and Run() can start the event loop. ExitInstance() saves the
 * settings, drops the windows and returns the exit code that the earlier steps left in
 * m_nExitCode. Frame, document and view are all reached through the template, so they are null
 * until it exists.
 */
#include "QuilletApp.h"

#include "AboutDlg.h"
#include "CommandIds.h"
#include "CommandLineInfo.h"
#include "DesktopUrlOpener.h"
#include "MainFrame.h"
#include "PanelBoxDlg.h"
#include "QtFileDialogs.h"
#include "QtLongWork.h"
#include "QtMessageBoxes.h"
#include "QtPrintService.h"
#include "QtTranslations.h"
#include "QuilletDoc.h"
#include "QuilletView.h"
#include "Resources.h"
#include "SingleDocTemplate.h"

#include <QIcon>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSettings>

#include <cstdio>

namespace {

constexpr int kMaxRecentFiles = 4;
const QString kPreviewPagesKey = QStringLiteral("Settings/PreviewPages");

void writeTo(std::FILE* stream, const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

// Fills an empty seam with the program's own service, which `own` then keeps.
template <typename Seam, typename Service>
void useOwnUnlessGiven(Seam*& seam, std::unique_ptr<Service>& own)
{
    // A service given from outside is left alone and `own` stays null, by which InitInstance()
    // later knows that it has no owner window to set.
    if (!seam) {
        own = std::make_unique<Service>();
        seam = own.get();
    }
}

} // namespace

CQuilletApp::CQuilletApp(int& argc, char** argv) : QApplication(argc, argv)
{
    // QSettings uses this name as part of its storage place, so it has to be set before the
    // settings are read.
    setApplicationName(Resources::string(AFX_IDS_APP_TITLE));
    setApplicationVersion(
        Resources::versionInfo().value(QLatin1String("FileVersionNumber")).toString());
    setDesktopFileName(QStringLiteral("quillet"));
    setWindowIcon(QIcon(QStringLiteral(":/quillet/quillet.png")));
    // The program speaks Chinese; Qt's own dialogs and buttons should too. Without the
    // translations installed they stay English, which is no reason not to start.
    QtTranslations::installChinese(*this);
    // What the image readers say about a damaged file reaches the user in the failure box;
    // QT_LOGGING_RULES still turns it on.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.gui.imageio*=false"));

    // New and Open are here for the time when no document answers them; with a document's table on
    // the route, that one is asked earlier.
    m_commands.on(ID_APP_ABOUT, [this] { OnAppAbout(); })
        .on(ID_FILE_NEW, [this] { OnFileNew(); })
        .on(ID_FILE_OPEN, [this] { OnFileOpen(); })
        .on(ID_FILE_PRINT_SETUP, [this] { OnFilePrintSetup(); })
        .on(ID_APP_EXIT, [this] { OnAppExit(); });
    for (int id = ID_FILE_MRU_FILE1; id <= ID_FILE_MRU_FILE16; ++id) {
        // The rule reads the list at each query. With three recent files, 57616 to 57618 are
        // enabled and the rest of the range is disabled.
        m_commands.on(
            id, [this, id] { OnOpenRecentFile(id); },
            [this, id] { return id - ID_FILE_MRU_FILE1 < m_recentFiles.count(); });
    }
}

CQuilletApp::~CQuilletApp()
{
    // The windows go before the services they use.
    m_pDocTemplate.reset();
}

void CQuilletApp::setServices(const Services& services)
{
    // Plain pointers, which the program does not own: the services must outlive its use of them.
    // This has to run before InitInstance(), which copies the pointers into the template's parts.
    m_services = services;
}

CMainFrame* CQuilletApp::mainFrame() const
{
    return m_pDocTemplate ? m_pDocTemplate->frame() : nullptr;
}

CQuilletDoc* CQuilletApp::document() const
{
    return m_pDocTemplate ? m_pDocTemplate->document() : nullptr;
}

CQuilletView* CQuilletApp::view() const
{
    return m_pDocTemplate ? m_pDocTemplate->view() : nullptr;
}

bool CQuilletApp::InitInstance()
{
    m_nExitCode = 0;
    // A command line set in m_commandLine takes the place of the process's own arguments.
    const CommandLineInfo info =
        CommandLineInfo::parse(m_commandLine ? *m_commandLine : arguments());
    // Help, version and a faulty command line end here, before settings or windows are touched.
    // The exit code is 0 for the first two and 2 for the last.
    switch (info.m_nShellCommand) {
    case CommandLineInfo::Help:
        writeTo(stdout, info.m_strMessage);
        return false;
    case CommandLineInfo::Version:
        writeTo(stdout, CommandLineInfo::versionText());
        return false;
    case CommandLineInfo::Invalid:
        writeTo(stderr, info.m_strMessage + QLatin1Char('\n'));
        m_nExitCode = 2;
        return false;
    default:
        break;
    }

    useOwnUnlessGiven(m_services.fileDialogs, m_ownFileDialogs);
    useOwnUnlessGiven(m_services.messages, m_ownMessages);
    useOwnUnlessGiven(m_services.printing, m_ownPrinting);
    useOwnUnlessGiven(m_services.urls, m_ownUrls);
    useOwnUnlessGiven(m_services.longWork, m_ownLongWork);

    // Where the settings live: <organisation>/<application title>.
    setOrganizationName(Resources::settings().value(QLatin1String("organization")).toString());
    // Needs the organisation name set above. It also has to come before a document is opened,
    // because opening may add to the recent files and this call replaces that list.
    LoadStdProfileSettings(kMaxRecentFiles);

    SingleDocTemplate::Services parts;
    parts.fileDialogs = m_services.fileDialogs;
    parts.messages = m_services.messages;
    parts.printing = m_services.printing;
    parts.longWork = m_services.longWork;
    parts.appCommands = &m_commands;
    parts.addToRecentFileList = [this](const QString& path) { AddToRecentFileList(path); };
    m_pDocTemplate = std::make_unique<SingleDocTemplate>(IDR_MAINFRAME, std::move(parts));

    // False after a print run as well as when no window came about; m_nExitCode already tells
    // which.
    if (!ProcessShellCommand(info))
        return false;

    CMainFrame* frame = mainFrame();
    // Only now is the frame certain to exist. Services given from outside are not touched.
    if (m_ownFileDialogs)
        m_ownFileDialogs->setOwner(frame);
    if (m_ownMessages)
        m_ownMessages->setOwner(frame);
    if (m_ownLongWork)
        m_ownLongWork->setOwner(frame);
    frame->show();
    return true;
}

bool CQuilletApp::ProcessShellCommand(const CommandLineInfo& info)
{
    switch (info.m_nShellCommand) {
    case CommandLineInfo::FileNew:
        OnFileNew();
        break;
    case CommandLineInfo::FileOpen:
        OpenDocumentFile(info.m_strFileName);
        break;
    case CommandLineInfo::FilePrint:
    case CommandLineInfo::FilePrintTo: {
        // Printing shows no window; the program ends once the page has gone to the printer.
        if (OpenDocumentFile(info.m_strFileName, false)) {
            // The print command carries no argument, so the view must know the printer before the
            // command is sent.
            view()->setPrinterName(info.m_strPrinterName);
            mainFrame()->OnCmdMsg(ID_FILE_PRINT_DIRECT);
            // OnCmdMsg() would only tell that a handler ran; the view knows whether the page was
            // printed. Every other result gives 1.
            m_nExitCode = view()->lastPrintResult() == CQuilletView::PrintResult::Printed ? 0 : 1;
        } else {
            m_nExitCode = 1;
        }
        return false;
    }
    default:
        return false;
    }
    // The result of opening is not asked above: what decides whether the program can go on is that
    // there is a main window.
    if (!mainFrame()) {
        m_nExitCode = 1;
        return false;
    }
    return true;
}

void CQuilletApp::Run()
{
    m_nExitCode = exec();
}

int CQuilletApp::ExitInstance()
{
    // Does nothing when InitInstance() ended before the settings were loaded, so this method may
    // be called after every kind of start.
    SaveStdProfileSettings();
    m_pDocTemplate.reset();
    return m_nExitCode;
}

void CQuilletApp::LoadStdProfileSettings(int maxRecentFiles)
{
    QSettings settings;
    m_recentFiles = RecentFileList(maxRecentFiles);
    m_recentFiles.ReadList(settings);
    m_nNumPreviewPages = settings.value(kPreviewPagesKey, 0).toInt();
    m_bProfileLoaded = true;
}

void CQuilletApp::SaveStdProfileSettings()
{
    // Without a load the list in memory says nothing about the stored one, and writing it would
    // replace the user's entries. The flag is cleared at the end, so a second call writes nothing.
    if (!m_bProfileLoaded)
        return;
    QSettings settings;
    m_recentFiles.WriteList(settings);
    // Zero is also what reading gives when the key is absent, so it is not written.
    if (m_nNumPreviewPages != 0)
        settings.setValue(kPreviewPagesKey, m_nNumPreviewPages);
    settings.sync();
    m_bProfileLoaded = false;
}

CQuilletDoc* CQuilletApp::OpenDocumentFile(const QString& path, bool makeVisible)
{
    // Null before the template exists, and otherwise whatever the template returns; callers take
    // null as failure.
    return m_pDocTemplate ? m_pDocTemplate->OpenDocumentFile(path, makeVisible) : nullptr;
}

void CQuilletApp::OnFileNew()
{
    // An empty path stands for a new document.
    OpenDocumentFile(QString());
}

void CQuilletApp::OnFileOpen()
{
    // The document string names no file type, so only all files are offered.
    if (!m_services.fileDialogs)
        return;
    const QString path = m_services.fileDialogs->openFileName(QStringLiteral("所有文件 (*)"));
    // An empty path means that no file was picked. Passing it on would start a new document
    // instead of leaving the present one.
    if (!path.isEmpty())
        OpenDocumentFile(path);
}

void CQuilletApp::OnFilePrintSetup()
{
    if (m_services.printing)
        m_services.printing->setup(mainFrame());
}

void CQuilletApp::OnAppExit()
{
    // Leaves by the same way as the window's close box, through the frame's closeEvent().
    if (CMainFrame* frame = mainFrame())
        frame->close();
}

void CQuilletApp::OnOpenRecentFile(int id)
{
    const int index = id - ID_FILE_MRU_FILE1;
    const QString path = m_recentFiles.at(index);
    if (path.isEmpty())
        return;
    // For id 57617 the index is 1; when that file cannot be opened, entry 1 is dropped from the
    // list.
    if (!OpenDocumentFile(path))
        m_recentFiles.Remove(index);
}

std::unique_ptr<CAboutDlg> CQuilletApp::createAboutDlg()
{
    CMainFrame* frame = mainFrame();
    auto dialog = std::make_unique<CAboutDlg>(m_services.urls, frame);
    // The template's position, (0, 0), counts from the main window's client area; no centring.
    if (frame) {
        const QWidget* client = frame->centralWidget();
        // Without a central widget there is no client corner to count from, and the frame's own
        // position serves.
        dialog->move(client ? PanelBoxDlg::clientCorner(client) : frame->pos());
    }
    return dialog;
}

void CQuilletApp::OnAppAbout()
{
    const std::unique_ptr<CAboutDlg> dialog = createAboutDlg();
    // Blocks until the box is closed; the unique_ptr then deletes it, which also takes it off the
    // frame's list of children.
    dialog->exec();
}
