// Opening a web address in the user's browser, behind an interface so that tests can watch it.
#pragma once

class QUrl;

class UrlOpener
{
public:
    virtual ~UrlOpener() = default;
    // False when nothing could open it.
    virtual bool open(const QUrl& url) = 0;
};
