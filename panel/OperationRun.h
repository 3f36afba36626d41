// One press of a panel button, kept apart from the panel: an undo copy of the document's picture,
// the operation on its pixels in place, and a repaint.
#pragma once

#include "PixelPath.h"

#include <functional>

class CQuilletDoc;

enum class RunOutcome
{
    NoPicture,   // the document has no current picture: nothing happened
    Done,        // one snapshot pushed, the picture changed (an empty one stays empty), repainted
    OutOfMemory, // nothing changed; the user was told
};

// Gives the outline its settings; called once the undo copy is on the stack.
using SettingsExchange = std::function<OutlineSettings()>;
// The pixel path; the program's own RunOperation unless a caller stands in for it.
using PixelPass = std::function<void(const RasterView&, Operation, const OutlineSettings&)>;

// Runs `op` on `document`'s current picture (none when `document` is null). Only the outline
// asks `exchange` for its settings. When the undo copy or the pass's working memory cannot be
// had, the picture and the undo stack stay as they were and the document reports it.
RunOutcome RunOnDocument(CQuilletDoc* document, Operation op, const SettingsExchange& exchange = {},
                         const PixelPass& pass = PixelPass(RunOperation));
