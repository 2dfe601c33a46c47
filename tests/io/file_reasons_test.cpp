// The reasons a file cannot be read or written, as the status line and the error messages give them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "io/file_reasons.h"
#include "tests/support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;

TEST(FileReasons, ReadingAndWritingSayWhatStandsInTheWay)
{
    ScratchFolder scratch;
    std::ofstream(scratch.file("file.sa9")) << "x";
    fs::create_directory(scratch.file("folder.sa9"));
    struct Case {
        std::string path;
        const char* whyNotReadable;
        const char* whyNotWritable;
    };
    const Case cases[] = {
        {scratch.file("file.sa9"), "", ""},
        {scratch.file("missing.sa9"), "no such file", ""},
        {scratch.file("folder.sa9"), "it is a folder", "it is a folder"},
        {scratch.file("no such folder/x.sa9"), "no such file", "no such folder"},
        {scratch.file("file.sa9/x.sa9"), "no such file", "no such folder"},
        {"", "no file named", "no file named"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(whyNotReadable(c.path), c.whyNotReadable) << c.path;
        EXPECT_EQ(whyNotWritable(c.path), c.whyNotWritable) << c.path;
    }
    // The trial file is gone again.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(scratch.path))
        ++entries;
    EXPECT_EQ(entries, 2u);

    // A folder that takes no new files (its permission bits do not stop the superuser).
    if (::geteuid() != 0) {
        fs::create_directory(scratch.file("locked"));
        ::chmod(scratch.file("locked").c_str(), 0555);
        EXPECT_EQ(whyNotWritable(scratch.file("locked/x.sa9")), "folder is read-only");
        ::chmod(scratch.file("locked").c_str(), 0755);
    }
}

}  // namespace
