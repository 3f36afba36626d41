// The one document template: it makes the document, the main frame and the view together and
// opens files into the document.
#pragma once

#include "CommandMap.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class CMainFrame;
class CQuilletDoc;
class CQuilletView;
class FileDialogs;
class LongWork;
class MessageBoxes;
class PrintService;

class SingleDocTemplate
{
public:
    struct Services
    {
        FileDialogs* fileDialogs = nullptr;
        MessageBoxes* messages = nullptr;
        PrintService* printing = nullptr;
        LongWork* longWork = nullptr;
        const CommandMap* appCommands = nullptr;
        std::function<void(const QString&)> addToRecentFileList;
    };

    SingleDocTemplate(int resourceId, Services services);
    ~SingleDocTemplate();
    SingleDocTemplate(const SingleDocTemplate&) = delete;
    SingleDocTemplate& operator=(const SingleDocTemplate&) = delete;

    // With an empty path, the new-document command: the document, frame and view are made if
    // they are not there yet and the document starts anew. With a path, the file is loaded into
    // the document, which then takes the file's name as its title and its path as its path
    // name; a file that cannot be read is reported naming it. `makeVisible` false keeps every
    // window hidden (printing from the command line). Null when it fails; the windows made by
    // this call are then taken down again.
    CQuilletDoc* OpenDocumentFile(const QString& path, bool makeVisible = true);

    int resourceId() const { return m_resourceId; }
    CQuilletDoc* document() const { return m_pDocument.get(); }
    CMainFrame* frame() const { return m_pFrame.get(); }
    CQuilletView* view() const { return m_pView; }

    // Takes down the frame with its view and the windows it owns, then the document.
    void closeAll();

private:
    void create();
    void connectServices(bool withPanel);

    int m_resourceId;
    Services m_services;
    std::unique_ptr<CQuilletDoc> m_pDocument;
    std::unique_ptr<CMainFrame> m_pFrame;
    CQuilletView* m_pView = nullptr;
    std::optional<CommandMap> m_documentCommands;
};
