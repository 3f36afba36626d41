// A transparent background for line pictures laid over something else.
#pragma once

class Image;

// Makes every pure white pixel fully transparent and leaves every other as it was (a pixel that
// was already partly transparent keeps its alpha). The picture becomes 32 bits with alpha unless
// it is so already. False, the picture unchanged, when the new bitmap cannot be had.
bool MakeWhiteTransparent(Image& image);
