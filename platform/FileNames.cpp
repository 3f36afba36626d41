#include "FileNames.h"

#include "OneLine.h"

#include <cstdint>

namespace FileNames {

namespace {

constexpr char16_t kEscapeBase = 0xDC00;

// The range starts at 0x80 because a byte below that is a valid sequence by itself and is never
// escaped.
bool IsEscape(char16_t unit)
{
    return unit >= kEscapeBase + 0x80 && unit <= kEscapeBase + 0xFF;
}

// Length of the well-formed UTF-8 sequence starting at p (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF), or 0.
int SequenceLength(const std::uint8_t* p, std::size_t left)
{
    const std::uint8_t b = p[0];
    if (b < 0x80)
        return 1;
    int length = 0;
    std::uint8_t low = 0x80, high = 0xBF; // the allowed range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        // The second byte alone settles these cases: E0 80 80 would be overlong, ED A0 80 would be
        // the surrogate U+D800, and F4 90 80 80 would pass U+10FFFF.
        if (b == 0xE0)
            low = 0xA0;
        else if (b == 0xED)
            high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        if (b == 0xF0)
            low = 0x90;
        else if (b == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    // The length test comes first, so a sequence cut off at the end of the name is refused before
    // p[1] is read.
    if (left < std::size_t(length) || p[1] < low || p[1] > high)
        return 0;
    for (int i = 2; i < length; ++i)
        if (p[i] < 0x80 || p[i] > 0xBF)
            return 0;
    return length;
}

} // namespace

QString Decode(const QByteArray& bytes)
{
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.constData());
    const auto size = std::size_t(bytes.size());
    QString name;
    name.reserve(qsizetype(size));
    std::size_t run = 0; // start of the current stretch of valid text
    std::size_t i = 0;
    while (i < size) {
        const int length = SequenceLength(p + i, size - i);
        if (length > 0) {
            i += std::size_t(length);
            continue;
        }
        name += QString::fromUtf8(bytes.constData() + run, qsizetype(i - run));
        name += QChar(char16_t(kEscapeBase + p[i]));
        // Only one byte is escaped before scanning resumes: E2 82 41 becomes U+DCE2, U+DC82, "A".
        run = ++i;
    }
    name += QString::fromUtf8(bytes.constData() + run, qsizetype(size - run));
    return name;
}

QByteArray Encode(const QString& name)
{
    QByteArray bytes;
    bytes.reserve(name.size());
    qsizetype run = 0;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t unit = name.at(i).unicode();
        // Only a lone low surrogate is an escape; one after a high surrogate is half a character.
        if (!IsEscape(unit) || (i > 0 && name.at(i - 1).isHighSurrogate()))
            continue;
        bytes += QStringView(name).mid(run, i - run).toUtf8();
        // U+DCFF gives back the byte 0xFF.
        bytes += char(unit - kEscapeBase);
        run = i + 1;
    }
    bytes += QStringView(name).mid(run).toUtf8();
    return bytes;
}

std::filesystem::path ToPath(const QString& name)
{
    return std::filesystem::path(Encode(name).toStdString());
}

QString FromPath(const std::filesystem::path& path)
{
    return Decode(QByteArray::fromStdString(path.native()));
}

QStringList Arguments(int argc, const char* const* argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(Decode(QByteArray(argv[i])));
    return arguments;
}

QString Displayed(const QString& name)
{
    QString shown = name;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        // Replaced before the conversion below, since a lone surrogate has no UTF-8 form.
        if (IsEscape(shown.at(i).unicode()) && !(i > 0 && shown.at(i - 1).isHighSurrogate()))
            shown[i] = QChar::ReplacementCharacter;
    }
    return QString::fromStdString(OneLine(shown.toStdString()));
}

} // namespace FileNames
