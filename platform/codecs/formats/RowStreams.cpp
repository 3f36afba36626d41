/*
 * Builds an Image from a reader's form, then has the reader fill it as one band of the picture's
 * full height.
 */
#include "RowStreams.h"

#include "Image.h"
#include "Reasons.h"

bool MakeBand(const RowForm& form, int rows, Image& band)
{
    if (!band.CreateEx(form.width, rows, form.bitsPerPixel,
                       form.alpha ? Image::createAlphaChannel : 0u))
        return false;
    if (form.colorCount > 0)
        band.SetColorTable(0, form.colorCount, form.colorTable.data());
    band.SetIccProfile(form.iccProfile);
    return true;
}

bool ReadAllRows(RowReader& reader, Image& image, std::string& reason)
{
    const RowForm& form = reader.form();
    if (!MakeBand(form, form.height, image)) {
        reason = Reasons::English(Reason::NotEnoughMemory);
        return false;
    }
    // The end check runs only once all rows are read; whichever call fails has already set the
    // reason.
    if (!reader.read(image.GetBits(), image.GetPitch(), form.height, reason) ||
        !reader.finish(reason)) {
        image.Destroy();
        return false;
    }
    return true;
}
