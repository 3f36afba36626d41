// The document's command table: the commands CQuilletDoc answers, with the framework's document
// defaults (Save, Close, Send Mail) that stand behind them.
#pragma once

#include "CommandMap.h"

#include <functional>

class CQuilletDoc;

namespace DocumentCommands {

// `closeDocument` ends the program's one document, which closes the main window.
CommandMap make(CQuilletDoc& document, std::function<void()> closeDocument);

} // namespace DocumentCommands
