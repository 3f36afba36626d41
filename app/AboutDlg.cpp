/*
 * Builds the About box from a dialog template, finds its OK button and link by control id, and
 * sends link activations to the URL opener with an address chosen from the user's settings or the
 * program's resources. Mouse events for the link pass through the event filter first: a left click
 * goes on to the label, which answers with linkActivated, while a right click is taken out on the
 * way.
 */
#include "AboutDlg.h"

#include "CommandIds.h"
#include "DialogTemplate.h"
#include "Resources.h"
#include "UrlOpener.h"

#include <QJsonObject>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSettings>

namespace {

// Only a web address may come from the settings: anything else could start a local program.
bool isWebAddress(const QUrl& url)
{
    return url.isValid() && !url.host().isEmpty() &&
           (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
}

} // namespace

CAboutDlg::CAboutDlg(UrlOpener* opener, QWidget* owner)
    // A modal dialog frame: caption, system menu and close box, no minimise or maximise box.
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                         Qt::MSWindowsFixedSizeDialogHint),
      m_opener(opener)
{
    const DialogTemplate dialogTemplate = DialogTemplate::load(IDD_ABOUTBOX);
    setWindowTitle(dialogTemplate.caption());
    const QHash<int, QWidget*> controls = dialogTemplate.build(this);

    if (auto* ok = qobject_cast<QPushButton*>(controls.value(IDOK)))
        connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    // Null when the template has no such control or it is not a label. The box then works without
    // a link, and the event filter matches nothing.
    m_link = qobject_cast<QLabel*>(controls.value(IDC_LINK));
    if (m_link) {
        connect(m_link, &QLabel::linkActivated, this, [this] { OnNMClickLink(); });
        m_link->installEventFilter(this);
    }
}

CAboutDlg::~CAboutDlg() = default;

QUrl CAboutDlg::aboutPage()
{
    const QUrl fallback(Resources::settings().value(QLatin1String("aboutPage")).toString());
    const QSettings settings;
    const QString configured = settings.value(QStringLiteral("Settings/AboutPage")).toString();
    if (!configured.isEmpty()) {
        const QUrl url(configured, QUrl::StrictMode);
        if (isWebAddress(url))
            return url;
    }
    return fallback;
}

void CAboutDlg::OnNMClickLink()
{
    // Whether a browser opened it is not the About box's concern.
    if (m_opener)
        m_opener->open(aboutPage());
}

bool CAboutDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_link &&
        (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease ||
         event->type() == QEvent::MouseButtonDblClick)) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::RightButton) {
            // Press, release and double click are all swallowed, so the label never sees half of a
            // right click; the handler runs on the release.
            if (event->type() == QEvent::MouseButtonRelease)
                OnNMRClickLink();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
