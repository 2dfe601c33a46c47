// The parts of a file's description that the host's own writers put in a file, gathered from its
// attributes by name, as the general image library names them.
#pragma once
#include <optional>
#include <string>

#include "hostkit/image_file.h"

namespace hostkit {

struct FileDescription {
    std::optional<int> orientation;
    std::optional<float> resX, resY, aspect;  // aspect: PixelAspectRatio
    std::optional<std::string> unit;          // ResolutionUnit: "in", "inch", "cm", "none", ...
    std::optional<std::string> colourSpace;   // oiio:ColorSpace
    std::optional<float> gamma;               // oiio:Gamma
};

// The description in hint; false when it holds an attribute of another name or kind.
inline bool readFileDescription(const ImageFileFormat& hint, FileDescription& d)
{
    for (const FileAttribute& a : hint.attributes) {
        const bool isFloat = a.kind == FileAttribute::Kind::Float, isText = a.kind == FileAttribute::Kind::Text;
        if (a.name == "Orientation" && a.kind == FileAttribute::Kind::Integer)
            d.orientation = a.integer;
        else if (a.name == "XResolution" && isFloat)
            d.resX = a.number;
        else if (a.name == "YResolution" && isFloat)
            d.resY = a.number;
        else if (a.name == "PixelAspectRatio" && isFloat)
            d.aspect = a.number;
        else if (a.name == "ResolutionUnit" && isText)
            d.unit = a.text;
        else if (a.name == "oiio:ColorSpace" && isText)
            d.colourSpace = a.text;
        else if (a.name == "oiio:Gamma" && isFloat)
            d.gamma = a.number;
        else
            return false;
    }
    return true;
}

// How the library's JPEG and TIFF writers treat the colour space: sRGB is named in the Exif block, the linear
// and gamma-named spaces of a PNG's reading (with their gamma) leave no trace; false for any other space.
inline bool exifColourSpace(const FileDescription& d, bool& srgb)
{
    srgb = d.colourSpace && *d.colourSpace == "sRGB";
    if (!d.colourSpace)
        return !d.gamma;
    return srgb ? !d.gamma : *d.colourSpace == "linear" || d.colourSpace->rfind("Gamma", 0) == 0;
}

}  // namespace hostkit
