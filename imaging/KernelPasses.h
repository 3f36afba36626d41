// The kernel passes over the channel buffers. Each reads one buffer and writes the other.
#pragma once

void ApplyGauss(int width, int height);   // source -> result, 3x3 smoothing, frame kept
void CopyBack(int width, int height);     // result -> source
void ApplySobel(int width, int height);   // source -> result, gradient magnitude, frame 255
void ApplyOpening(int width, int height); // source -> result, white where >= 5 of 9 lit
void ApplyClosing(int width, int height); // source -> result, black where <= 3 of 9 lit

// The outline's threshold value from the slider's per cent. A per cent outside 0..100 is taken
// as the nearest end rather than overflowing.
constexpr int ThresholdValue(int percent)
{
    return percent <= 0 ? 0 : percent >= 100 ? 255 : (percent * 255) / 100;
}
