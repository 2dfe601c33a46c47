// The working-file folder: where it is, how it is made, and names that may not leave it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "io/working_folder.h"
#include "tests/support/scratch_folder.h"

namespace {

// The mask drops the file type and keeps the permission bits along with set-user, set-group and
// sticky, so a comparison with 0700 also proves those three are off.
unsigned modeOf(const std::string& path)
{
    struct stat info;
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

}  // namespace

TEST(WorkingFolder, ChoosesStateDirThenXdgThenHome)
{
    ScratchFolder scratch;
    // Two levels are missing here, so the lookup has to make the parent as well as the folder
    // itself.
    const std::string state = scratch.file("state/deeper");
    const std::string xdg = scratch.file("xdg");
    const std::string home = scratch.file("home");
    std::string folder;
    {
        // All three variables are set in every block, so the outcome does not hang on the
        // environment the tests run in. The state folder is used as given, with only a slash
        // added.
        ScopedEnv s("PRISMATORIA_STATE_DIR", state.c_str()), x("XDG_STATE_HOME", xdg.c_str()), h("HOME", home.c_str());
        ASSERT_TRUE(workingFolder(folder));
        EXPECT_EQ(folder, state + "/");
    }
    {
        // An empty variable counts as unset. Unlike the state folder, the XDG one gets a
        // prismatoria subfolder.
        ScopedEnv s("PRISMATORIA_STATE_DIR", ""), x("XDG_STATE_HOME", xdg.c_str()), h("HOME", home.c_str());
        ASSERT_TRUE(workingFolder(folder));
        EXPECT_EQ(folder, xdg + "/prismatoria/");
    }
    {
        // A relative XDG_STATE_HOME is ignored.
        ScopedEnv s("PRISMATORIA_STATE_DIR", nullptr), x("XDG_STATE_HOME", "relative/state"), h("HOME", home.c_str());
        ASSERT_TRUE(workingFolder(folder));
        EXPECT_EQ(folder, home + "/.local/state/prismatoria/");
    }
    // Every folder the lookup had to make is private; the scratch folder itself was there already.
    for (const std::string& made : {scratch.file("state"), state, xdg, xdg + "/prismatoria", home, home + "/.local",
                                    home + "/.local/state", home + "/.local/state/prismatoria"})
        EXPECT_EQ(modeOf(made), 0700u) << made;
    EXPECT_FALSE(std::filesystem::exists(scratch.file("relative")));
}

TEST(WorkingFolder, FilePathsStayInsideTheFolder)
{
    ScratchFolder scratch;
    ScopedEnv s("PRISMATORIA_STATE_DIR", scratch.path.c_str());
    const std::string base = scratch.path.string() + "/";
    EXPECT_STREQ(workingFilePath("Prismatoria undo 0").path, (base + "Prismatoria undo 0").c_str());
    EXPECT_STREQ(workingFilePath("Prismatoria A memory dot 25.sa9").path,
                 (base + "Prismatoria A memory dot 25.sa9").c_str());
    // Two dots in a row are refused wherever they stand, so "a..b" fails although it names no
    // parent folder. A single dot inside a name is fine, as in the .sa9 name above.
    for (const char* bad : {"../escape", "..", ".", "", "sub/file", "/etc/passwd", "a..b", "x/../y"})
        EXPECT_STREQ(workingFilePath(bad).path, "") << bad;
    EXPECT_STREQ(workingFilePath(nullptr).path, "");
    // A name that is too long gives an empty path rather than a shortened one, which could be the
    // name of another file.
    EXPECT_STREQ(workingFilePath(std::string(300, 'n').c_str()).path, "");
}

TEST(WorkingFolder, AFolderThatCannotBeMadeGivesNoPaths)
{
    ScratchFolder scratch;
    writeFileBytes(scratch.file("plain-file"), {1});
    // A plain file stands where a parent folder is needed. That fails for every user, whereas a
    // folder closed by its permissions would still let root through.
    ScopedEnv s("PRISMATORIA_STATE_DIR", scratch.file("plain-file/state").c_str());
    std::string folder;
    EXPECT_FALSE(workingFolder(folder));
    const FileRef ref = workingFilePath("Prismatoria memdot map 3");
    EXPECT_STREQ(ref.path, "");
    FileHandle file;
    // The empty path carries the failure onward: a caller that did not look at it gets an error
    // from openFile.
    EXPECT_EQ(openFile(ref, true, file), kFileCannotOpen);
}
