// Settings read from the environment: strict parsing, and a warning for a value that is ignored.
#pragma once

#include <optional>

namespace EnvSettings {

// The whole text as a decimal number (as strtod reads it), finite, above zero and at most `max`;
// nothing for anything else: empty, a sign of trouble after the number, zero, negative, huge.
std::optional<double> ParsePositive(const char* text, double max);

// Tells the user, once per process for each setting, that its value is ignored and what is used
// instead. A warning in the "quillet.settings" logging category, shown by default.
void WarnIgnored(const char* name, const char* value, const char* expected, const char* fallback);

} // namespace EnvSettings
