#include "QtFileDialogs.h"

#include <QComboBox>
#include <QFileDialog>
#include <QRegularExpression>

namespace {

// The patterns of a filter entry, "label (pattern pattern)".
QStringList patternsOf(const QString& entry)
{
    static const QRegularExpression patterns(QStringLiteral("\\(([^()]*)\\)\\s*$"));
    const QRegularExpressionMatch m = patterns.match(entry);
    return m.hasMatch() ? m.captured(1).split(QLatin1Char(' '), Qt::SkipEmptyParts) : QStringList();
}

// "png" for "png files(*.png)"; empty for an entry that takes every name.
QString extensionOf(const QString& entry)
{
    const QStringList p = patternsOf(entry);
    if (p.isEmpty())
        return {};
    const QString first = p.constFirst();
    if (!first.startsWith(QLatin1String("*.")) || first.indexOf(QLatin1Char('*'), 1) >= 0 ||
        first.contains(QLatin1Char('?')))
        return {};
    return first.mid(2);
}

// Gives the dialog the filter entries. "*.*" means every file, as it does on Windows, names
// without a dot included; the entry keeps its label.
void setFilters(QFileDialog& dialog, const QString& filter)
{
    const QStringList labels = filter.split(QStringLiteral(";;"), Qt::SkipEmptyParts);
    QStringList entries;
    for (const QString& label : labels) {
        QString entry = label;
        if (patternsOf(label) == QStringList{QStringLiteral("*.*")})
            entry.replace(entry.lastIndexOf(QStringLiteral("*.*")), 3, QStringLiteral("*"));
        entries << entry;
    }
    dialog.setNameFilters(entries);
    if (auto* types = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))) {
        for (int i = 0; i < types->count() && i < labels.size(); ++i)
            types->setItemText(i, labels.at(i));
    }
}

// Qt's own dialog, so that it speaks the program's language whatever the desktop's is.
void prepare(QFileDialog& dialog, QFileDialog::AcceptMode mode, QFileDialog::FileMode files)
{
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(mode);
    dialog.setFileMode(files);
}

} // namespace

QString QtFileDialogs::openFileName(const QString& filter)
{
    QFileDialog dialog(m_owner);
    prepare(dialog, QFileDialog::AcceptOpen, QFileDialog::ExistingFile);
    setFilters(dialog, filter);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

QString QtFileDialogs::saveFileName(const QString& filter, const QString& defaultSuffix,
                                    const QString& initialName)
{
    QFileDialog dialog(m_owner);
    prepare(dialog, QFileDialog::AcceptSave, QFileDialog::AnyFile);
    setFilters(dialog, filter);
    // A name typed without an extension takes the chosen entry's; the entry for every file
    // takes the default one.
    const QStringList labels = filter.split(QStringLiteral(";;"), Qt::SkipEmptyParts);
    const auto suffixFor = [labels, defaultSuffix](int index) {
        const QString ext =
            index >= 0 && index < labels.size() ? extensionOf(labels.at(index)) : QString();
        return ext.isEmpty() ? defaultSuffix : ext;
    };
    dialog.setDefaultSuffix(suffixFor(0));
    if (auto* types = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))) {
        QObject::connect(
            types, &QComboBox::currentIndexChanged, &dialog,
            [&dialog, suffixFor](int index) { dialog.setDefaultSuffix(suffixFor(index)); });
    }
    dialog.selectFile(initialName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}
