// Text from outside (a file name, a part of a reason) made safe to print on one line: control
// characters and the Unicode line and paragraph separators become visible escapes (\n, \t, \r,
// \x1b, \u0085, \u2028). Everything else, bytes that are not UTF-8 and backslashes included, stays
// as it is, so that a name without such characters prints exactly as before, and escaping twice
// changes nothing. The window, the batch command and the Python module all print through this.
#pragma once

#include <string>
#include <string_view>

std::string OneLine(std::string_view text);
