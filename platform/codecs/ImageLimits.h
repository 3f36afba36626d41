// Process-wide limits of Qt's image readers, set once at start-up: they are global, and setting
// them from the decoding threads would race.
#pragma once

// Reads the limits of every load (FormatGuards::LoadLimits: the pixel budget, the file size) and
// sets Qt's image-reader allocation limit from the budget.
// Call once at the start of every program that decodes, before any decoding thread starts.
void InitImageLimits();
