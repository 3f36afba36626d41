/*
 * Turns menu clicks and accelerator keys into command ids and feeds both to one router.
 * SetActiveView() supplies the view and the document's table at the head of the route; as the
 * route is built anew for each command, a change there needs no rewiring. The caption follows the
 * document through its titleChanged signal, and the states of menu items are worked out when their
 * menu opens.
 */
#include "MainFrame.h"

#include "AcceleratorTable.h"
#include "QuilletDoc.h"
#include "QuilletView.h"
#include "Resources.h"

#include <QCloseEvent>
#include <QIcon>
#include <QJsonObject>
#include <QMenuBar>

namespace {

constexpr int kWindowTitleField = 0;

} // namespace

CMainFrame::CMainFrame(QWidget* parent) : QMainWindow(parent)
{
    setWindowIcon(QIcon(QStringLiteral(":/quillet/quillet.png")));
    setContextMenuPolicy(Qt::NoContextMenu);

    // Missing parts are left out, so the application's commands work before there is a view. Order
    // matters where two tables hold the same id: ID_FILE_OPEN goes to the document's table when
    // there is one, otherwise to the application's.
    m_router.setRoute([this] {
        std::vector<const CommandMap*> route;
        if (m_pActiveView)
            route.push_back(&m_pActiveView->commandMap());
        if (m_documentCommands)
            route.push_back(m_documentCommands);
        route.push_back(&m_commands);
        if (m_appCommands)
            route.push_back(m_appCommands);
        return route;
    });
    m_router.setOutOfMemoryHandler([this] {
        if (CQuilletDoc* document = activeDocument())
            document->ReportOutOfMemory();
    });

    createMenus();
    m_accelerators = std::make_unique<AcceleratorTable>(
        this, Resources::accelerators(IDR_MAINFRAME), [this](int id) { OnCmdMsg(id); });
    // There is no view yet, so this first caption is the window title alone.
    OnUpdateFrameTitle();
}

// Defined here, where AcceleratorTable is a complete type, as the unique_ptr needs to delete it;
// the header only declares the class.
CMainFrame::~CMainFrame() = default;

void CMainFrame::createMenus()
{
    for (const QJsonValue& popupValue : Resources::menu(IDR_MAINFRAME)) {
        const QJsonObject popup = popupValue.toObject();
        QMenu* menu = menuBar()->addMenu(popup.value(QLatin1String("popup")).toString());
        // The table decides where separators go, a trailing one included.
        menu->setSeparatorsCollapsible(false);
        for (const QJsonValue& itemValue : popup.value(QLatin1String("items")).toArray()) {
            const QJsonObject item = itemValue.toObject();
            if (item.value(QLatin1String("separator")).toBool()) {
                menu->addSeparator();
                continue;
            }
            // The key text after the tab is shown at the right; the key itself belongs to the
            // accelerator table, so the item carries no shortcut of its own.
            QAction* action = menu->addAction(item.value(QLatin1String("text")).toString());
            // Kept in the action's data as well as in the lambda, because updateMenuState() reads
            // it from there.
            const int id = item.value(QLatin1String("command")).toInt();
            action->setData(id);
            connect(action, &QAction::triggered, this, [this, id] { OnCmdMsg(id); });
        }
        connect(menu, &QMenu::aboutToShow, this, [this, menu] { updateMenuState(menu); });
    }
}

void CMainFrame::updateMenuState(QMenu* menu)
{
    for (QAction* action : menu->actions()) {
        if (!action->isSeparator())
            action->setEnabled(m_router.isEnabled(action->data().toInt()));
    }
}

void CMainFrame::SetActiveView(CQuilletView* view, const CommandMap* documentCommands)
{
    // Set before anything below, since activeDocument() finds the document through this pointer.
    m_pActiveView = view;
    m_documentCommands = documentCommands;
    // The main window takes ownership of the view.
    setCentralWidget(view);
    // Only the active document may drive the caption, so the link to the former one goes first. On
    // the first call the connection is empty and this does nothing.
    disconnect(m_titleConnection);
    if (CQuilletDoc* document = activeDocument())
        m_titleConnection =
            connect(document, &CQuilletDoc::titleChanged, this, &CMainFrame::OnUpdateFrameTitle);
    OnUpdateFrameTitle();
}

CQuilletDoc* CMainFrame::activeDocument() const
{
    return m_pActiveView ? m_pActiveView->GetDocument() : nullptr;
}

bool CMainFrame::OnCmdMsg(int id)
{
    // False covers both a disabled command and one that no table answers.
    return m_router.route(id) == CommandRouter::Outcome::Handled;
}

void CMainFrame::OnUpdateFrameTitle()
{
    const QString windowTitle = Resources::documentStringField(IDR_MAINFRAME, kWindowTitleField);
    const CQuilletDoc* document = activeDocument();
    const QString documentTitle = document ? document->GetTitle() : QString();
    // Document title "cat" and window title "Lines" give "cat - Lines"; an empty document title
    // leaves "Lines" without the dash.
    setWindowTitle(documentTitle.isEmpty() ? windowTitle
                                           : documentTitle + QStringLiteral(" - ") + windowTitle);
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
    // The document is never modified, so there is nothing to ask. The windows the frame owns
    // (the tool panel) go with it.
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // The direct children include the menu bar and the view as well; only those that are
        // windows of their own are hidden.
        if (child->isWindow())
            child->hide();
    }
    event->accept();
}
