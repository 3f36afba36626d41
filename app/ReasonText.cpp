/*
 * Looks up the unaltered reason first, then puts the result on one line.
 */
#include "ReasonText.h"

#include "OneLine.h"
#include "Reasons.h"

namespace ReasonText {

QString toChinese(const std::string& reason)
{
    return QString::fromStdString(OneLine(Reasons::Chinese(reason)));
}

} // namespace ReasonText
