#include "DocumentCommands.h"

#include "CommandIds.h"
#include "QuilletDoc.h"

namespace DocumentCommands {

CommandMap make(CQuilletDoc& document, std::function<void()> closeDocument)
{
    CQuilletDoc* doc = &document;
    CommandMap map;
    // There is no mail system to hand the picture to.
    map.disabled(ID_FILE_SEND_MAIL)
        .on(ID_FILE_NEW, [doc] { doc->OnFileNew(); })
        .on(ID_FILE_OPEN, [doc] { doc->OnFileOpen(); })
        .on(ID_FILE_SAVE_AS, [doc] { doc->OnFileSaveAs(); })
        .on(ID_EDIT_UNDO, [doc] { doc->OnEditUndo(); })
        // Saving under the document's own path would store nothing: Save asks where to write.
        .on(ID_FILE_SAVE, [doc] { doc->OnFileSave(); })
        .on(ID_FILE_CLOSE, [close = std::move(closeDocument)] {
            if (close)
                close();
        });
    return map;
}

} // namespace DocumentCommands
