// The presets and memory-dots gallery flows and their JPEG pictures; io/browser.h opens a finished page.
#include "files/gallery_export.h"

#include <unistd.h>

#include <algorithm>

#include "files/jpeg_image.h"
#include "files/working_files.h"
#include "image/copy.h"
#include "io/browser.h"
#include "io/file_io.h"
#include "io/replace_file.h"
#include "io/text.h"

namespace {

// Guards against a second presets page being started while one is written.
bool presetsPageRunning = false;

// Holds a reference to the flag rather than a copy, so the destructor clears the caller's own flag
// on whichever return ends the scope, early ones included. The flag must outlive the mark.
struct RunningMark {
    bool& flag;
    explicit RunningMark(bool& f) : flag(f) { flag = true; }
    ~RunningMark() { flag = false; }
};

// Callers append a bare file name to the result, so it has to end in a slash: "presets" becomes
// "presets/", "presets/" stays as it is, and an empty folder becomes "./", which keeps the joined
// path relative instead of starting at the root.
std::string withSlash(std::string folder)
{
    if (folder.empty())
        return "./";
    if (folder.back() != '/')
        folder += '/';
    return folder;
}

// Both gallery flows end here. The first error wins: the result of closing the page is taken only
// when none was recorded before, and the picture count is checked only if that is still kFileOk.
// With 5 cells and 4 pictures the report ends as kFileWriteFailed.
void finishPage(GalleryPageWriter& writer, GalleryReport& report, const std::string& page, bool openBrowser)
{
    const FileResult r = endGalleryPage(writer);
    if (report.result == kFileOk)
        report.result = r;
    // A page with missing pictures is not a page: it fails like a page that could not be written.
    if (report.result == kFileOk && report.picturesWritten < report.cells)
        report.result = kFileWriteFailed;
    if (openBrowser)
        report.browserStarted = openInBrowser(page);
}

}  // namespace

bool writeGalleryPicture(const TiledImage& image, const std::string& path, std::span<const std::uint8_t> iccProfile)
{
    if (image.tiles == nullptr)
        return false;
    // Written beside its path and renamed over it when complete, so a failure leaves any older picture whole.
    ReplacementFile replacement;
    if (beginReplacement(path.c_str(), replacement) != kFileOk)
        return false;
    // The encoder closes the handle it is given; the replacement keeps its own for the flush and the rename.
    FileHandle copy{::dup(replacement.file.fd)};
    // When dup fails the encoder is skipped, but the failure still goes through finishReplacement,
    // so a replacement that was begun is always finished. An empty profile is passed as a null
    // pointer with length 0.
    const FileResult written =
        copy.fd < 0 ? kFileWriteFailed
                    : writeImageAsJpeg(image, copy, true, iccProfile.empty() ? nullptr : iccProfile.data(),
                                       static_cast<std::int64_t>(iccProfile.size()));
    return finishReplacement(replacement, written) == kFileOk;
}

// Sides below 1 count as 1, which also keeps the divisor above zero. The arithmetic is 64-bit
// because a large side times 300 can exceed 32 bits. 4000 x 3000 gives 300 x 225, and a small 100
// x 50 is enlarged to 300 x 150. For 10000 x 10 the short side divides down to 0 and is raised to
// 1.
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
    // A busy return leaves result at kFileOk, so callers have to look at busy to tell it from a
    // written page.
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
        // The same thumbnail serves every preset in turn, so the reader must replace its whole
        // content or the previous preset's picture would be written again. Without a reader, each
        // picture shows what the thumbnail already holds.
        if (readThumbnail)
            readThumbnail(path, presetThumbnail);
        std::string base = fileNameOf(path.c_str());
        stripExtension(base);
        writeGalleryCell(writer, base, kPresetCellSide, kPresetCellSide);
        ++report.cells;
        // Only the file name is sanitised; the cell above receives the base name unchanged. The
        // cell is counted before its picture is tried, so a failed picture leaves picturesWritten
        // behind cells for finishPage to notice.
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
    for (int slot = 0; slot < kMemoryDotCount; ++slot) {
        if (!store.holdsSettings || !store.holdsSettings(slot))
            continue;
        const std::string base = "dot " + std::to_string(slot + 1);
        TiledImage* image = createTiledImage(nullptr, size.width, size.height, request.format, kEdgeModeClamp);
        // If the image cannot be created, the swap and render are skipped but the cell below is
        // still written and counted, so finishPage reports the missing picture as a failure.
        if (image != nullptr) {
            if (store.saveScratch)
                store.saveScratch();
            const std::string refused = store.loadSlot ? store.loadSlot(slot) : std::string();
            // An empty text means the slot was loaded. A refused slot leaves through continue
            // before its cell is counted, so it does not make the page fail; slot 2 is reported as
            // dot 3.
            if (!refused.empty()) {
                // A picture of the settings in force would pass for the dot's own: the dot is left off.
                if (store.restoreScratch)
                    store.restoreScratch();
                destroyTiledImage(image);
                report.dotsLeftOff.push_back({slot + 1, refused});
                continue;
            }
            if (request.block != nullptr)
                request.block->exportKind = kGalleryExportKind;
            if (render)
                render(*image);
            if (writeGalleryPicture(*image, writer.imageFolder + base + ".jpg", request.iccProfile))
                ++report.picturesWritten;
            // Must come before the next slot's saveScratch, which would otherwise save this dot's
            // settings as the ones to return to.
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

std::string dotsLeftOffText(const GalleryReport& report)
{
    std::vector<std::string> reasons;
    std::vector<std::string> named;
    for (const GalleryReport::LeftOff& d : report.dotsLeftOff) {
        const auto at = std::find(reasons.begin(), reasons.end(), d.why);
        // The index is taken before push_back, which may invalidate the iterator. For a new reason
        // it equals the old size, exactly where the new entries of both lists land, so reasons[i]
        // and named[i] stay paired.
        const auto i = static_cast<std::size_t>(at - reasons.begin());
        if (at == reasons.end()) {
            reasons.push_back(d.why);
            named.emplace_back();
        }
        named[i] += (named[i].empty() ? "dot " : ", dot ") + std::to_string(d.dot);
    }
    std::string text;
    for (std::size_t i = 0; i < reasons.size(); ++i)
        text += (i == 0 ? "" : "; ") + named[i] + " (" + reasons[i] + ")";
    return text;
}

PresetThumbnailReader presetFileThumbnailReader(const PyramidStepRunner& run)
{
    // The runner is captured by value, so the reader can outlive the argument. The settings go
    // into a throwaway record, leaving the live ones untouched.
    return [run](const std::string& presetPath, TiledImage& thumbnail) {
        clearThumbnail(thumbnail);
        Settings discarded{};
        readPresetFile(presetPath.c_str(), PresetReadMode::ThumbnailOnly, discarded, thumbnail, nullptr, run);
    };
}

std::array<bool, kMemoryDotCount> dotsHoldingSettingsFromMap()
{
    std::int32_t persistent[kMemoryDotCount] = {};
    readDotMap(persistent);
    std::array<bool, kMemoryDotCount> holds{};
    // Any nonzero map entry counts as holding settings; the array starts zeroed, so an entry that
    // is not filled in counts as empty.
    for (int i = 0; i < kMemoryDotCount; ++i)
        holds[static_cast<std::size_t>(i)] = persistent[i] != 0;
    return holds;
}

MemoryDotFiles::~MemoryDotFiles()
{
    // Only the in-memory copy is released; live and thumbnail are references to objects owned
    // elsewhere.
    releaseTiledImage(savedThumbnail);
}

MemoryDotStore memoryDotFileStore(MemoryDotFiles& files)
{
    MemoryDotStore store;
    store.holdsSettings = [&files](int slot) {
        return slot >= 0 && slot < kMemoryDotCount && files.holds[static_cast<std::size_t>(slot)];
    };
    store.saveScratch = [&files] {
        files.saved = files.live;
        const TiledImage& t = files.thumbnail;
        // The copy's buffer is allocated on the first save and reused by later ones, so the
        // thumbnail must keep its size and format between calls. If it has no pixels or the
        // allocation fails, haveThumbnail is false and restoring skips the pixel copy.
        files.haveThumbnail = t.tiles != nullptr && (files.savedThumbnail.tiles != nullptr ||
                                                     allocateTiledImage(files.savedThumbnail, t.levelWidth[0],
                                                                        t.levelHeight[0], t.format, t.edgeMode));
        if (files.haveThumbnail)
            for (std::int32_t level = 0; level <= t.maxLevel; ++level)
                copyLevelPixels(t, level, files.savedThumbnail, level);
        writePresetFile(dotFilePath(kScratchDotIndex).path, files.live, files.thumbnail, files.run);
    };
    // Reads straight into the live settings and thumbnail, so saveScratch has to run first.
    store.loadSlot = [&files](int slot) {
        const FileRef path = dotFilePath(slot);
        PresetReadReport report;
        readPresetFile(path.path, PresetReadMode::LoadAll, files.live, files.thumbnail, nullptr, files.run, &report);
        return presetProblemText(report, path.path);
    };
    // Needs an earlier saveScratch, since live is overwritten with saved unconditionally. The file
    // is read first and the copies are applied last; the other way round the file's rounded values
    // would remain.
    store.restoreScratch = [&files] {
        readPresetFile(dotFilePath(kScratchDotIndex).path, PresetReadMode::LoadAll, files.live, files.thumbnail,
                       nullptr, files.run);
        // The file keeps two decimals of the vectors and a JPEG of the picture; the copies give back the exact state.
        files.live = files.saved;
        if (files.haveThumbnail)
            for (std::int32_t level = 0; level <= files.thumbnail.maxLevel; ++level)
                copyLevelPixels(files.savedThumbnail, level, files.thumbnail, level);
    };
    return store;
}

FileResult exportPsd(ParameterBlock& block, std::int32_t hostBitsPerChannel, const char* path,
                     const PsdDocumentSources& sources)
{
    block.exportKind = kPsdExportKind;
    block.renderTarget = kTargetImage;
    block.previewScale = 1;
    PsdExportSpec spec = makePsdExportSpec(block, hostBitsPerChannel);
    // The keywords must be in the spec before writePsdFile receives it.
    buildPsdKeywords(spec, block.settings);
    return writePsdFile(path, spec, sources);
}
