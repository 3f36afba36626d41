// JPEG files: our own writer, straight to libjpeg-turbo from the picture's rows.
#pragma once

#include <memory>
#include <string>

class Image;
class QIODevice;
class RowWriter;

// Quality 90 (or `quality`, 1-100, when given), baseline, 4:2:0, 96 dots an inch: the same file
// Qt's writer made from the same picture. Pictures whose colour table is all grey become grey
// files; alpha is dropped. False, with `reason` filled, when the picture is empty, the encoder
// fails or a write fails.
bool WriteJpeg(const Image& image, QIODevice& device, std::string& reason, int quality = 0);

// The rows of a picture like `like`, `height` rows high, into the file WriteJpeg makes of the
// whole: its form is the table's and the depth's, known before any row. Null with `reason` set
// when the picture is too large for the format or the encoder cannot start.
std::unique_ptr<RowWriter> OpenJpegRowWriter(const Image& like, int height, QIODevice& device,
                                             int quality, std::string& reason);
