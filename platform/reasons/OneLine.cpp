/*
 * Copies the text byte by byte in one pass, putting an escape in place of each control character
 * or line separator. It looks ahead only after a byte that can begin such a separator in UTF-8.
 */
#include "OneLine.h"

#include <cstdint>
#include <cstdio>

namespace {

void AppendEscape(std::string& out, const char* format, unsigned value)
{
    char escape[8];
    std::snprintf(escape, sizeof escape, format, value);
    out += escape;
}

} // namespace

std::string OneLine(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = std::uint8_t(text[i]);
        if (byte < 0x20 || byte == 0x7F) {
            switch (byte) {
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                AppendEscape(out, "\\x%02x", byte);
            }
            continue;
        }
        // U+0080 to U+009F (C2 80 to C2 9F) and U+2028, U+2029 (E2 80 A8, E2 80 A9) break lines
        // in some terminals and in Qt's labels.
        const auto next = [&](std::size_t k) {
            // Zero past the end matches no continuation byte, so a sequence cut short is copied
            // unchanged.
            return i + k < text.size() ? std::uint8_t(text[i + k]) : std::uint8_t(0);
        };
        if (byte == 0xC2 && next(1) >= 0x80 && next(1) <= 0x9F) {
            AppendEscape(out, "\\u%04x", next(1));
            ++i;
            continue;
        }
        if (byte == 0xE2 && next(1) == 0x80 && (next(2) == 0xA8 || next(2) == 0xA9)) {
            AppendEscape(out, "\\u%04x", 0x2000u + (next(2) - 0x80u));
            i += 2;
            continue;
        }
        out += char(byte);
    }
    return out;
}
