// What the command line asks for: an ordinary start, opening a file, printing a file, or the
// help and version texts.
#pragma once

#include <QString>
#include <QStringList>

class CommandLineInfo
{
public:
    enum ShellCommand
    {
        FileNew,
        FileOpen,
        FilePrint,
        FilePrintTo,
        Help,
        Version,
        Invalid
    };

    // `arguments` begins with the program's name, as QCoreApplication::arguments() does.
    static CommandLineInfo parse(const QStringList& arguments);
    // The program's version and the texts of its version information.
    static QString versionText();

    ShellCommand m_nShellCommand = FileNew;
    QString m_strFileName;
    QString m_strPrinterName;
    // Help: the usage text. Invalid: what is wrong, then a pointer to --help.
    QString m_strMessage;
};
