// A decoder's or encoder's own message (libjpeg's, libtiff's, libheif's, libpng's, ...) is no
// reason to show anybody: its wording, language and line breaks are the library's. It goes to
// the debug category "quillet.codecs", off by default (QT_LOGGING_RULES="quillet.codecs.debug=true"
// shows it), and the user is told one of the named reasons instead.
#pragma once

#include <string_view>

void NoteLibraryText(std::string_view library, std::string_view text);
