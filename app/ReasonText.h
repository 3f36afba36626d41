// Why a load or save failed, in the words the window uses: the Chinese of the named reason that
// loading or saving gave in English, on one line.
#pragma once

#include <QString>

#include <string>

namespace ReasonText {

// The Chinese for `reason`; the English itself when it names no reason of the vocabulary.
QString toChinese(const std::string& reason);

} // namespace ReasonText
