// Qt's own texts (file dialogs, the overwrite question, the print dialog, the buttons of message
// boxes) in Simplified Chinese, to match the program's.
#pragma once

class QCoreApplication;

namespace QtTranslations {

// Installs Qt's Simplified Chinese translations into `app` and makes Chinese (China) the default
// locale, whatever the system's locale. False when the translations are not installed; Qt's
// texts then stay English.
bool installChinese(QCoreApplication& app);

} // namespace QtTranslations
