// The application object: start-up from the command line, the application's own commands,
// the settings kept between runs, and shut-down.
#pragma once

#include "CommandMap.h"
#include "RecentFileList.h"

#include <QApplication>
#include <QStringList>

#include <memory>
#include <optional>

class CMainFrame;
class CQuilletDoc;
class CQuilletView;
class CAboutDlg;
class CommandLineInfo;
class DesktopUrlOpener;
class FileDialogs;
class LongWork;
class MessageBoxes;
class PrintService;
class QtFileDialogs;
class QtLongWork;
class QtMessageBoxes;
class QtPrintService;
class SingleDocTemplate;
class UrlOpener;

class CQuilletApp : public QApplication
{
    Q_OBJECT

public:
    // What the program asks of the desktop; the program's own Qt ones for whatever is left null.
    struct Services
    {
        FileDialogs* fileDialogs = nullptr;
        MessageBoxes* messages = nullptr;
        PrintService* printing = nullptr;
        UrlOpener* urls = nullptr;
        LongWork* longWork = nullptr;
    };

    CQuilletApp(int& argc, char** argv);
    ~CQuilletApp() override;

    // Carries out the command line and shows the main window. False when the program is to end
    // at once: a failure (exit code non-zero), or a command line that is done (printing, help).
    bool InitInstance();
    // The event loop; its result becomes the exit code.
    void Run();
    // Writes the settings back, takes the windows and the document down and gives the exit code.
    int ExitInstance();

    void OnAppAbout();
    void OnFileNew();
    void OnFileOpen();
    void OnFilePrintSetup();
    void OnAppExit();
    void OnOpenRecentFile(int id);

    // Opens a file into the document by the template; null on failure (already reported).
    CQuilletDoc* OpenDocumentFile(const QString& path, bool makeVisible = true);
    void AddToRecentFileList(const QString& path) { m_recentFiles.Add(path); }

    // The About box as OnAppAbout shows it: owned by the main window, at the top-left corner
    // of its client area.
    std::unique_ptr<CAboutDlg> createAboutDlg();

    // Set before InitInstance.
    void setServices(const Services& services);
    // Replaces the program's own command line (for tests).
    void setCommandLine(const QStringList& arguments) { m_commandLine = arguments; }

    CMainFrame* mainFrame() const;
    CQuilletDoc* document() const;
    CQuilletView* view() const;
    const CommandMap& commandMap() const { return m_commands; }
    const RecentFileList& recentFiles() const { return m_recentFiles; }
    int previewPages() const { return m_nNumPreviewPages; }
    int exitCode() const { return m_nExitCode; }

private:
    void LoadStdProfileSettings(int maxRecentFiles);
    void SaveStdProfileSettings();
    bool ProcessShellCommand(const CommandLineInfo& info);

    Services m_services;
    std::unique_ptr<QtFileDialogs> m_ownFileDialogs;
    std::unique_ptr<QtMessageBoxes> m_ownMessages;
    std::unique_ptr<QtPrintService> m_ownPrinting;
    std::unique_ptr<DesktopUrlOpener> m_ownUrls;
    std::unique_ptr<QtLongWork> m_ownLongWork;

    CommandMap m_commands;
    std::unique_ptr<SingleDocTemplate> m_pDocTemplate;
    RecentFileList m_recentFiles{4};
    bool m_bProfileLoaded = false;
    int m_nNumPreviewPages = 0;
    int m_nExitCode = 0;
    std::optional<QStringList> m_commandLine;
};
