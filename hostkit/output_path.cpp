// Output paths checked before any work, with the same words for the same fault in every command.
#include "hostkit/output_path.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <vector>

#include "hostkit/errors.h"
#include "hostkit/image_file.h"
#include "hostkit/image_library.h"

namespace hostkit {

namespace fs = std::filesystem;

namespace {

// The formats that can be written, each with its extensions ("tiff" -> tif, tiff); PNG is the host's own.
std::vector<WritableFormat> writableFormats()
{
    std::vector<WritableFormat> formats = imageLibrary().writableFormats();
    if (std::none_of(formats.begin(), formats.end(), [](const WritableFormat& f) { return f.first == "png"; }))
        formats.insert(formats.begin(), WritableFormat("png", {"png"}));
    return formats;
}

std::string lowercase(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

void checkOutputPath(const std::string& path, const std::string& where)
{
    if (path.empty())
        throw HostError(where, "the output file name is empty");
    std::error_code ec;
    const fs::path target(path);
    const fs::file_status status = fs::status(target, ec);
    if (fs::is_directory(status) || path.back() == '/')
        throw HostError(path, "cannot be written: it is a folder");
    // Renaming a finished file onto a device or a pipe would replace it, not write into it.
    if (fs::exists(status) && !fs::is_regular_file(status))
        throw HostError(path, "cannot be written: it is not a regular file");
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    if (!fs::is_directory(folder, ec))
        throw HostError(path, "cannot be written: there is no folder " + folder.string());
    // The file appears through a temporary file in the same folder, so the folder itself must take files:
    // try what the write will do, a new file there, and remove it again. Permissions alone do not tell
    // (/proc, a read-only mount, a full disk).
    std::string probe = (folder / ".prismatoria-check-XXXXXX").string();
    const int fd = ::mkostemp(probe.data(), O_CLOEXEC);
    if (fd < 0)
        throw HostError(path, "cannot be written: the folder " + folder.string() + " does not take new files (" +
                                  std::strerror(errno) + ")");
    ::close(fd);
    ::unlink(probe.c_str());
}

void checkImageOutputPath(const std::string& path, const std::string& where)
{
    checkOutputPath(path, where);
    const std::string extension = lowercase(fs::path(path).extension().string());
    // The host writes PNG, JPEG and TIFF itself, without the general library.
    if (extension == ".png" || extension == ".tif" || extension == ".tiff" || isJpegPath(path))
        return;
    if (!extension.empty())
        for (const auto& [name, extensions] : writableFormats())
            for (const std::string& e : extensions)
                if ("." + e == extension)
                    return;
    throw HostError(path, (extension.empty() ? std::string("has no extension to choose an image format by")
                                             : "'" + extension + "' is not an image format that can be written") +
                              "; the extensions that work are " + writableImageExtensions());
}

void checkImageFormatTakes(const std::string& path, const HostImage& image, const ImageFileFormat& hint)
{
    const fs::path target(path);
    const std::string folder = target.has_parent_path() ? target.parent_path().string() : std::string(".");
    const std::string extension = lowercase(target.extension().string());
    const std::string refusal = imageFormatRefusal(extension.empty() ? path : extension.substr(1), image, hint, folder);
    if (refusal.empty())
        return;
    // The other formats asked the same question, so that the list names only what holds this picture.
    std::set<std::string> all;
    std::string fits;
    for (const auto& [name, extensions] : writableFormats())
        if (imageFormatRefusal(name, image, hint, folder).empty())
            for (const std::string& e : extensions)
                if (all.insert(e).second)
                    fits += (fits.empty() ? "." : ", .") + e;
    const std::string layout = image.colourPlanes == 1   ? "grey"
                               : image.colourPlanes == 3 ? "RGB"
                                                         : std::to_string(image.colourPlanes) + "-channel";
    const std::string shape = std::to_string(image.width) + " x " + std::to_string(image.height) + " " + layout +
                              (image.hasAlpha ? " with alpha" : "") + ", " +
                              (image.depth == 32 ? std::string("32-bit float") : std::to_string(image.depth) + "-bit");
    throw HostError(path, "'" + extension + "' files cannot hold this picture (" + shape + "): " + refusal +
                              (fits.empty() ? std::string() : "; the extensions that can are " + fits));
}

bool isJpegPath(const std::string& path)
{
    const std::string extension = lowercase(fs::path(path).extension().string());
    for (const char* e : {".jpg", ".jpeg", ".jpe", ".jif", ".jfif", ".jfi"})
        if (extension == e)
            return true;
    return false;
}

std::string writableImageExtensions()
{
    std::set<std::string> all;
    std::string text;
    for (const auto& [name, extensions] : writableFormats())
        for (const std::string& e : extensions)
            if (all.insert(e).second)
                text += (text.empty() ? "." : ", .") + e;
    return text;
}

}  // namespace hostkit
