/*
 * Builds a reason's English from its pattern and finds the reason again from that English. Chinese
 * runs the text through Find, which yields the entry and the parts, and fills the same parts into
 * the Chinese pattern. The English wording therefore doubles as the lookup key: text that departs
 * from its pattern is no longer recognised and comes back untranslated.
 */
#include "Reasons.h"

#include <algorithm>
#include <system_error>
#include <vector>

namespace Reasons {

namespace {

// EntryOf indexes the table by the enum's value, so an entry out of place would give the wrong
// text. The loop catches a misplaced entry, the size check one left out at the end.
constexpr bool InOrder()
{
    for (std::size_t i = 0; i < kVocabulary.size(); ++i)
        if (kVocabulary[i].reason != Reason(i))
            return false;
    return kVocabulary.size() == std::size_t(Reason::Count);
}
static_assert(InOrder(), "one entry for each reason, in the order of the enum");

const Entry& EntryOf(Reason reason)
{
    return kVocabulary[std::size_t(reason)];
}

// Writes `pattern` with %1 and %2 replaced once each, never looking into what was put in.
std::string Fill(std::string_view pattern, std::string_view first, std::string_view second)
{
    std::string out;
    out.reserve(pattern.size() + first.size() + second.size());
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size() &&
            (pattern[i + 1] == '1' || pattern[i + 1] == '2')) {
            out += pattern[i + 1] == '1' ? first : second;
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

// The parts are views into the text that was searched, %1 in parts[0] and %2 in parts[1], so that
// text must outlive the match.
struct Match
{
    const Entry* entry = nullptr;
    std::string_view parts[2];
};

// Whether `text` is `pattern` with some non-empty text for each %n; the shortest parts win.
bool Matches(std::string_view pattern, std::string_view text, Match& match)
{
    const std::size_t mark = pattern.find('%');
    if (mark == std::string_view::npos || mark + 1 >= pattern.size())
        return pattern == text;
    // A text shorter than the fixed beginning fails here too, which keeps substr(mark) below
    // within range.
    if (text.substr(0, mark) != pattern.substr(0, mark))
        return false;
    const int index = pattern[mark + 1] - '1';
    if (index < 0 || index > 1)
        return false;
    const std::string_view rest = pattern.substr(mark + 2);
    const std::string_view tail = text.substr(mark);
    // Tries ever longer parts until the rest of the pattern fits. With "cannot save as .%1: not
    // one of %2" and "cannot save as .xyz: not one of png, jpg", %1 grows to "xyz"; %2 then has
    // nothing after it and must take the whole remainder. Parts are stored only on the way back
    // from a full match.
    for (std::size_t length = 1; length <= tail.size(); ++length) {
        if (Matches(rest, tail.substr(length), match)) {
            match.parts[index] = tail.substr(0, length);
            return true;
        }
    }
    return false;
}

// Entries with parts, those with the most fixed text first, so that the most specific wins
// ("cannot save as .%1: not one of %2" before "cannot save as .%1").
const std::vector<const Entry*>& WithParts()
{
    // Built and sorted once, at the first call. The pattern's whole length stands for its fixed
    // text, and entries of equal length keep the table's order.
    static const std::vector<const Entry*> entries = [] {
        std::vector<const Entry*> out;
        for (const Entry& entry : kVocabulary)
            if (entry.part != Part::None)
                out.push_back(&entry);
        std::stable_sort(out.begin(), out.end(), [](const Entry* a, const Entry* b) {
            return a->english.size() > b->english.size();
        });
        return out;
    }();
    return entries;
}

std::optional<Match> Find(std::string_view english)
{
    // Texts without parts are compared whole before any pattern is tried, so a pattern cannot
    // claim one of them.
    for (const Entry& entry : kVocabulary)
        if (entry.part == Part::None && entry.english == english)
            return Match{&entry, {}};
    for (const Entry* entry : WithParts()) {
        Match match{entry, {}};
        if (Matches(entry->english, english, match))
            return match;
    }
    return std::nullopt;
}

// Compares with the system's wording at run time, so no copy of it is kept in the table. Unknown
// words come back unchanged, as a view into the caller's text.
std::string_view SystemChinese(std::string_view english)
{
    for (const SystemEntry& entry : kSystemErrors)
        if (SystemText(entry.error) == english)
            return entry.chinese;
    return english;
}

} // namespace

std::string English(Reason reason, std::string_view first, std::string_view second)
{
    return Fill(EntryOf(reason).english, first, second);
}

std::string SystemText(int error)
{
    return std::error_code(error, std::generic_category()).message();
}

std::optional<Reason> Identify(std::string_view english)
{
    if (const std::optional<Match> match = Find(english))
        return match->entry->reason;
    return std::nullopt;
}

std::string Chinese(std::string_view english)
{
    const std::optional<Match> match = Find(english);
    if (!match)
        return std::string(english);
    const Entry& entry = *match->entry;
    // The system's words are translated before they are filled in, so both halves of "cannot open
    // file (...)" become Chinese. An unused second part is empty and stays so.
    if (entry.part == Part::System)
        return Fill(entry.chinese, SystemChinese(match->parts[0]), SystemChinese(match->parts[1]));
    return Fill(entry.chinese, match->parts[0], match->parts[1]);
}

} // namespace Reasons
