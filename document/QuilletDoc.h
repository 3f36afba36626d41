// The one document: the current picture, its loading and saving, and Undo.
#pragma once

#include "Image.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <string>

class FileDialogs;
class LongWork;
class MessageBoxes;
class PanelBoxDlg;
class CQuilletDoc;
class WorkProgress;

// Set when the document is constructed; the panel's operations reach the picture through it.
extern CQuilletDoc* g_pDocument;
// The tool panel, made by the first load; owned by the main frame.
extern PanelBoxDlg* g_pPanel;

class CQuilletDoc : public QObject
{
    Q_OBJECT

public:
    // What the document asks of the windows around it.
    struct Services
    {
        FileDialogs* fileDialogs = nullptr;
        MessageBoxes* messages = nullptr;
        std::function<PanelBoxDlg*()> createPanel; // makes and shows the tool panel
        // Shows the panel again at the view's corner if the user has hidden it.
        std::function<void()> showPanelAgain = {};
        // The reason a load or save failed, as the user reads it; the English phrase without it.
        std::function<QString(const std::string&)> describeReason = {};
        // Runs saving, loading and the operations; without it they run on the calling thread.
        LongWork* longWork = nullptr;
    };

    explicit CQuilletDoc(QObject* parent = nullptr);
    ~CQuilletDoc() override;

    void setServices(Services services) { m_services = std::move(services); }
    const Services& services() const { return m_services; }

    bool OnNewDocument();
    // The document keeps nothing of its own in a file: the picture enters only by
    // LoadImageFile and leaves only by Save As.
    void Serialize() {}

    void OnFileNew();
    void OnFileOpen();
    void OnFileSave();
    void OnFileSaveAs();
    void OnEditUndo();

    // Decodes the file and, when that succeeds, makes it the current picture, forgets the undo
    // history, takes the file's name as the title and shows a hidden panel again. A file that is
    // no picture leaves the current picture, its history and the title as they were and tells
    // the user why. The first call makes the tool panel, whatever the outcome.
    bool LoadImageFile(const QString& path);

    QString GetTitle() const { return m_title; }
    void SetTitle(const QString& title);
    QString GetPathName() const { return m_pathName; }
    void SetPathName(const QString& path) { m_pathName = path; }

    // Tells the view to paint the current picture again.
    void UpdateAllViews() { emit imageChanged(); }

    // Shows the out-of-memory message.
    void ReportOutOfMemory();

    // Runs `work`, which may take long, as the window runs long work (see LongWork) and returns
    // once it has ended, throwing what it threw. While work that changes the picture runs, the
    // view shows only what it had drawn of it before.
    void RunLongWork(const QString& label, bool cancellable,
                     const std::function<void(WorkProgress&)>& work, bool changesPicture = false);
    bool IsPictureChanging() const { return m_changingPicture; }

    std::unique_ptr<Image> m_pImage;

    static QString openFilter();
    static QString saveFilter();

signals:
    void imageChanged();
    void titleChanged(const QString& title);

private:
    void showMessage(const QString& text, const std::string& reason = {});

    Services m_services;
    QString m_title;
    QString m_pathName;
    bool m_changingPicture = false;
};
