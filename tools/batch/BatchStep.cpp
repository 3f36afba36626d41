/*
 * Carries out and checks single steps. Both RunStep and LeavesBlackAndWhite branch on whether
 * `control` is set, so the prediction follows the same choice as the run; AmountRefusal parses and
 * bounds a control's amount.
 */
#include "BatchStep.h"

#include <charconv>
#include <climits>

void RunStep(const RasterView& raster, const BatchStep& step, const OutlineSettings& outline)
{
    if (step.control)
        RunLineControl(raster, *step.control, step.amount);
    else
        RunOperation(raster, step.operation, outline);
}

bool LeavesBlackAndWhite(const BatchStep& step, bool wasBlackAndWhite)
{
    return step.control ? wasBlackAndWhite : LeavesBlackAndWhite(step.operation, wasBlackAndWhite);
}

std::optional<std::string> AmountRefusal(LineControl control, const std::string& name,
                                         const std::string& value, int& amount)
{
    const bool width = control == LineControl::Thicken || control == LineControl::Thin;
    // Thickening and thinning alone have an upper bound here; other controls take whatever a
    // positive int holds.
    const int most = width ? kMaxLineGrowth : INT_MAX;
    const char* first = value.data();
    const char* last = first + value.size();
    const auto [end, error] = std::from_chars(first, last, amount);
    // `end == last` refuses trailing text: "3px" stops at the p. A number too big for int sets
    // `error` and leaves `amount` untouched, while "0" is stored, then refused.
    if (!value.empty() && error == std::errc() && end == last && amount >= 1 && amount <= most)
        return std::nullopt;
    // Appended piecewise: GCC 12 at -O3 misreads "'" + std::string&& as an overlapping copy.
    std::string refusal = name;
    refusal += " '";
    refusal += value;
    refusal += "' is not a whole number ";
    refusal += width ? "from 1 to " + std::to_string(kMaxLineGrowth) : std::string("of at least 1");
    return refusal;
}
