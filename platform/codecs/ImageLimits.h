// Process-wide limits of Qt's image readers, set once at start-up: they are global, and setting
// them from the decoding threads would race.
#pragma once

// Sets Qt's image-reader allocation limit from the decode budget (FormatGuards::MaxDecodePixels).
// Call once at the start of every program that decodes, before any decoding thread starts.
void InitImageLimits();
