#include "DocumentCommands.h"

#include "CommandIds.h"
#include "QuilletDoc.h"

namespace DocumentCommands {

CommandMap make(CQuilletDoc& document, std::function<void()> closeDocument)
{
    CQuilletDoc* doc = &document;
    CommandMap map(QStringLiteral("CQuilletDoc"));
    // There is no mail system to hand the picture to.
    map.on(
           ID_FILE_SEND_MAIL, QStringLiteral("OnFileSendMail"), [] {}, [] { return false; })
        .on(ID_FILE_NEW, QStringLiteral("OnFileNew"), [doc] { doc->OnFileNew(); })
        .on(ID_FILE_OPEN, QStringLiteral("OnFileOpen"), [doc] { doc->OnFileOpen(); })
        .on(ID_FILE_SAVE_AS, QStringLiteral("OnFileSaveAs"), [doc] { doc->OnFileSaveAs(); })
        .on(ID_EDIT_UNDO, QStringLiteral("OnEditUndo"), [doc] { doc->OnEditUndo(); })
        // Saving under the document's own path would store nothing: Save asks where to write.
        .on(ID_FILE_SAVE, QStringLiteral("OnFileSave"), [doc] { doc->OnFileSave(); })
        .on(ID_FILE_CLOSE, QStringLiteral("OnFileClose"), [close = std::move(closeDocument)] {
            if (close)
                close();
        });
    return map;
}

} // namespace DocumentCommands
