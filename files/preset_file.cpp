// Writer and reader of the preset format and the preset thumbnail.
#include "files/preset_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <sys/stat.h>

#include "files/jpeg_image.h"
#include "image/copy.h"
#include "image/pyramid.h"
#include "io/file_reasons.h"
#include "io/replace_file.h"

namespace {

// The integer settings that follow the format number, in their order in the file; the writer and the
// reader both walk this list.
constexpr std::int32_t Settings::*kPresetLeadingFields[] = {
    &Settings::glue,       &Settings::overlap,  &Settings::stripes, &Settings::warping,
    &Settings::softness,   &Settings::doublure, &Settings::color,   &Settings::zoom,
    &Settings::complexity, &Settings::hue,      &Settings::merge,
};

// Tells whether pixels may be read or written at all. The functions here test it first and treat
// an image without tiles as an absent picture, not as an error.
bool hasStorage(const TiledImage& image)
{
    return image.imageTileCount > 0 && image.tiles != nullptr;
}

// A short-lived image bound to the thumbnail's sampling table, released on every path.
struct WorkingImage {
    TiledImage image;
    // The constructor cannot return a failure, so users must look at this flag before they touch a
    // pixel.
    bool allocated = false;
    WorkingImage(const TiledImage& like, std::int32_t width, std::int32_t height)
    {
        // Initialising comes first so that the destructor has a defined record to release even
        // when the allocation fails.
        initTiledImage(image, like.samplingTable);
        allocated = allocateTiledImage(image, width, height, PixelFormat::Rgba8, kEdgeModeClamp);
    }
    ~WorkingImage() { releaseTiledImage(image); }
    // A copy would hold the same tiles pointer, and both destructors would release it.
    WorkingImage(const WorkingImage&) = delete;
    WorkingImage& operator=(const WorkingImage&) = delete;
};

// Limits a side to 0..128, so -5 becomes 0 and 500 becomes 128. Sides read from a file pass
// through here before they size an allocation.
std::int32_t clampSide(std::int32_t v)
{
    return v < 0 ? 0 : (v > kPresetThumbnailSide ? kPresetThumbnailSide : v);
}

// The stored form of an auxVector1 component: times 100 in double precision, truncated.
std::int32_t hundredths(float value)
{
    const double scaled = static_cast<double>(value) * 100.0;
    // NaN has to be caught first: both range comparisons below are false for it, and it would
    // reach the cast.
    if (std::isnan(scaled))
        return 0;
    // Converting a double that does not fit an int32 is undefined, so values beyond the range are
    // pinned to its ends. Within it 1.239 is stored as 123 and read back as 1.23, and -0.256 is
    // stored as -25.
    if (scaled >= 2147483647.0)
        return 2147483647;
    // The lowest int32 is written as a subtraction because 2147483648 does not fit an int before
    // the minus sign is applied.
    if (scaled <= -2147483648.0)
        return -2147483647 - 1;
    return static_cast<std::int32_t>(scaled);
}

// Remembers the first failed write so the caller can decide once whether the file is usable.
struct FieldWriter {
    FileHandle file;
    FileResult result = kFileOk;
    void add(FileResult r)
    {
        // Later writes are still attempted after a failure, but their results cannot replace the
        // first one. FieldReader differs: it stops touching the file.
        if (result == kFileOk)
            result = r;
    }
    void int32(std::int64_t v) { add(writeInt32BE(file, v)); }
    void bytes(const void* p, std::int64_t n) { add(writeBytes(file, p, n)); }
};

// Writes either a single 0 for no picture, or 1 followed by width, height, byte count and stream,
// the order readCompressedThumbnail expects. The picture is encoded before the first int goes out,
// because after a 1 the other four parts have to follow. Every early return writes the 0, so the
// block stays readable.
void writeThumbnailBlock(FieldWriter& out, const TiledImage& thumbnail, const PyramidStepRunner& run)
{
    if (!hasStorage(thumbnail)) {
        out.int32(0);
        return;
    }
    // Encoding starts from a 128 x 128 Rgba8 copy, so the stream's size does not depend on the
    // dimensions of the thumbnail passed in.
    WorkingImage working(thumbnail, kPresetThumbnailSide, kPresetThumbnailSide);
    if (!working.allocated) {
        out.int32(0);
        return;
    }
    copyImage(thumbnail, working.image, run);
    const std::int64_t capacity = jpegBufferSize(working.image);
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(capacity)]);
    const std::int64_t produced = buffer ? encodeJpeg(working.image, 80, {}, buffer.get(), capacity) : 0;
    // A buffer that could not be allocated also arrives here, as 0 bytes produced. The preset is
    // then saved without a picture instead of failing.
    if (produced <= 0) {
        out.int32(0);
        return;
    }
    out.int32(1);
    out.int32(jpegStreamSide(working.image.levelWidth[0]));
    out.int32(jpegStreamSide(working.image.levelHeight[0]));
    out.int32(produced);
    out.bytes(buffer.get(), produced);
}

// Reads big-endian ints until the first failure; every later read is skipped and its field kept.
struct FieldReader {
    FileHandle file;
    bool ok = true;
    void int32(std::int32_t& field)
    {
        // Once ok is false the field keeps the value it had, so callers can read several fields in
        // a row and test ok once afterwards.
        if (ok)
            ok = readInt32BE(file, field) == kFileOk;
    }
    void skip(std::int64_t n)
    {
        if (ok)
            ok = skipBytes(file, n) == kFileOk;
    }
};

// A picture read from the file, put into the thumbnail only once the file is accepted.
struct PendingPicture {
    // Stays null when no usable picture was read, and commit then leaves the thumbnail as it is.
    std::unique_ptr<WorkingImage> working;
    bool clearFirst = false;  // the old block's picture goes over the empty ramp

    void commit(TiledImage& thumbnail, const PyramidStepRunner& run) const
    {
        if (!working)
            return;
        // The stored JPEG does not need this, since its working image was cleared before decoding.
        if (clearFirst)
            clearThumbnail(thumbnail);
        copyImage(working->image, thumbnail, run);
    }
};

// The uncompressed picture block of old files: a side S and S x S RGB pixels.
bool readUncompressedPicture(FieldReader& in, const TiledImage& thumbnail, const PyramidStepRunner& run,
                             PendingPicture& picture)
{
    std::int32_t present = 0;
    in.int32(present);
    // An absent picture is normal and also returns false; the caller tells it from a failed read
    // by in.ok.
    if (!in.ok || present == 0)
        return false;
    std::int32_t side = 0, ignored = 0;
    in.int32(side);
    // The second int is read just to move past it; the picture is square and takes its size from
    // the first.
    in.int32(ignored);
    if (!in.ok)
        return false;
    side = clampSide(side);
    if (hasStorage(thumbnail) && side > 0) {
        auto working = std::make_unique<WorkingImage>(thumbnail, side, side);
        if (working->allocated) {
            // The size is computed in size_t. A side of 64 needs 12288 bytes, and the clamped
            // maximum of 128 needs 49152.
            std::vector<std::uint8_t> rgb(static_cast<std::size_t>(side) * side * 3);
            // All pixels are read before the first one is stored, so a file that ends inside the
            // picture leaves nothing pending.
            in.ok = readBytes(in.file, rgb.data(), static_cast<std::int64_t>(rgb.size())) == kFileOk;
            if (!in.ok)
                return false;
            for (std::int32_t y = 0; y < side; ++y)
                for (std::int32_t x = 0; x < side; ++x) {
                    const std::uint8_t* p = &rgb[3 * (static_cast<std::size_t>(y) * side + x)];
                    putPixelRgba8(x, y, working->image, 0, p[0], p[1], p[2], 255);
                }
            // The smaller levels are made from level 0, so this has to follow the loop that fills
            // it.
            buildPyramid(working->image, run);
            picture.working = std::move(working);
            picture.clearFirst = true;
            return true;
        }
    }
    in.skip(kPresetPictureSkip);
    return false;
}

// The compressed thumbnail block: kind, width, height, byte count, JPEG stream.
bool readCompressedThumbnail(FieldReader& in, const TiledImage& thumbnail, const PyramidStepRunner& run,
                             PresetReadReport& report, PendingPicture& picture)
{
    std::int32_t kind = 0;
    in.int32(kind);
    if (!in.ok)
        return false;
    // Kind 0 is what the writer stores for no picture. The block then counts as complete, and
    // thumbnailDecoded keeps its default of true, so nothing is reported as damaged.
    if (kind == 0) {
        report.thumbnailComplete = true;
        return false;
    }
    std::int32_t width = 0, height = 0, count = 0;
    in.int32(width);
    in.int32(height);
    in.int32(count);
    if (!in.ok)
        return false;
    width = clampSide(width);
    height = clampSide(height);
    // The block is passed over when its kind is above 1, when the thumbnail has no storage, or
    // when the count lies outside 1..49152. Just the bad count is reported as a picture that could
    // not be used; the other two leave thumbnailDecoded true.
    if (kind > 1 || !hasStorage(thumbnail) || count > kPresetThumbnailReadBuffer || count <= 0) {
        in.skip(count);
        report.thumbnailComplete = in.ok;
        report.thumbnailDecoded = kind > 1 || !hasStorage(thumbnail);
        return false;
    }
    std::vector<std::uint8_t> stream(kPresetThumbnailReadBuffer, 0);
    // The buffer has the full 49152 bytes, but count bytes are read and the same count is given to
    // decodeJpeg as the limit.
    in.ok = readBytes(in.file, stream.data(), count) == kFileOk;
    if (!in.ok)
        return false;
    report.thumbnailComplete = true;
    // Set to false in advance, so that a failed allocation and a failed decode both return with
    // the right report; success turns it back to true.
    report.thumbnailDecoded = false;
    auto working = std::make_unique<WorkingImage>(thumbnail, width, height);
    if (!working->allocated)
        return false;
    // A stream smaller than its stated size leaves pixels undecoded; they show the empty ramp.
    clearThumbnail(working->image);
    if (!decodeJpeg(stream.data(), count, working->image))
        return false;
    report.thumbnailDecoded = true;
    buildPyramid(working->image, run);
    picture.working = std::move(working);
    return true;
}

// The number of bytes in an open file, or -1.
std::int64_t fileLength(FileHandle file)
{
    // Asks the open descriptor rather than the path, so the answer is about the file that was
    // actually read.
    struct stat info;
    return ::fstat(file.fd, &info) == 0 ? static_cast<std::int64_t>(info.st_size) : -1;
}

}  // namespace

bool allocatePresetThumbnail(TiledImage& thumbnail)
{
    if (!allocateTiledImage(thumbnail, kPresetThumbnailSide, kPresetThumbnailSide, PixelFormat::Rgba8, kEdgeModeClamp))
        return false;
    // Clearing needs storage, so it follows the allocation.
    clearThumbnail(thumbnail);
    return true;
}

void clearThumbnail(TiledImage& thumbnail)
{
    // The format is tested because the loop writes with putPixelRgba8.
    if (!hasStorage(thumbnail) || thumbnail.format != PixelFormat::Rgba8)
        return;
    for (std::int32_t y = 0; y < thumbnail.levelHeight[0]; ++y) {
        // A 128-row thumbnail runs from 255 in row 0 to 128 in row 127. Rows from 255 on are black
        // instead of going negative.
        const std::int32_t grey = y < 255 ? 255 - y : 0;
        for (std::int32_t x = 0; x < thumbnail.levelWidth[0]; ++x)
            putPixelRgba8(x, y, thumbnail, 0, grey, grey, grey, 255);
    }
}

// The order of the writes below is the file format. A field added, moved or dropped here needs the
// same change in readPresetFile.
FileResult writePresetFile(const char* path, Settings& settings, const TiledImage& thumbnail,
                           const PyramidStepRunner& run)
{
    ReplacementFile replacement;
    if (const FileResult opened = beginReplacement(path, replacement); opened != kFileOk)
        return opened;
    // Done after the replacement file is open, so a path that cannot be written leaves the
    // caller's settings untouched.
    settings.settingsVersion = kPresetFormat;
    FieldWriter out{replacement.file};
    out.int32(settings.settingsVersion);
    for (std::int32_t Settings::*field : kPresetLeadingFields)
        out.int32(settings.*field);
    for (const float component : settings.auxVector1)
        out.int32(hundredths(component));
    // The 16-bit colour values take a full 32-bit int each; the reader keeps the low 16 bits.
    for (const std::uint16_t v : settings.gradientColor1)
        out.int32(v);
    for (const std::uint16_t v : settings.gradientColor2)
        out.int32(v);
    out.int32(settings.shape);
    out.int32(settings.stripeKind);
    out.int32(0);  // no uncompressed picture
    out.int32(settings.randomSeed);
    writeThumbnailBlock(out, thumbnail, run);
    // Handing over the first failure lets finishReplacement decide whether the new file may take
    // the old one's place.
    return finishReplacement(replacement, out.result);
}

// Works in three stages. The settings, the old picture block and the seed are read into copies;
// the file is then refused or accepted; after that the thumbnail block is read and everything is
// handed to the caller. A change that writes to settings or thumbnail before the refusal test
// would break the promise that a refused file changes nothing.
FileResult readPresetFile(const char* path, PresetReadMode mode, Settings& settings, TiledImage& thumbnail,
                          bool* pictureTaken, const PyramidStepRunner& run, PresetReadReport* report)
{
    PresetReadReport found;
    // The optional outputs are reset before anything can fail, so they hold defined values on
    // every return.
    if (report != nullptr)
        *report = found;
    if (pictureTaken != nullptr)
        *pictureTaken = false;
    FileHandle file;
    if (const FileResult opened = openFile(path, false, file); opened != kFileOk) {
        found.problem = PresetProblem::CannotOpen;
        if (report != nullptr)
            *report = found;
        return opened;
    }
    // Everything is read into copies first: the live record and the thumbnail change only when the
    // file is accepted as a whole.
    Settings into = settings;
    PendingPicture oldPicture, storedPicture;
    FieldReader in{file};
    std::int32_t format = 0;
    in.int32(format);
    if (!in.ok || format < kPresetFormatOldest || format > kPresetFormat) {
        // A file of no bytes is Empty. One of two bytes also fails the first read but has a
        // length, so it is NotAPreset.
        found.problem = !in.ok && fileLength(file) == 0 ? PresetProblem::Empty : PresetProblem::NotAPreset;
        closeFile(file);
        if (report != nullptr)
            *report = found;
        return kFileReadFailed;
    }
    for (std::int32_t Settings::*field : kPresetLeadingFields)
        in.int32(into.*field);
    for (float& component : into.auxVector1) {
        std::int32_t stored = 0;
        in.int32(stored);
        // The multiplication is done in double and then narrowed, the reverse of hundredths: 123
        // becomes 1.23.
        if (in.ok)
            component = static_cast<float>(static_cast<double>(stored) * 0.01);
    }
    // Formats below 190 hold no colours. Since into began as a copy of the live settings, the
    // caller's colours stay.
    if (in.ok && format >= kPresetFormatWithColours) {
        for (std::uint16_t* colour : {into.gradientColor1, into.gradientColor2})
            for (int c = 0; c < 3; ++c) {
                std::int32_t stored = 0;
                in.int32(stored);
                // The low 16 bits are kept, so 65536 becomes 0 and -1 becomes 65535.
                if (in.ok)
                    colour[c] = static_cast<std::uint16_t>(static_cast<std::uint32_t>(stored) & 0xFFFF);
            }
    }
    in.int32(into.shape);
    in.int32(into.stripeKind);
    bool taken = readUncompressedPicture(in, thumbnail, run, oldPicture);
    // The seed lies behind the picture block, so the settings are not complete until that block
    // has been read or passed over.
    in.int32(into.randomSeed);
    found.settingsComplete = in.ok;
    if (!in.ok) {
        found.problem = PresetProblem::EndsEarly;
    } else if (const ParameterInfo* outside = firstOutOfRange(into)) {
        found.problem = PresetProblem::OutOfRange;
        found.field = outside;
        // member is a pointer to a Settings field, so this fetches the offending value without a
        // case for each setting.
        found.value = into.*outside->member;
    }
    if (found.refused()) {
        closeFile(file);
        if (report != nullptr)
            *report = found;
        return kFileReadFailed;
    }
    if (format >= kPresetFormatWithThumbnail)
        taken = readCompressedThumbnail(in, thumbnail, run, found, storedPicture) || taken;
    else
        found.thumbnailComplete = true;
    // ThumbnailOnly drops the settings that were read, but the pictures below are still committed.
    if (mode == PresetReadMode::LoadAll)
        settings = into;
    // When a file holds both pictures the compressed one is copied last and is the one that stays.
    oldPicture.commit(thumbnail, run);
    storedPicture.commit(thumbnail, run);
    if (pictureTaken != nullptr)
        *pictureTaken = taken;
    if (report != nullptr)
        *report = found;
    return closeFile(file);
}

std::string presetProblemText(const PresetReadReport& report, const std::string& path)
{
    switch (report.problem) {
    case PresetProblem::None: return {};
    case PresetProblem::CannotOpen: {
        // whyNotReadable may find no reason, for which the general wording is used.
        const std::string why = whyNotReadable(path);
        return why.empty() ? "cannot be opened" : why;
    }
    case PresetProblem::Empty: return "the file is empty";
    case PresetProblem::NotAPreset: return "not a preset file";
    case PresetProblem::EndsEarly: return "damaged preset file: it ends before all its settings";
    case PresetProblem::OutOfRange: {
        if (report.field == nullptr)
            return "damaged preset file: a setting is outside its range";
        return "damaged preset file: " + std::string(report.field->scriptName) + " is " + std::to_string(report.value) +
               ", outside " + std::to_string(report.field->lo) + " to " + std::to_string(report.field->hi);
    }
    }
    // Each enumerator returns above; this covers a value that is none of them.
    return {};
}

std::string presetProblemBrief(const PresetReadReport& report, const std::string& path)
{
    switch (report.problem) {
    case PresetProblem::Empty: return "empty";
    case PresetProblem::EndsEarly: return "cut short";
    case PresetProblem::OutOfRange:
        if (report.field != nullptr)
            return std::string(report.field->scriptName) + " is " + std::to_string(report.value);
        return "a value out of range";
    // A missing file, a file that is no preset and an accepted one get the same text as in
    // presetProblemText.
    default: return presetProblemText(report, path);
    }
}

void captureThumbnail(const PreviewPicture& preview, TiledImage& thumbnail, const PyramidStepRunner& run)
{
    if (!hasStorage(thumbnail) || preview.pixels == nullptr || preview.width <= 0 || preview.height <= 0 ||
        preview.planes <= 0)
        return;
    // Clearing before the allocation means that a failure leaves the empty ramp and not an
    // outdated picture.
    clearThumbnail(thumbnail);
    const std::int32_t side = std::min(preview.width, preview.height);
    // A 300 x 200 preview gives a side of 200, left = 150 - 100 = 50 and top = 0, so 50 columns
    // are cut from each end.
    const std::int32_t left = preview.width / 2 - side / 2;
    const std::int32_t top = preview.height / 2 - side / 2;
    WorkingImage working(thumbnail, side, side);
    if (!working.allocated)
        return;
    // Distance between planes: green starts one planeSize after red and blue two.
    const std::size_t planeSize = static_cast<std::size_t>(preview.width) * static_cast<std::size_t>(preview.height);
    // Two planes are treated as grey as well, because there is no third one to read.
    const bool grey = preview.planes < 3;
    for (std::int32_t y = 0; y < side; ++y)
        for (std::int32_t x = 0; x < side; ++x) {
            const std::size_t at =
                static_cast<std::size_t>(top + y) * preview.width + static_cast<std::size_t>(left + x);
            const float r = preview.pixels[at] / 255.0f;
            const float g = grey ? r : preview.pixels[planeSize + at] / 255.0f;
            const float b = grey ? r : preview.pixels[2 * planeSize + at] / 255.0f;
            putPixelNormalized(x, y, working.image, 0, FloatChannels{r, g, b, 1.0f});
        }
    buildPyramid(working.image, run);
    copyImage(working.image, thumbnail, run);
}

void presetFileName(Settings& settings)
{
    char* name = settings.settingsName;
    // The string functions below need a terminator, so one is forced in case the name fills the
    // whole array.
    name[kSettingsNameCapacity - 1] = '\0';
    if (name[0] == '\0')
        std::memcpy(name, kDefaultSettingsName, std::strlen(kDefaultSettingsName) + 1);
    // Cuts at the last dot, so "a.b.c" ends up as "a.b.sa9".
    if (char* dot = std::strrchr(name, '.'))
        *dot = '\0';
    // Keep room for the extension in a name that fills the record.
    const std::size_t room = kSettingsNameCapacity - sizeof kPresetExtension;
    // sizeof counts the extension's terminator, so a name cut at room, four characters and the
    // final zero fill the array exactly.
    if (std::strlen(name) > room)
        name[room] = '\0';
    std::strcat(name, kPresetExtension);
}
