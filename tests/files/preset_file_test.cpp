// Preset files: the byte vectors, round trips, older formats, stored pictures, hostile files and a
// failed write that must not destroy the old file.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

#include "files/jpeg_codec.h"
#include "tests/files/preset_support.h"
#include "tests/support/jpeg_support.h"
#include "tests/support/vectors.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// "glue=1 overlap=73 ... auxVector1=0.7(0x3f3504f3),... gradientColor1=245,240,222" into Settings.
Settings settingsFromInputs(const std::string& inputs)
{
    // Starts from sentinel values, so a setting the inputs leave out keeps a recognisable value
    // instead of passing for zero.
    Settings s = sentinelSettings();
    for (const std::string& token : testsupport::split(inputs, ' ')) {
        const std::size_t eq = token.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = token.substr(0, eq), value = token.substr(eq + 1);
        const auto parts = testsupport::split(value, ',');
        if (key == "auxVector1") {
            for (int i = 0; i < 3; ++i) {
                // Takes the float from its bits, not from the rounded decimal before them:
                // 0.7(0x3f3504f3) is 0.70710677. Adding 3 steps over "(0x" to the eight hex
                // digits.
                const std::size_t open = parts[i].find("(0x");
                s.auxVector1[i] = testsupport::hexToFloat(parts[i].substr(open + 3, 8));
            }
            continue;
        }
        if (key == "gradientColor1" || key == "gradientColor2") {
            std::uint16_t* colour = key == "gradientColor1" ? s.gradientColor1 : s.gradientColor2;
            for (int i = 0; i < 3; ++i)
                colour[i] = static_cast<std::uint16_t>(testsupport::toInt(parts[i]));
            continue;
        }
        const auto v = static_cast<std::int32_t>(testsupport::toInt(value));
        // The two arrays run in parallel: names[i] belongs to fields[i]. A new setting has to go
        // into both at the same place, or its value lands in another field.
        std::int32_t* fields[] = {&s.glue,     &s.overlap, &s.stripes,    &s.warping,    &s.softness,
                                  &s.doublure, &s.color,   &s.zoom,       &s.complexity, &s.hue,
                                  &s.merge,    &s.shape,   &s.stripeKind, &s.randomSeed};
        const char* names[] = {"glue", "overlap",    "stripes", "warping", "softness", "doublure",   "color",
                               "zoom", "complexity", "hue",     "merge",   "shape",    "stripeKind", "randomSeed"};
        bool known = false;
        for (std::size_t i = 0; i < std::size(names); ++i)
            if (key == names[i]) {
                *fields[i] = v;
                known = true;
            }
        // A key that matches no field fails the test instead of being dropped silently.
        EXPECT_TRUE(known) << key;
    }
    return s;
}

Bytes readBack(const std::string& path)
{
    return fileBytes(path);
}

}  // namespace

TEST(PresetFile, FieldsMatchTheByteVectors)
{
    ScratchFolder scratch;
    const auto table = testsupport::loadVectors("bytes.tsv");
    int rows = 0;
    for (const auto& row : table.rows) {
        if (row["name"] != "presetFields")
            continue;
        SCOPED_TRACE(row["inputs"]);
        for (const bool withThumbnail : {false, true}) {
            // Built anew for each pass, because the check below expects the writer to have set
            // settingsVersion in this very object.
            Settings settings = settingsFromInputs(row["inputs"]);
            PresetThumbnail thumbnail(withThumbnail);
            const std::string path = scratch.file("vector.sa9");
            ASSERT_EQ(writePresetFile(path.c_str(), settings, thumbnail.image), kFileOk);
            EXPECT_EQ(settings.settingsVersion, 200);
            const Bytes bytes = readBack(path);
            const auto length = static_cast<std::size_t>(testsupport::toInt(row["length"]));
            // Guards the slices below: even without a picture, the 4 bytes of the thumbnail kind
            // follow the settings.
            ASSERT_GE(bytes.size(), length + 4);
            EXPECT_EQ(testsupport::bytesToHex(Bytes(bytes.begin(), bytes.begin() + static_cast<long>(length))),
                      row["hex"]);
            // Then the thumbnail block: 0 alone without a picture, else 1, 128, 128, n and n bytes.
            FileBuilder expectKind;
            expectKind.i32(withThumbnail ? 1 : 0);
            EXPECT_EQ(Bytes(bytes.begin() + static_cast<long>(length), bytes.begin() + static_cast<long>(length) + 4),
                      expectKind.bytes);
            if (!withThumbnail) {
                EXPECT_EQ(bytes.size(), length + 4);
            } else {
                FileBuilder sides;
                sides.i32(128).i32(128);
                EXPECT_EQ(Bytes(bytes.begin() + static_cast<long>(length) + 4,
                                bytes.begin() + static_cast<long>(length) + 12),
                          sides.bytes);
                // The stream length is a big-endian int after the kind and the two sides, so it
                // starts 12 bytes into the block.
                const std::size_t n = (std::size_t{bytes[length + 12]} << 24) |
                                      (std::size_t{bytes[length + 13]} << 16) | (std::size_t{bytes[length + 14]} << 8) |
                                      bytes[length + 15];
                // Four ints and the stream must end the file exactly; a byte too many or too few
                // fails here.
                EXPECT_EQ(bytes.size(), length + 16 + n);
                // The stream begins directly after its length with the JPEG start marker.
                EXPECT_EQ(bytes[length + 16], 0xFF);
                EXPECT_EQ(bytes[length + 17], 0xD8);
            }
        }
        ++rows;
    }
    // Compares the number of rows checked with the table, so a table that yields no matching rows
    // cannot pass by doing nothing.
    EXPECT_TRUE(testsupport::comparedEveryRow(table, rows, testsupport::rowsWhere("name", "presetFields")));
}

TEST(PresetFile, RoundTripKeepsEveryFieldButAuxVectorHundredths)
{
    ScratchFolder scratch;
    const std::string path = scratch.file("look.sa9");
    writeFileBytes(path, Bytes(200000, 0xAB));  // an older, longer file: nothing of it may survive
    Settings written = distinctSettings();
    PresetThumbnail picture;
    // Red follows x, green follows y, and blue jumps at the middle, so a mirrored or transposed
    // picture would differ widely. Doubling 127 gives 254, which still fits a byte.
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x)
            putPixelRgba8(x, y, picture.image, 0, x * 2, y * 2, x < 64 ? 30 : 220, 255);
    ASSERT_EQ(writePresetFile(path.c_str(), written, picture.image), kFileOk);
    // The old file had 200000 bytes, so a short result shows that it was replaced and not written
    // over from its start.
    EXPECT_LT(readBack(path).size(), 60000u);

    Settings loaded = sentinelSettings();
    PresetThumbnail thumbnail;
    bool taken = false;
    ASSERT_EQ(readPresetFile(path.c_str(), PresetReadMode::LoadAll, loaded, thumbnail.image, &taken), kFileOk);
    EXPECT_TRUE(taken);
    // Begins with what was written and changes only what the format alters or leaves out; any
    // other difference then fails the comparison of whole structs.
    Settings expected = written;
    expected.auxVector1[0] = 0.7f;    // 70 x 0.01
    expected.auxVector1[1] = -1.23f;  // -123 x 0.01
    expected.auxVector1[2] = 3.0f;
    // Not stored: the reader's own values stay.
    std::memcpy(expected.auxVector2, loaded.auxVector2, sizeof expected.auxVector2);
    // These fields are copied from the loaded object, so the comparison says nothing about their
    // values.
    expected.settingsVersion = loaded.settingsVersion;
    std::memcpy(expected.settingsName, loaded.settingsName, sizeof expected.settingsName);
    EXPECT_TRUE(sameBytes(loaded, expected));
    EXPECT_EQ(loaded.auxVector1[0], 0.7f);
    EXPECT_EQ(loaded.gradientColor1[2], 65535);
    EXPECT_EQ(loaded.randomSeed, -123456);
    int worst = 0;
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) {
            const IntChannels a = getPixelRgba8(x, y, picture.image, 0), b = getPixelRgba8(x, y, thumbnail.image, 0);
            // Keeps the worst error of a single channel, since the picture went through lossy
            // JPEG. Alpha is compared exactly, because the stream carries none and the reader has
            // to supply 255.
            worst = std::max({worst, std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
            ASSERT_EQ(b.a, 255);
        }
    EXPECT_LE(worst, 24);

    // ThumbnailOnly takes the picture and nothing else.
    Settings untouched = sentinelSettings();
    PresetThumbnail other;
    ASSERT_EQ(readPresetFile(path.c_str(), PresetReadMode::ThumbnailOnly, untouched, other.image, &taken), kFileOk);
    EXPECT_TRUE(taken);
    EXPECT_TRUE(sameBytes(untouched, sentinelSettings()));
    // Exact equality is right here, unlike the comparison with the source picture: both images
    // come from the same stored stream.
    EXPECT_EQ(levelZero(other.image), levelZero(thumbnail.image));
}

TEST(PresetFile, OlderFormatsAndEmptyPictureBlocks)
{
    ScratchFolder scratch;
    const std::string path = scratch.file("old.sa9");
    struct Case {
        const char* what;
        FileBuilder file;
        bool coloursRead;
    };
    // After the settings come the picture flag 0 and the seed 42. In format 200 a thumbnail kind
    // follows the seed. Only format 180 leaves the gradient colours unread.
    Case cases[] = {
        {"format 180, empty picture block", FileBuilder().head(180).i32(0).i32(42), false},
        // A format 190 file never has a compressed block: what follows is not read.
        {"format 190", FileBuilder().head(190).i32(0).i32(42).i32(1).i32(16).i32(16).i32(3).i32(0), true},
        {"format 200, thumbnail kind 0", FileBuilder().head(200).i32(0).i32(42).i32(0), true},
        {"format 200, kind 2 is skipped",
         FileBuilder().head(200).i32(0).i32(42).i32(2).i32(16).i32(16).i32(3).raw({1, 2, 3}), true},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFileBytes(path, c.file.bytes);
        Settings s = sentinelSettings();
        PresetThumbnail thumbnail;
        // Marks one pixel of the empty ramp. A reader that merely reset the thumbnail would erase
        // the mark and be noticed.
        putPixelRgba8(3, 3, thumbnail.image, 0, 1, 2, 3, 4);
        const auto before = levelZero(thumbnail.image);
        // Starts as true, so the reader has to clear it itself.
        bool taken = true;
        ASSERT_EQ(readPresetFile(path.c_str(), PresetReadMode::LoadAll, s, thumbnail.image, &taken), kFileOk);
        EXPECT_FALSE(taken);
        EXPECT_EQ(levelZero(thumbnail.image), before);
        EXPECT_EQ(s.glue, 3);
        EXPECT_EQ(s.merge, 2);
        EXPECT_EQ(s.auxVector1[1], -1.23f);
        EXPECT_EQ(s.shape, 5);
        EXPECT_EQ(s.stripeKind, 4);
        EXPECT_EQ(s.randomSeed, 42);
        if (c.coloursRead) {
            EXPECT_EQ(s.gradientColor1[0], 10);
            EXPECT_EQ(s.gradientColor1[2], 30);
            // The file holds a full int for each colour channel, but the field has 16 bits, so the
            // higher bits are dropped.
            EXPECT_EQ(s.gradientColor2[0], 0x41);  // the low 16 bits
            EXPECT_EQ(s.gradientColor2[2], 60);
        } else {
            // 4321 is the sentinel value of the gradient colours: format 180 must leave the
            // caller's colours alone.
            EXPECT_EQ(s.gradientColor1[0], 4321);
            EXPECT_EQ(s.gradientColor2[2], 4321);
        }
    }
}

TEST(PresetFile, UncompressedPictureBlock)
{
    ScratchFolder scratch;
    const std::string path = scratch.file("picture.sa9");
    // A 2 x 2 picture: red, green / blue, white; stretched over the whole thumbnail.
    const Bytes pixels = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
    // The flag 1, the side 2 and one more int, then 2 x 2 x 3 = 12 bytes of pixels and the seed.
    // Reading back 77 shows that exactly those 12 bytes were consumed.
    writeFileBytes(path, FileBuilder().head(180).i32(1).i32(2).i32(0).raw(pixels).i32(77).bytes);
    Settings s = sentinelSettings();
    PresetThumbnail thumbnail;
    bool taken = false;
    ASSERT_EQ(readPresetFile(path.c_str(), PresetReadMode::LoadAll, s, thumbnail.image, &taken), kFileOk);
    EXPECT_TRUE(taken);
    EXPECT_EQ(s.randomSeed, 77);
    // Points well inside the corner quarters, away from the middle, where stretching may blend
    // neighbouring colours. 117 mirrors 10, as 127 - 10.
    const IntChannels topLeft = getPixelRgba8(10, 10, thumbnail.image, 0);
    const IntChannels bottomRight = getPixelRgba8(117, 117, thumbnail.image, 0);
    EXPECT_GT(topLeft.r, 200);
    EXPECT_LT(topLeft.g, 60);
    EXPECT_GT(bottomRight.r, 200);
    EXPECT_GT(bottomRight.b, 200);
    EXPECT_EQ(bottomRight.a, 255);

    // A reader without a thumbnail skips 12288 bytes after the three ints, whatever the side says.
    Bytes skipped(kPresetPictureSkip, 0x5A);
    writeFileBytes(path, FileBuilder().head(180).i32(1).i32(2).i32(0).raw(skipped).i32(78).bytes);
    PresetThumbnail none(false);
    ASSERT_EQ(readPresetFile(path.c_str(), PresetReadMode::LoadAll, s, none.image, &taken), kFileOk);
    EXPECT_FALSE(taken);
    EXPECT_EQ(s.randomSeed, 78);
}

TEST(PresetFile, StoredThumbnailOf64x48IsStretched)
{
    ScratchFolder scratch;
    Bytes rgb(64 * 48 * 3);
    // Red on the left half and blue on the right. The edge at column 32 of 64 falls at 64 of 128
    // once the picture is stretched.
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            std::uint8_t* p = &rgb[3 * (y * 64 + x)];
            p[0] = x < 32 ? 230 : 20;
            p[1] = 40;
            p[2] = x < 32 ? 20 : 230;
        }
    Bytes stream(64 * 48 * 6);
    // Calls the encoder directly with a buffer of 6 bytes per pixel, 18432 in all, and then cuts
    // the stream to the length it reports.
    const std::int64_t n = encodeJpegRows(rgbRowSource({64, 48, rgb.data()}), 80, {}, stream.data(),
                                          static_cast<std::int64_t>(stream.size()));
    ASSERT_GT(n, 0);
    stream.resize(static_cast<std::size_t>(n));
    const std::string path = scratch.file("small.sa9");
    writeFileBytes(path, FileBuilder().head(200).i32(0).i32(1).i32(1).i32(64).i32(48).i32(n).raw(stream).bytes);
    Settings s = sentinelSettings();
    PresetThumbnail thumbnail;
    bool taken = false;
    ASSERT_EQ(readPresetFile(path.c_str(), PresetReadMode::LoadAll, s, thumbnail.image, &taken), kFileOk);
    EXPECT_TRUE(taken);
    // Rows 64 and 125 and column 107 lie outside a 64 x 48 picture, so they have these colours
    // only if it was stretched in both directions.
    for (const int y : {2, 64, 125}) {
        const IntChannels left = getPixelRgba8(20, y, thumbnail.image, 0);
        const IntChannels right = getPixelRgba8(107, y, thumbnail.image, 0);
        EXPECT_GT(left.r, 200) << y;
        EXPECT_LT(left.b, 50) << y;
        EXPECT_GT(right.b, 200) << y;
        EXPECT_LT(right.r, 50) << y;
    }

    // The same stream stated as 128 x 128: what it does not cover shows the empty ramp.
    writeFileBytes(path, FileBuilder().head(200).i32(0).i32(1).i32(1).i32(128).i32(128).i32(n).raw(stream).bytes);
    // Reuses the thumbnail that still holds the stretched picture, so the uncovered part must be
    // cleared as well. At row 60 the ramp is 255 - 60 = 195.
    ASSERT_EQ(readPresetFile(path.c_str(), PresetReadMode::LoadAll, s, thumbnail.image, &taken), kFileOk);
    EXPECT_TRUE(taken);
    EXPECT_GT(getPixelRgba8(10, 10, thumbnail.image, 0).r, 200);
    for (const int y : {60, 100, 127}) {
        const IntChannels p = getPixelRgba8(100, y, thumbnail.image, 0);
        EXPECT_EQ(p.r, 255 - y);
        EXPECT_EQ(p.b, 255 - y);
    }
}

namespace {

// Preset files whose settings are whole and whose thumbnail block is not: declared stream lengths the
// reader must not follow, and a stream that does not decode (whole is a file as written, with its picture).
struct DamagedThumbnail {
    const char* what;
    Bytes file;
};

// Each entry has valid settings with the seed 5 and one defect in its thumbnail block, so a
// failing case points at a single rule. whole must be a format 200 file with a compressed
// thumbnail and no uncompressed picture, because the stream is found at a fixed offset.
std::vector<DamagedThumbnail> damagedThumbnails(const Bytes& whole)
{
    // The settings take 25 ints and the thumbnail's kind, sides and length take 4 more: 29 x 4 =
    // 116 bytes before the stream.
    const Bytes stream(whole.begin() + 116, whole.end());
    Bytes corrupt = stream;
    // Overwrites the 0xFF that should introduce the next marker; the length stays right.
    corrupt[2] = 0x00;  // the marker after SOI
    // The first entry really contains the bytes it declares, one more than the read buffer holds,
    // so only the buffer's limit can stop it. The huge sides come with a correct length and an
    // intact stream, which leaves the sides as the only reason to refuse.
    return {
        {"longer than the read buffer", FileBuilder()
                                            .head(200)
                                            .i32(0)
                                            .i32(5)
                                            .i32(1)
                                            .i32(128)
                                            .i32(128)
                                            .i32(kPresetThumbnailReadBuffer + 1)
                                            .raw(Bytes(kPresetThumbnailReadBuffer + 1, 0xFF))
                                            .bytes},
        {"longer than the file",
         FileBuilder().head(200).i32(0).i32(5).i32(1).i32(128).i32(128).i32(40000).raw(stream).bytes},
        {"negative length", FileBuilder().head(200).i32(0).i32(5).i32(1).i32(128).i32(128).i32(-8).raw(stream).bytes},
        {"huge sides", FileBuilder()
                           .head(200)
                           .i32(0)
                           .i32(5)
                           .i32(1)
                           .i32(0x7FFFFFFF)
                           .i32(-3)
                           .i32(static_cast<std::int64_t>(stream.size()))
                           .raw(stream)
                           .bytes},
        {"corrupt stream", FileBuilder()
                               .head(200)
                               .i32(0)
                               .i32(5)
                               .i32(1)
                               .i32(128)
                               .i32(128)
                               .i32(static_cast<std::int64_t>(corrupt.size()))
                               .raw(corrupt)
                               .bytes},
    };
}

}  // namespace

TEST(PresetFile, HostileFilesNeverCrashAndAreTakenWholeOrNotAtAll)
{
    ScratchFolder scratch;
    Settings written = distinctSettings();
    PresetThumbnail picture;
    const std::string good = scratch.file("good.sa9");
    ASSERT_EQ(writePresetFile(good.c_str(), written, picture.image), kFileOk);
    const Bytes whole = readBack(good);
    // The format number is int 0 and the seed int 24. A cut at 99 bytes still lacks part of the
    // seed; at 100 the settings are complete.
    constexpr std::size_t kSettingsBytes = 25 * 4;  // the format number up to the seed

    // Cut at every byte: a file that ends before its seed changes nothing; one cut inside the thumbnail
    // block gives its settings and keeps the old picture.
    PresetThumbnail thumbnail;
    // Marks a pixel, so that both a new picture and a return to the empty ramp would change the
    // thumbnail.
    putPixelRgba8(0, 0, thumbnail.image, 0, 9, 9, 9, 9);
    const auto before = levelZero(thumbnail.image);
    const std::string cut = scratch.file("cut.sa9");
    for (std::size_t length = 0; length < whole.size(); ++length) {
        writeFileBytes(cut, Bytes(whole.begin(), whole.begin() + static_cast<long>(length)));
        // Both modes must judge the file alike; they differ only in whether the settings reach the
        // caller.
        for (const PresetReadMode mode : {PresetReadMode::LoadAll, PresetReadMode::ThumbnailOnly}) {
            Settings s = sentinelSettings();
            bool taken = true;
            PresetReadReport report;
            const FileResult r =
                readPresetFile(cut.c_str(), mode, s, thumbnail.image, &taken, runPyramidStepsInOrder, &report);
            ASSERT_FALSE(taken) << length;
            if (length < kSettingsBytes) {
                ASSERT_EQ(r, kFileReadFailed) << length;
                // With fewer than 4 bytes there is no complete format number, so 1 to 3 bytes are
                // no preset at all, while 4 to 99 bytes are a preset that stops early.
                ASSERT_EQ(report.problem, length == 0  ? PresetProblem::Empty
                                          : length < 4 ? PresetProblem::NotAPreset
                                                       : PresetProblem::EndsEarly)
                    << length;
                ASSERT_TRUE(sameBytes(s, sentinelSettings())) << length;
            } else {
                // From 100 bytes on the read succeeds. At exactly 100 even the thumbnail kind is
                // absent, and that too counts as a damaged thumbnail.
                ASSERT_EQ(r, kFileOk) << length;
                ASSERT_TRUE(report.thumbnailDamaged()) << length;
                // -777 and 4321 are the sentinels: ThumbnailOnly must not touch the settings even
                // when they are complete.
                ASSERT_EQ(s.randomSeed, mode == PresetReadMode::LoadAll ? written.randomSeed : -777) << length;
                ASSERT_EQ(s.gradientColor2[2], mode == PresetReadMode::LoadAll ? written.gradientColor2[2] : 4321);
            }
            // Comparing the picture at each length would repeat much work. Nothing restores the
            // thumbnail between lengths, so a change made at a length not compared here still
            // shows in the check after the loop.
            if (length % 97 == 0) {
                ASSERT_EQ(levelZero(thumbnail.image), before) << length;
            }
        }
    }
    EXPECT_EQ(levelZero(thumbnail.image), before);

    // Declared stream lengths the reader must not follow, and a stream that does not decode: the
    // settings are whole, so they are taken and the picture is reported damaged.
    for (const DamagedThumbnail& c : damagedThumbnails(whole)) {
        SCOPED_TRACE(c.what);
        writeFileBytes(cut, c.file);
        Settings s = sentinelSettings();
        // Set to true beforehand, so a reader that returns early without clearing it fails.
        bool taken = true;
        PresetReadReport report;
        ASSERT_EQ(readPresetFile(cut.c_str(), PresetReadMode::LoadAll, s, thumbnail.image, &taken,
                                 runPyramidStepsInOrder, &report),
                  kFileOk);
        EXPECT_FALSE(taken);
        EXPECT_TRUE(report.thumbnailDamaged());
        // The settings come from the damaged file itself, 3 from its head and 5 as its seed, so
        // they were really read and not left at their sentinels.
        EXPECT_EQ(s.glue, 3);
        EXPECT_EQ(s.randomSeed, 5);
        EXPECT_EQ(levelZero(thumbnail.image), before);
    }

    Settings s = sentinelSettings();
    EXPECT_EQ(readPresetFile(scratch.file("missing.sa9").c_str(), PresetReadMode::LoadAll, s, thumbnail.image),
              kFileCannotOpen);
    EXPECT_TRUE(sameBytes(s, sentinelSettings()));
    // A folder given as the path counts as a file that cannot be opened, not as a failed read.
    EXPECT_EQ(readPresetFile(scratch.path.c_str(), PresetReadMode::LoadAll, s, thumbnail.image), kFileCannotOpen);
}

namespace {

// Files every reader of stored settings refuses, each with the problem, its text and its brief form:
// other files, an empty one, one cut before its settings, and whole (a file as written, with a picture)
// with one setting replaced by a value outside its range.
struct RefusedFile {
    const char* what;
    Bytes file;
    PresetProblem problem;
    const char* text;
    const char* brief;  // for lists on the dialog's status line
};

// Each entry departs from whole in one respect, so the expected problem has a single cause. The
// texts are compared word for word, which means that a change to a message or to a setting's range
// has to be repeated here.
std::vector<RefusedFile> refusedFiles(const Bytes& whole)
{
    // Replaces one int of the file, counted from the format number at 0 and written big-endian:
    // index 11 with 100 sets bytes 44 to 47 to 0, 0, 0, 100.
    const auto withInt = [&whole](std::size_t index, std::uint32_t v) {
        Bytes b = whole;
        for (int i = 0; i < 4; ++i)
            b[index * 4 + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
        return b;
    };
    // Changes only the first bytes and keeps the length and the rest, so the file is refused for
    // its beginning and not for being short.
    const auto withHead = [&whole](const Bytes& head) {
        Bytes b = whole;
        std::copy(head.begin(), head.end(), b.begin());
        return b;
    };
    // Int 1 is glue, 2 overlap, 11 merge, 21 shape and 22 the stripe kind. The cut at 96 bytes
    // keeps 24 ints and loses just the seed. Format 201 is one above the 200 that the writer
    // stores.
    return {
        {"a PNG file", withHead({0x89, 'P', 'N', 'G', 13, 10, 26, 10}), PresetProblem::NotAPreset, "not a preset file",
         "not a preset file"},
        {"a text", withHead({'h', 'e', 'l', 'l', 'o'}), PresetProblem::NotAPreset, "not a preset file",
         "not a preset file"},
        {"format 0", withInt(0, 0), PresetProblem::NotAPreset, "not a preset file", "not a preset file"},
        {"format 201", withInt(0, 201), PresetProblem::NotAPreset, "not a preset file", "not a preset file"},
        {"empty", Bytes{}, PresetProblem::Empty, "the file is empty", "empty"},
        {"cut before the seed", Bytes(whole.begin(), whole.begin() + 96), PresetProblem::EndsEarly,
         "damaged preset file: it ends before all its settings", "cut short"},
        {"glue 2147483647", withInt(1, 0x7FFFFFFF), PresetProblem::OutOfRange,
         "damaged preset file: glue is 2147483647, outside 1 to 62", "glue is 2147483647"},
        {"merge 100", withInt(11, 100), PresetProblem::OutOfRange, "damaged preset file: merge is 100, outside 1 to 4",
         "merge is 100"},
        {"shape -5", withInt(21, static_cast<std::uint32_t>(-5)), PresetProblem::OutOfRange,
         "damaged preset file: shape is -5, outside 1 to 7", "shape is -5"},
        {"stripe kind 0", withInt(22, 0), PresetProblem::OutOfRange,
         "damaged preset file: stripe kind is 0, outside 1 to 4", "stripe kind is 0"},
        {"overlap 101", withInt(2, 101), PresetProblem::OutOfRange,
         "damaged preset file: overlap is 101, outside 0 to 100", "overlap is 101"},
    };
}

}  // namespace

// One rule for every reader of stored settings: a file that is no preset, ends before its settings or
// holds a setting outside its range changes neither the settings nor the picture, and says why.
TEST(PresetFile, RefusedFilesChangeNothingAndSayWhy)
{
    ScratchFolder scratch;
    // A whole file with a picture, then the same with one setting replaced at its place in the file.
    Settings written = distinctSettings();
    PresetThumbnail picture;
    // Differs from the empty ramp, so a picture taken from a refused file would show in the
    // comparison with before.
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x)
            putPixelRgba8(x, y, picture.image, 0, 200, x, y, 255);
    const std::string good = scratch.file("good.sa9");
    ASSERT_EQ(writePresetFile(good.c_str(), written, picture.image), kFileOk);
    const Bytes whole = readBack(good);
    const std::string path = scratch.file("refused.sa9");
    for (const RefusedFile& c : refusedFiles(whole)) {
        SCOPED_TRACE(c.what);
        writeFileBytes(path, c.file);
        // ThumbnailOnly must refuse too: a setting out of range makes the file unusable even for a
        // caller that wants only its picture.
        for (const PresetReadMode mode : {PresetReadMode::LoadAll, PresetReadMode::ThumbnailOnly}) {
            Settings s = sentinelSettings();
            PresetThumbnail thumbnail;
            const auto before = levelZero(thumbnail.image);
            bool taken = true;
            PresetReadReport report;
            EXPECT_EQ(readPresetFile(path.c_str(), mode, s, thumbnail.image, &taken, runPyramidStepsInOrder, &report),
                      kFileReadFailed);
            EXPECT_FALSE(taken);
            EXPECT_TRUE(sameBytes(s, sentinelSettings()));
            EXPECT_EQ(levelZero(thumbnail.image), before);
            EXPECT_EQ(report.problem, c.problem);
            // A refused file is not also reported as having a damaged thumbnail; the two outcomes
            // exclude each other here.
            EXPECT_FALSE(report.thumbnailDamaged());
            EXPECT_EQ(presetProblemText(report, path), c.text);
            EXPECT_EQ(presetProblemBrief(report, path), c.brief);
        }
    }

    // The file as written is taken whole, picture and all.
    Settings s = sentinelSettings();
    PresetThumbnail thumbnail;
    PresetReadReport report;
    bool taken = false;
    ASSERT_EQ(readPresetFile(good.c_str(), PresetReadMode::LoadAll, s, thumbnail.image, &taken, runPyramidStepsInOrder,
                             &report),
              kFileOk);
    EXPECT_TRUE(taken);
    EXPECT_FALSE(report.refused());
    EXPECT_FALSE(report.thumbnailDamaged());
    // An accepted file has an empty text, so callers can tell from the text alone that there is
    // nothing to report.
    EXPECT_EQ(presetProblemText(report, good), "");
    EXPECT_EQ(s.merge, written.merge);

    // Files that cannot be opened name the system's reason.
    PresetReadReport missing;
    // The pointer for taken may be null when the caller does not need it.
    readPresetFile(scratch.file("missing.sa9").c_str(), PresetReadMode::LoadAll, s, thumbnail.image, nullptr,
                   runPyramidStepsInOrder, &missing);
    EXPECT_EQ(missing.problem, PresetProblem::CannotOpen);
    EXPECT_EQ(presetProblemText(missing, scratch.file("missing.sa9")), "no such file");
    // Same report, other path, other reason: the text depends on the path passed here and not only
    // on what the report recorded.
    EXPECT_EQ(presetProblemText(missing, scratch.path), "it is a folder");
}

TEST(PresetFile, AFailedWriteLeavesTheOldFile)
{
    ScratchFolder scratch;
    const std::string path = scratch.file("named.sa9");
    Settings first = distinctSettings();
    PresetThumbnail picture;
    ASSERT_EQ(writePresetFile(path.c_str(), first, picture.image), kFileOk);
    // The mode is set explicitly, so the check after the rewrite does not depend on the umask of
    // the test run.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    const Bytes old = readBack(path);

    // Files may grow to 60 bytes only: the new preset cannot be written completely.
    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Exceeding the limit raises SIGXFSZ, whose default action ends the process. Ignored, it lets
    // the write fail with an error that the writer can report.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again afterwards. 60 bytes are fewer than the 100 of the settings alone.
    small.rlim_cur = 60;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    Settings second = distinctSettings();
    second.glue = 1;
    // The result is kept and checked after the limit and the handler are restored; a failing
    // ASSERT before that would leave the test with both still changed.
    const FileResult result = writePresetFile(path.c_str(), second, picture.image);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(result, kFileWriteFailed);
    // Compares the content and not just the length, so a partly overwritten file would be found as
    // well.
    EXPECT_EQ(readBack(path), old);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(scratch.path))
        ++entries;
    EXPECT_EQ(entries, 1u);  // no temporary file left behind

    // A successful rewrite keeps the file's permissions.
    ASSERT_EQ(writePresetFile(path.c_str(), second, picture.image), kFileOk);
    // Shows that this write really replaced the file, without which the permission check would
    // prove nothing.
    EXPECT_NE(readBack(path), old);
    // The same as the 0640 set above: read and write for the owner, read for the group.
    EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms::owner_read |
                                                               std::filesystem::perms::owner_write |
                                                               std::filesystem::perms::group_read);
    // Through a link the linked file is replaced and the link kept.
    std::filesystem::create_symlink(path, scratch.file("link.sa9"));
    second.glue = 2;
    ASSERT_EQ(writePresetFile(scratch.file("link.sa9").c_str(), second, picture.image), kFileOk);
    EXPECT_TRUE(std::filesystem::is_symlink(scratch.file("link.sa9")));
    // Reads through the real path and not the link, so glue 2 proves that the new content reached
    // the linked file.
    Settings viaLink = sentinelSettings();
    ASSERT_EQ(readPresetFile(path.c_str(), PresetReadMode::LoadAll, viaLink, picture.image), kFileOk);
    EXPECT_EQ(viaLink.glue, 2);
    // A folder that does not exist and a path that is itself a folder are both failures to open,
    // distinct from the failed write above.
    EXPECT_EQ(writePresetFile(scratch.file("no-such-folder/x.sa9").c_str(), second, picture.image), kFileCannotOpen);
    EXPECT_EQ(writePresetFile(scratch.path.c_str(), second, picture.image), kFileCannotOpen);
}

TEST(PresetFile, ProposedNamesAndTheEmptyThumbnail)
{
    struct Case {
        std::string name, expected;
    };
    // An ending after the last dot is replaced, so v1.2 loses its 2, while only the last part of
    // fire.and.ice.sa9 counts. The longest name is cut to 255 characters, so that with ".sa9" it
    // has 259 again.
    const Case cases[] = {
        {"", "Prismatoria settings.sa9"},
        {"deep blue", "deep blue.sa9"},
        {"fire.and.ice.sa9", "fire.and.ice.sa9"},
        {"v1.2", "v1.sa9"},
        {std::string(259, 'n'), std::string(255, 'n') + ".sa9"},
    };
    for (const Case& c : cases) {
        Settings s{};
        // Copies the ending zero too: the 259-character name needs 260 bytes in settingsName.
        // presetFileName then changes the name in place.
        std::memcpy(s.settingsName, c.name.c_str(), c.name.size() + 1);
        presetFileName(s);
        EXPECT_EQ(std::string(s.settingsName), c.expected);
    }

    PresetThumbnail thumbnail;
    for (const int y : {0, 1, 64, 127})
        for (const int x : {0, 77, 127}) {
            // A new thumbnail is an opaque grey ramp that depends on the row only, from 255 at the
            // top to 255 - 127 = 128 at the bottom. Other tests count on these values for
            // uncovered parts.
            const IntChannels p = getPixelRgba8(x, y, thumbnail.image, 0);
            EXPECT_EQ(p.r, 255 - y);
            EXPECT_EQ(p.g, 255 - y);
            EXPECT_EQ(p.b, 255 - y);
            EXPECT_EQ(p.a, 255);
        }
}
