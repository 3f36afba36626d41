// One step of a command: an operation of the window's panel, or a line control with its amount.
#pragma once

#include "LineControls.h"
#include "PixelPath.h"

#include <optional>
#include <string>

struct BatchStep
{
    BatchStep(Operation op) : operation(op) {} // NOLINT: a plain operation is a step
    BatchStep(LineControl c, int n) : control(c), amount(n) {}

    Operation operation = Operation::Outline; // when there is no control
    std::optional<LineControl> control;
    int amount = 0; // the control's N

    friend bool operator==(const BatchStep&, const BatchStep&) = default;
};

// Whether a picture is pure black and white after the step: the outline makes it so, the other
// operations and the line controls keep what it was.
bool LeavesBlackAndWhite(const BatchStep& step, bool wasBlackAndWhite);

// Runs the step in place; the outline settings only matter to the outline.
void RunStep(const RasterView& raster, const BatchStep& step, const OutlineSettings& outline);

// Why a control's amount is refused ("thicken '0' is not a whole number from 1 to 20"), for the
// batch command and the Python module alike; nothing when it is fine. `name` is the control's
// option name without dashes ("fill-holes").
std::optional<std::string> AmountRefusal(LineControl control, const std::string& name,
                                         const std::string& value, int& amount);
