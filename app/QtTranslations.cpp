/*
 * Makes Simplified Chinese the default locale, then loads Qt's own catalogue for it and hands that
 * to the application.
 */
#include "QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <memory>

namespace QtTranslations {

bool installChinese(QCoreApplication& app)
{
    const QLocale chinese(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China);
    // Stands even when the catalogue is not found below.
    QLocale::setDefault(chinese);
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(chinese, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return false;
    // The application keeps it for the whole run.
    translator->setParent(&app);
    // The application owns the translator as its parent by now, so the unique_ptr must let go or
    // it would be deleted twice.
    return QCoreApplication::installTranslator(translator.release());
}

} // namespace QtTranslations
