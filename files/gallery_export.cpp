// The presets and memory-dots gallery flows, their JPEG pictures, and the browser hand-over.
#include "files/gallery_export.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "files/iptc_block.h"
#include "files/jpeg_codec.h"
#include "io/software_metadata.h"
#include "io/text.h"

namespace {

// Guards against a second presets page being started while one is written.
bool presetsPageRunning = false;

struct RunningMark {
    bool& flag;
    explicit RunningMark(bool& f) : flag(f) { flag = true; }
    ~RunningMark() { flag = false; }
};

std::uint8_t toByte(float v)
{
    const float limited = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
    return static_cast<std::uint8_t>(limited * 255.0f);
}

// Rows of level 0 for the encoder: each channel limited to 0..1, times 255, truncated; alpha ignored.
void readImageRow(const void* context, std::int32_t y, std::int32_t width, std::uint8_t* rgb)
{
    const auto& image = *static_cast<const TiledImage*>(context);
    for (std::int32_t x = 0; x < width; ++x) {
        const FloatChannels c = getPixelNormalized(x, y, image, 0);
        rgb[3 * x] = toByte(c.r);
        rgb[3 * x + 1] = toByte(c.g);
        rgb[3 * x + 2] = toByte(c.b);
    }
}

bool isFolder(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string withSlash(std::string folder)
{
    if (folder.empty())
        return "./";
    if (folder.back() != '/')
        folder += '/';
    return folder;
}

void finishPage(GalleryPageWriter& writer, GalleryReport& report, const std::string& page, bool openBrowser)
{
    const FileResult r = endGalleryPage(writer);
    if (report.result == kFileOk)
        report.result = r;
    if (openBrowser)
        report.browserStarted = openInBrowser(page);
}

}  // namespace

std::vector<std::string> listFolderSorted(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
        });
    });
    return names;
}

bool openInBrowser(const std::string& page)
{
    std::string program = "xdg-open";
    if (const char* browser = std::getenv("BROWSER"); browser != nullptr && browser[0] != '\0') {
        program = browser;
        program = program.substr(0, program.find(':'));
    }
    if (program.empty())
        return false;

    // The grandchild runs the browser so nobody waits for it; a close-on-exec pipe tells whether exec worked.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return false;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return false;
    }
    if (child == 0) {
        ::close(report[0]);
        const pid_t runner = ::fork();
        if (runner == 0) {
            ::setsid();
            const int quiet = ::open("/dev/null", O_RDWR);
            if (quiet >= 0) {
                ::dup2(quiet, 0);
                ::dup2(quiet, 1);
                ::dup2(quiet, 2);
            }
            char* argv[] = {program.data(), const_cast<char*>(page.c_str()), nullptr};
            ::execvp(argv[0], argv);
            const int error = errno;
            [[maybe_unused]] const ssize_t n = ::write(report[1], &error, sizeof error);
            ::_exit(127);
        }
        ::_exit(runner < 0 ? 1 : 0);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t got;
    while ((got = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && got == 0;
}

bool writeGalleryPicture(const TiledImage& image, const std::string& path, std::span<const std::uint8_t> iccProfile)
{
    if (image.tiles == nullptr || image.levelWidth[0] <= 0 || image.levelHeight[0] <= 0)
        return false;
    SoftwareMetadata software;
    buildSoftwareMetadata(software, true, false);
    const std::vector<std::uint8_t> iptc = buildIptcBlock({}, utcDateToday());
    JpegMetadata metadata;
    metadata.icc = iccProfile.empty() ? nullptr : iccProfile.data();
    metadata.iccLength = static_cast<std::int64_t>(iccProfile.size());
    metadata.exif = software.bytes;
    metadata.exifLength = software.length;
    metadata.iptc = iptc.data();
    metadata.iptcLength = static_cast<std::int32_t>(iptc.size());

    JpegRowSource source;
    source.width = image.levelWidth[0];
    source.height = image.levelHeight[0];
    source.context = &image;
    source.readRow = readImageRow;

    // Room for the pixels at six bytes each plus every marker block, with their headers.
    const std::int64_t capacity = std::int64_t{jpegStreamSide(source.width)} * jpegStreamSide(source.height) * 6 +
                                  metadata.iccLength + metadata.iccLength / kJpegIccChunk * 20 + 20 +
                                  metadata.exifLength + metadata.iptcLength + 4096;
    std::vector<std::uint8_t> buffer;
    try {
        buffer.resize(static_cast<std::size_t>(capacity));
    } catch (const std::bad_alloc&) {
        return false;
    }
    const std::int64_t n = encodeJpegRows(source, kGalleryJpegQuality, metadata, buffer.data(), capacity);
    if (n <= 0)
        return false;

    FileHandle file;
    if (openFile(path.c_str(), true, file) != kFileOk)
        return false;
    const FileResult written = writeBytes(file, buffer.data(), n);
    const FileResult cut = truncateHere(file);
    closeFile(file);
    return written == kFileOk && cut == kFileOk;
}

PsdSize memoryDotPictureSize(std::int32_t filterWidth, std::int32_t filterHeight)
{
    const std::int64_t w = filterWidth < 1 ? 1 : filterWidth;
    const std::int64_t h = filterHeight < 1 ? 1 : filterHeight;
    const std::int64_t larger = std::max(w, h);
    const std::int64_t scaledW = w * kMemoryDotPictureSide / larger;
    const std::int64_t scaledH = h * kMemoryDotPictureSide / larger;
    return {static_cast<std::int32_t>(std::max<std::int64_t>(scaledW, 1)),
            static_cast<std::int32_t>(std::max<std::int64_t>(scaledH, 1))};
}

GalleryReport exportPresetsPage(const PresetsPageRequest& request, TiledImage& presetThumbnail,
                                const PresetThumbnailReader& readThumbnail)
{
    GalleryReport report;
    if (presetsPageRunning) {
        report.busy = true;
        return report;
    }
    RunningMark running(presetsPageRunning);

    const std::string folder = withSlash(request.sourceFolder);
    GalleryPageWriter writer;
    report.result = beginGalleryPage(writer, request.pagePath.c_str(), folder.c_str(), kGalleryPresetsKind, 5);
    if (report.result != kFileOk)
        return report;

    for (const std::string& name : listFolderSorted(folder)) {
        const std::string path = folder + name;
        if (isFolder(path) || findText(".sa9", name.c_str(), true) < 0)
            continue;
        if (readThumbnail)
            readThumbnail(path, presetThumbnail);
        std::string base = fileNameOf(path.c_str());
        stripExtension(base);
        writeGalleryCell(writer, base, kPresetCellSide, kPresetCellSide);
        ++report.cells;
        std::string pictureName = base;
        sanitiseFileName(pictureName);
        if (writeGalleryPicture(presetThumbnail, writer.imageFolder + pictureName + ".jpg", request.iccProfile))
            ++report.picturesWritten;
    }
    finishPage(writer, report, request.pagePath, request.openBrowser);
    return report;
}

GalleryReport exportMemoryDotsPage(const MemoryDotsPageRequest& request, const MemoryDotStore& store,
                                   const PsdRenderStep& render)
{
    GalleryReport report;
    GalleryPageWriter writer;
    report.result = beginGalleryPage(writer, request.pagePath.c_str(), nullptr, kGalleryMemoryDotsKind, 4);
    if (report.result != kFileOk)
        return report;

    const PsdSize size = memoryDotPictureSize(request.filterWidth, request.filterHeight);
    for (int slot = 0; slot < kMemoryDotSlots; ++slot) {
        if (!store.holdsSettings || !store.holdsSettings(slot))
            continue;
        const std::string base = "dot " + std::to_string(slot + 1);
        TiledImage* image =
            createTiledImage(request.owner, nullptr, size.width, size.height, request.format, kEdgeModeClamp);
        if (image != nullptr) {
            if (store.saveScratch)
                store.saveScratch();
            if (store.loadSlot)
                store.loadSlot(slot);
            if (render)
                render(*image);
            if (writeGalleryPicture(*image, writer.imageFolder + base + ".jpg", request.iccProfile))
                ++report.picturesWritten;
            if (store.restoreScratch)
                store.restoreScratch();
            destroyTiledImage(image);
        }
        writeGalleryCell(writer, base, size.width, size.height);
        ++report.cells;
    }
    finishPage(writer, report, request.pagePath, request.openBrowser);
    return report;
}
