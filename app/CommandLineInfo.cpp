/*
 * Turns the argument list into one request: a shell command with the file, printer or message that
 * belongs to it. Nothing is printed and nothing ends the program here; the caller reads the result
 * and acts on it. The checks run in a fixed order (parse error, help, version, number of files,
 * print options), and the first that applies settles the answer.
 */
#include "CommandLineInfo.h"

#include "Resources.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonObject>

CommandLineInfo CommandLineInfo::parse(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Turns a photograph or drawing into a black-and-white line picture."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption print({QStringLiteral("p"), QStringLiteral("print")},
                                   QStringLiteral("Print FILE on the default printer and exit."));
    const QCommandLineOption printTo(QStringLiteral("print-to"),
                                     QStringLiteral("Print FILE on PRINTER and exit."),
                                     QStringLiteral("PRINTER"));
    parser.addOption(print);
    parser.addOption(printTo);
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("The picture to open."),
                                 QStringLiteral("[FILE]"));

    CommandLineInfo info;
    // Gives back a copy of info, so a failed check can end parse() in one statement. Fields filled
    // in before the failure keep their values.
    const auto invalid = [&info](const QString& what) {
        info.m_nShellCommand = Invalid;
        info.m_strMessage = what + QStringLiteral("\nTry '--help' for more information.");
        return info;
    };
    // QCommandLineParser::process() would print and exit by itself; parse() only reports, which
    // leaves both to the caller.
    if (!parser.parse(arguments))
        return invalid(parser.errorText());
    // addHelpOption() also registers "help-all", which has no option object here and is therefore
    // asked for by name. Both give the same text.
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        info.m_nShellCommand = Help;
        info.m_strMessage = parser.helpText();
        return info;
    }
    if (parser.isSet(version)) {
        info.m_nShellCommand = Version;
        return info;
    }

    const QStringList files = parser.positionalArguments();
    if (files.size() > 1)
        return invalid(QStringLiteral("Only one file can be given."));
    // Empty when no file was given, which the checks below rely on.
    info.m_strFileName = files.value(0);
    if (parser.isSet(print) && parser.isSet(printTo))
        return invalid(QStringLiteral("Give either --print or --print-to, not both."));
    if (parser.isSet(print) || parser.isSet(printTo)) {
        if (info.m_strFileName.isEmpty())
            return invalid(QStringLiteral("Printing needs the file to print."));
        info.m_nShellCommand = parser.isSet(printTo) ? FilePrintTo : FilePrint;
        // Empty for plain --print, which leaves the choice of printer to the print service.
        info.m_strPrinterName = parser.value(printTo);
        if (info.m_nShellCommand == FilePrintTo && info.m_strPrinterName.isEmpty())
            return invalid(QStringLiteral("--print-to needs the name of a printer."));
        return info;
    }
    // A lone "cat.png" gives FileOpen, no argument at all gives FileNew.
    info.m_nShellCommand = info.m_strFileName.isEmpty() ? FileNew : FileOpen;
    return info;
}

QString CommandLineInfo::versionText()
{
    const QJsonObject version = Resources::versionInfo();
    QString text = Resources::string(AFX_IDS_APP_TITLE) + QLatin1Char(' ') +
                   version.value(QLatin1String("FileVersionNumber")).toString() + QLatin1Char('\n');
    static const char* const fields[] = {"FileVersion",  "ProductVersion",   "FileDescription",
                                         "InternalName", "OriginalFilename", "ProductName",
                                         "CompanyName",  "LegalCopyright"};
    // A field that is absent or empty in the version information gets no line.
    for (const char* field : fields) {
        const QString value = version.value(QLatin1String(field)).toString();
        if (!value.isEmpty())
            text += QLatin1String(field) + QStringLiteral(": ") + value + QLatin1Char('\n');
    }
    return text;
}
