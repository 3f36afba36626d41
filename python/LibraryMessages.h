// Warnings of the libraries under the module (Qt's, and libpng's through Qt's PNG reader), kept
// from the host program's standard error and handed to the package, which logs them at debug
// level: a host program's user sees them only when asking for them.
#pragma once

#include <string>
#include <vector>

namespace LibraryMessages {

// Takes over Qt's messages from now on, unless the host program already routes them.
void Capture();

// The messages since the last call, oldest first; at most the last hundred.
std::vector<std::string> Take();

} // namespace LibraryMessages
