// File names between the file system and Qt's strings. Linux names are bytes and need not be
// valid UTF-8, but Qt's own file-name decoding turns every byte it cannot read into U+FFFD, so a
// name taken from the command line could no longer be found nor written under its own bytes.
// Here each such byte b stands for itself as the lone surrogate U+DC00 + b on the way in and
// becomes b again on the way out; valid names are plain text either way.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <filesystem>

namespace FileNames {

QString Decode(const QByteArray& bytes);
QByteArray Encode(const QString& name);

std::filesystem::path ToPath(const QString& name);
QString FromPath(const std::filesystem::path& path);

// The program's arguments, each decoded as above (QCoreApplication::arguments() is lossy).
QStringList Arguments(int argc, const char* const* argv);

// The name for showing to the user, on one line: bytes that are not text appear as U+FFFD, control
// characters as escapes (OneLine.h).
QString Displayed(const QString& name);

} // namespace FileNames
