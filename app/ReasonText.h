// Why a load or save failed, in the words the window uses: the English phrases that loading and
// saving give, put into Chinese through the table in res/reasons.json.
#pragma once

#include <QString>

#include <string>

namespace ReasonText {

// The Chinese for `reason`; the English phrase itself when the table does not know it. A phrase
// may hold parts (a size, the system's error) that are looked up in turn or kept as they are.
QString toChinese(const std::string& reason);
QString toChinese(const QString& reason);

} // namespace ReasonText
