// JPEG files: our own writer, straight to libjpeg-turbo from the picture's rows.
#pragma once

#include <string>

class Image;
class QIODevice;

// Quality 90 (or `quality`, 1-100, when given), baseline, 4:2:0, 96 dots an inch: the same file
// Qt's writer made from the same picture. Pictures whose colour table is all grey become grey
// files; alpha is dropped. False, with `reason` filled, when the picture is empty, the encoder
// fails or a write fails.
bool WriteJpeg(const Image& image, QIODevice& device, std::string& reason, int quality = 0);
