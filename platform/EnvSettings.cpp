/*
 * Parses positive numbers from setting texts and logs the ones that were ignored. ParsePositive
 * reports a refusal only by an empty result; WarnIgnored does the logging and uses the fallback
 * just as message text.
 */
#include "EnvSettings.h"

#include <QLoggingCategory>

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

Q_LOGGING_CATEGORY(lcSettings, "quillet.settings")

namespace EnvSettings {

std::optional<double> ParsePositive(const char* text, double max)
{
    if (!text || !*text)
        return std::nullopt;
    // strtod would skip leading blanks and read hexadecimal, "inf" and "nan"; none is meant here.
    for (const char* p = text; *p; ++p) {
        const char c = *p;
        if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '-' || c == '+'))
            return std::nullopt;
    }
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    // Refuses "5-3", where parsing stops early, and "1e999", which overflows to infinity; `max`
    // itself is accepted.
    if (end == text || *end != '\0' || !std::isfinite(value) || value <= 0.0 || value > max)
        return std::nullopt;
    return value;
}

void WarnIgnored(const char* name, const char* value, const char* expected, const char* fallback)
{
    static std::mutex lock;
    static std::set<std::string> warned;
    {
        const std::lock_guard guard(lock);
        // Keyed by name alone, so a second bad value for the same name stays silent.
        if (!warned.insert(name).second)
            return;
    }
    qCWarning(lcSettings, "%s=\"%s\" ignored: %s expected; using %s", name, value, expected,
              fallback);
}

} // namespace EnvSettings
