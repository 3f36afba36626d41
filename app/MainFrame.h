// The main window: the menu and accelerator keys of resource 128, the caption, and the view as
// its client area. Commands from either go along the route of CommandRouter.
#pragma once

#include "CommandMap.h"
#include "CommandRouter.h"

#include <QMainWindow>

#include <memory>

class AcceleratorTable;
class CQuilletView;
class CQuilletDoc;

class CMainFrame : public QMainWindow
{
    Q_OBJECT

public:
    explicit CMainFrame(QWidget* parent = nullptr);
    ~CMainFrame() override;

    // The view becomes the client area and the first stop of every command; `documentCommands`
    // is its document's table.
    void SetActiveView(CQuilletView* view, const CommandMap* documentCommands);
    CQuilletView* GetActiveView() const { return m_pActiveView; }
    // The application's table, the last stop of every command.
    void setApplicationCommands(const CommandMap* commands) { m_appCommands = commands; }

    // Sends the command along the route; true when some handler ran.
    bool OnCmdMsg(int id);
    CommandRouter& router() { return m_router; }
    const CommandMap& commandMap() const { return m_commands; }
    const AcceleratorTable* accelerators() const { return m_accelerators.get(); }

    // "<document title> - <window title>".
    void OnUpdateFrameTitle();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void createMenus();
    void updateMenuState(QMenu* menu);
    CQuilletDoc* activeDocument() const;

    CommandRouter m_router;
    // Empty: the frame answers no command of its own, but keeps its place in the route.
    CommandMap m_commands;
    std::unique_ptr<AcceleratorTable> m_accelerators;
    CQuilletView* m_pActiveView = nullptr;
    const CommandMap* m_documentCommands = nullptr;
    const CommandMap* m_appCommands = nullptr;
    QMetaObject::Connection m_titleConnection;
};
