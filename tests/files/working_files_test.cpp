// The working files: the dot-map vectors, short and missing maps, the file names, and a working
// folder that is missing or cannot be made.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "files/working_files.h"
#include "io/working_folder.h"
#include "tests/files/preset_support.h"
#include "tests/support/vectors.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Points the working folder at a path inside a scratch folder for the life of the object. The
// member order matters: folder is built from scratch, and env from folder, so moving one up would
// use a member not yet constructed. Destruction runs the other way, so env goes before the scratch
// folder does.
struct WorkingFolderForTest {
    ScratchFolder scratch;
    std::string folder = scratch.file("state");
    ScopedEnv env{"PRISMATORIA_STATE_DIR", folder.c_str()};
    std::string file(const std::string& name) const { return folder + "/" + name; }
};

}  // namespace

// Writes the flags of each dotMap row, compares the file with the expected bytes, then reads it
// back. A hand-built map at the end checks the layout without relying on the vector file.
TEST(DotMap, MatchesTheByteVectorsAndReadsBack)
{
    WorkingFolderForTest working;
    const auto table = testsupport::loadVectors("bytes.tsv");
    int rows = 0;
    for (const auto& row : table.rows) {
        if (row["name"] != "dotMap")
            continue;
        SCOPED_TRACE(row["inputs"]);
        std::int32_t flags[kMemoryDotCount] = {};
        const std::string inputs = row["inputs"];
        // Cuts out the text between the first '=' and the next space, so "a=0,2 b" gives "0,2".
        // With no space after it, find returns npos and substr stops at the end of the string.
        const std::size_t start = inputs.find('=') + 1;
        const std::string list = inputs.substr(start, inputs.find(' ', start) - start);
        // The flags cycle through 1, 2 and 3 by slot (slot 4 gets 2), so a writer that stored the
        // flag itself instead of 1 would fail the hex comparison. The word "none" leaves all flags
        // at zero.
        if (list != "none")
            for (const std::string& slot : testsupport::split(list, ','))
                flags[testsupport::toInt(slot)] = static_cast<std::int32_t>(1 + testsupport::toInt(slot) % 3);
        ASSERT_EQ(writeDotMap(flags), kFileOk);
        const Bytes bytes = fileBytes(working.file(kDotMapName));
        EXPECT_EQ(static_cast<std::int64_t>(bytes.size()), testsupport::toInt(row["length"]));
        EXPECT_EQ(testsupport::bytesToHex(bytes), row["hex"]);  // any non-zero flag is written as 1
        std::int32_t back[kMemoryDotCount];
        // Filled with a non-zero value first, so a flag that the read leaves untouched shows up as
        // set.
        std::fill(std::begin(back), std::end(back), 9);
        ASSERT_EQ(readDotMap(back), kFileOk);
        // Only zero against non-zero can be compared, since the file no longer holds the original
        // 2s and 3s.
        for (int i = 0; i < kMemoryDotCount; ++i)
            EXPECT_EQ(back[i] != 0, flags[i] != 0) << i;
        ++rows;
    }
    // Without this count, a vector file with no matching rows would pass with nothing compared.
    EXPECT_TRUE(testsupport::comparedEveryRow(table, rows, testsupport::rowsWhere("name", "dotMap")));

    // Dots 1 and 3 permanent: 200, then 1, 0, 1 and 22 zeros.
    std::int32_t flags[kMemoryDotCount] = {1, 0, 1};
    ASSERT_EQ(writeDotMap(flags), kFileOk);
    FileBuilder expected;
    expected.i32(200).i32(1).i32(0).i32(1);
    for (int i = 0; i < 22; ++i)
        expected.i32(0);
    EXPECT_EQ(fileBytes(working.file(kDotMapName)), expected.bytes);
}

// A missing map is reported as an error and a short one is not, but both must clear the flags they
// have no value for. The array is filled with ones before each read to make that clearing visible.
TEST(DotMap, ShortAndMissingMaps)
{
    WorkingFolderForTest working;
    std::int32_t flags[kMemoryDotCount];
    std::fill(std::begin(flags), std::end(flags), 1);
    EXPECT_EQ(readDotMap(flags), kFileCannotOpen);
    for (const std::int32_t f : flags)
        EXPECT_EQ(f, 0);

    // Format, four flags and half of a fifth: the four are taken, everything else is cleared.
    FileBuilder shortMap;
    shortMap.i32(200).i32(1).i32(0).i32(5).i32(1);
    shortMap.bytes.push_back(0);
    shortMap.bytes.push_back(1);
    writeFileBytes(working.file(kDotMapName), shortMap.bytes);
    std::fill(std::begin(flags), std::end(flags), 1);
    EXPECT_EQ(readDotMap(flags), kFileOk);
    // The 5 comes back as 5: reading does not reduce flags to 1 as writing does. Index 4 is the
    // half-stored flag, whose two bytes must not leak into the result.
    EXPECT_EQ(std::vector<std::int32_t>(flags, flags + 6), (std::vector<std::int32_t>{1, 0, 5, 1, 0, 0}));
    for (int i = 6; i < kMemoryDotCount; ++i)
        EXPECT_EQ(flags[i], 0);
}

TEST(WorkingFiles, NamesInTheWorkingFolder)
{
    WorkingFolderForTest working;
    EXPECT_EQ(std::string(dotFilePath(0).path), working.file("Prismatoria A memory dot 0.sa9"));
    EXPECT_EQ(std::string(dotFilePath(24).path), working.file("Prismatoria A memory dot 24.sa9"));
    EXPECT_EQ(std::string(dotFilePath(kScratchDotIndex).path), working.file("Prismatoria A memory dot 25.sa9"));
    // Dot indices run from 0 to 25, the last being the scratch dot, and undo indices are 0 and 1.
    // Anything outside gives an empty path, which is why reading or writing such an undo file
    // below ends in kFileCannotOpen.
    EXPECT_STREQ(dotFilePath(26).path, "");
    EXPECT_STREQ(dotFilePath(-1).path, "");
    EXPECT_EQ(std::string(undoFilePath(1).path), working.file("Prismatoria undo 1"));
    EXPECT_STREQ(undoFilePath(2).path, "");

    Settings settings = distinctSettings();
    PresetThumbnail thumbnail;
    ASSERT_EQ(writeCachedSettings(settings, thumbnail.image), kFileOk);
    ASSERT_EQ(writeUndoFile(0, settings, thumbnail.image), kFileOk);
    // Makes the two undo files differ, so that mixing up their indices would be noticed.
    settings.glue = 44;
    ASSERT_EQ(writeUndoFile(1, settings, thumbnail.image), kFileOk);
    EXPECT_EQ(writeUndoFile(2, settings, thumbnail.image), kFileCannotOpen);
    EXPECT_TRUE(std::filesystem::exists(working.file(kCachedSettingsName)));

    Settings back = sentinelSettings();
    bool taken = false;
    EXPECT_EQ(readCachedSettings(back, thumbnail.image, &taken), kFileOk);
    EXPECT_TRUE(taken);
    EXPECT_EQ(back.glue, 17);
    // The same settings object is reused, and glue must go from 17 to 44 and back to 17, so a read
    // that changed nothing could not pass.
    EXPECT_EQ(readUndoFile(1, back, thumbnail.image), kFileOk);
    EXPECT_EQ(back.glue, 44);
    EXPECT_EQ(readUndoFile(0, back, thumbnail.image), kFileOk);
    EXPECT_EQ(back.glue, 17);
    EXPECT_EQ(readUndoFile(5, back, thumbnail.image), kFileCannotOpen);
}

// Each block sets its own working folder through a ScopedEnv that ends with the block. The first
// folder is several levels deep and not there yet; the second can never be made.
TEST(WorkingFiles, AMissingFolderIsMadeAndAnImpossibleOneChangesNothing)
{
    ScratchFolder scratch;
    Settings settings = distinctSettings();
    PresetThumbnail thumbnail;
    {
        const std::string folder = scratch.file("not/yet/there");
        ScopedEnv env("PRISMATORIA_STATE_DIR", folder.c_str());
        Settings back = sentinelSettings();
        EXPECT_EQ(readCachedSettings(back, thumbnail.image), kFileCannotOpen);  // nothing cached yet
        EXPECT_TRUE(sameBytes(back, sentinelSettings()));
        ASSERT_EQ(writeCachedSettings(settings, thumbnail.image), kFileOk);
        struct stat info;
        ASSERT_EQ(::stat(folder.c_str(), &info), 0);
        // The mask drops the file type bits from st_mode and leaves the permissions: the new
        // folder must be open to its owner only.
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        EXPECT_EQ(readCachedSettings(back, thumbnail.image), kFileOk);
        EXPECT_EQ(back.randomSeed, settings.randomSeed);
    }
    {
        // A regular file stands where a parent folder is needed, so creating the folder fails
        // whatever rights the test runs with; a folder without write permission would not stop
        // root.
        writeFileBytes(scratch.file("a-file"), {1});
        ScopedEnv env("PRISMATORIA_STATE_DIR", scratch.file("a-file/state").c_str());
        Settings back = sentinelSettings();
        PresetThumbnail other;
        const auto before = levelZero(other.image);
        EXPECT_EQ(readCachedSettings(back, other.image), kFileCannotOpen);
        EXPECT_EQ(readUndoFile(0, back, other.image), kFileCannotOpen);
        EXPECT_EQ(readPresetFile(dotFilePath(3).path, PresetReadMode::LoadAll, back, other.image), kFileCannotOpen);
        EXPECT_TRUE(sameBytes(back, sentinelSettings()));
        EXPECT_EQ(levelZero(other.image), before);
        // Unlike settings and thumbnail, which a failed read must leave alone, the dot map is
        // cleared even when it cannot be opened. Starting from ones shows the difference.
        std::int32_t flags[kMemoryDotCount] = {1, 1, 1};
        EXPECT_EQ(readDotMap(flags), kFileCannotOpen);
        EXPECT_EQ(flags[0], 0);
        EXPECT_EQ(writeDotMap(flags), kFileCannotOpen);
        EXPECT_EQ(writeCachedSettings(settings, other.image), kFileCannotOpen);
        EXPECT_EQ(writeUndoFile(1, settings, other.image), kFileCannotOpen);
    }
}
