// Image files read and written sample for sample for end-to-end tests.
#include "tests/support/raw_image.h"

namespace testsupport {

// Moves samples between files and RawImage in the file's own sample type, with no conversion to a
// common one. Both directions set the unassociated alpha attribute, so colours are not multiplied
// by alpha on the way.
RawImage readRaw(const std::string& path)
{
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(path, &config);
    RawImage image;
    if (!in)
        return image;
    const OIIO::ImageSpec& spec = in->spec();
    image.width = spec.width;
    image.height = spec.height;
    image.channels = spec.nchannels;
    image.type = spec.format;
    // The buffer must have its full size before read_image fills it.
    image.bytes.resize(spec.image_bytes());
    in->read_image(0, 0, 0, spec.nchannels, spec.format, image.bytes.data());
    return image;
}

std::string writeRawFile(const std::string& path, const RawImage& image, const std::vector<std::string>& names)
{
    auto out = OIIO::ImageOutput::create(path);
    if (!out)
        return "no writer for " + path;
    OIIO::ImageSpec spec(image.width, image.height, image.channels, image.type);
    if (!names.empty())
        spec.channelnames = names;
    // Alpha is the last channel: index 1 of 2 or index 3 of 4.
    if (image.channels == 2 || image.channels == 4)
        spec.alpha_channel = image.channels - 1;
    spec.attribute("oiio:UnassociatedAlpha", 1);
    if (!out->open(path, spec) || !out->write_image(image.type, image.bytes.data()))
        return out->geterror();
    // Closing can still write data, so its failure counts too.
    if (!out->close())
        return out->geterror();
    return "";
}

}  // namespace testsupport
