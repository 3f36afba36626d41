// Opens addresses with the desktop's default handler.
#pragma once

#include "UrlOpener.h"

class DesktopUrlOpener : public UrlOpener
{
public:
    bool open(const QUrl& url) override;
};
