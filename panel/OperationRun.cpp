#include "OperationRun.h"

#include "QuilletDoc.h"
#include "SnapshotStack.h"

#include <new>

RunOutcome RunOnDocument(CQuilletDoc* document, Operation op, const SettingsExchange& exchange,
                         const PixelPass& pass)
{
    if (!document || !document->m_pImage)
        return RunOutcome::NoPicture;
    Image& picture = *document->m_pImage;

    try {
        PushSnapshot(picture);
    } catch (const std::bad_alloc&) {
        document->ReportOutOfMemory();
        return RunOutcome::OutOfMemory;
    }

    // The exchange may show a message box; it comes before any working memory is taken.
    OutlineSettings settings;
    if (op == Operation::Outline && exchange)
        settings = exchange();

    try {
        const RasterView view = picture.view();
        if (!view.isEmpty())
            pass(view, op, settings);
    } catch (const std::bad_alloc&) {
        // The pass failed before writing a pixel, so the copy just pushed would undo nothing:
        // take it back and leave no trace of the run.
        PopSnapshot();
        document->ReportOutOfMemory();
        return RunOutcome::OutOfMemory;
    }

    document->UpdateAllViews();
    return RunOutcome::Done;
}
