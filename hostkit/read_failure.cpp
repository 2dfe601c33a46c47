// The one line for a reader's failure, shared by the host's own readers and the general image library's.
#include <cctype>
#include <string>

#include "hostkit/image_file.h"

namespace hostkit {

std::string readFailureText(const std::string& formatName, const std::string& readerText, bool damaged)
{
    std::string format;
    for (const char c : formatName == "jpg"   ? std::string("jpeg")
                        : formatName == "tif" ? std::string("tiff")
                                              : formatName)
        format += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (format == "OPENEXR")
        format = "OpenEXR";
    std::string lower;
    for (const char c : readerText)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The readers say a file ends early in words of their own: libpng's "hit end of file", libjpeg's
    // "premature end", libtiff's "unexpected end", "truncated" or "short read".
    for (const char* words :
         {"end of file", "premature end", "unexpected end", "truncated", "short read", "end of data", "unexpected eof"})
        if (lower.find(words) != std::string::npos)
            return "the file ends early (damaged or cut" + (format.empty() ? std::string() : " " + format) + ")";
    return (damaged ? "the image is damaged or cut short: " : "cannot read image: ") + readerText;
}

}  // namespace hostkit
