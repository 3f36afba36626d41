// The About box, made from dialog template 100: icon, name and version, copyright, OK, and a
// link that opens the program's web page.
#pragma once

#include <QDialog>
#include <QUrl>

class QLabel;
class UrlOpener;

class CAboutDlg : public QDialog
{
    Q_OBJECT

public:
    CAboutDlg(UrlOpener* opener, QWidget* owner = nullptr);
    ~CAboutDlg() override;

    // The page the link opens: the "AboutPage" value of the "Settings" section when it is a web
    // address, else the program's default.
    static QUrl aboutPage();

    QLabel* link() const { return m_link; }

    // The link clicked: opens the page (never the link's own href); the box stays open.
    void OnNMClickLink();
    // The link clicked with the right button. Empty: a right click does nothing; the event filter
    // only keeps it from reaching the label.
    void OnNMRClickLink() {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    UrlOpener* m_opener;
    QLabel* m_link = nullptr;
};
