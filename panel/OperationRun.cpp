#include "OperationRun.h"

#include "LineDepth.h"
#include "QuilletDoc.h"
#include "Resources.h"
#include "SnapshotStack.h"
#include "WorkProgress.h"

#include <new>

RunOutcome RunOnDocument(CQuilletDoc* document, Operation op, const SettingsExchange& exchange,
                         const PixelPass& pass)
{
    if (!document || !document->m_pImage)
        return RunOutcome::NoPicture;
    Image& picture = *document->m_pImage;
    const QString label = Resources::string(IDS_WORKING);

    // A colour table without pure black and white could not show the lines as such: the picture
    // becomes 24 bits first. The copy keeps the table and depth for Undo.
    bool promoted = false;
    bool fitForLines = true;
    try {
        document->RunLongWork(
            label, false,
            [&](WorkProgress&) {
                PushSnapshot(picture);
                promoted = !CanHoldPureLines(picture);
                fitForLines = PromoteForLines(picture);
            },
            true);
    } catch (const std::bad_alloc&) {
        document->ReportOutOfMemory();
        return RunOutcome::OutOfMemory;
    }
    if (!fitForLines) {
        PopSnapshot();
        document->ReportOutOfMemory();
        return RunOutcome::OutOfMemory;
    }

    // The exchange may show a message box; it comes before any working memory is taken.
    OutlineSettings settings;
    if (op == Operation::Outline && exchange)
        settings = exchange();

    try {
        document->RunLongWork(
            label, false,
            [&](WorkProgress&) {
                const RasterView view = picture.view();
                if (!view.isEmpty())
                    pass(view, op, settings);
            },
            true);
    } catch (const std::bad_alloc&) {
        // The pass failed before writing a pixel, so the copy just pushed would undo nothing:
        // take it back and leave no trace of the run, the depth included.
        std::unique_ptr<Image> original = PopSnapshot();
        if (promoted && original)
            document->m_pImage = std::move(original);
        document->ReportOutOfMemory();
        return RunOutcome::OutOfMemory;
    }

    document->UpdateAllViews();
    return RunOutcome::Done;
}
