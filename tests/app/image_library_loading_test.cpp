// The general image library is mapped only by runs that read or write a format the host does not handle
// itself: the dynamic loader names every library a run maps, including those opened at run time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "tests/support/program.h"
#include "tests/support/raw_image.h"

namespace {

namespace fs = std::filesystem;

// Runs the program with the dynamic loader's trace switched on and searches that trace for the
// general image library. The fixture puts one small picture in four formats into a private folder;
// both tests pass lists of command lines through runTraced and hand the result to
// mapsImageLibrary. One test wants the library absent and the other wants it present, so search
// strings that no longer match fail the second test even though the first would still pass.
class ImageLibraryLoading : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable string
        // and dir_ can take it only after the call.
        std::string pattern = (fs::temp_directory_path() / "prismatoria-loading-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        setenv("PRISMATORIA_STATE_DIR", (dir_ / "state").c_str(), 1);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("QT_QPA_PLATFORM");
        // 20 x 10 pixels with 3 channels of one byte each need exactly these 600 bytes.
        testsupport::RawImage picture{20, 10, 3, OIIO::TypeDesc::UINT8, std::vector<std::uint8_t>(600, 77)};
        ASSERT_EQ(testsupport::writeRawFile(path("in.png"), picture), "");
        ASSERT_EQ(testsupport::writeRawFile(path("in.tif"), picture), "");
        // A JPEG without an Exif block, as most tools write one (the general library writes Exif, which
        // it then reads itself).
        ASSERT_EQ(
            std::system(
                ("convert " + testsupport::quoted(path("in.png")) + " " + testsupport::quoted(path("in.jpg"))).c_str()),
            0);
        ASSERT_EQ(testsupport::writeRawFile(path("in.exr"), picture), "");
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    testsupport::RunResult runTraced(const std::vector<std::string>& args)
    {
        // The loader reads LD_DEBUG when a process starts, so this affects the program launched
        // next and not the running test. It writes to standard error, which is why the searches
        // look at r.err. Removing the variable afterwards keeps the trace out of untraced runs.
        setenv("LD_DEBUG", "files", 1);
        testsupport::RunResult r = testsupport::runPrismatoria(args, dir_);
        unsetenv("LD_DEBUG");
        return r;
    }
    static bool mapsImageLibrary(const testsupport::RunResult& r)
    {
        return r.err.find("Prismatoria-images.so") != std::string::npos ||
               r.err.find("libOpenImageIO") != std::string::npos;
    }
    fs::path dir_;
};

TEST_F(ImageLibraryLoading, RunsWithoutOtherFormatsNeverMapIt)
{
    // The preset has to exist before the "show" and "thumbnail" commands below can read it.
    ASSERT_EQ(testsupport::runPrismatoria({"preset", "save", path("a.sa9"), "--seed", "4"}, dir_).status, 0);
    const std::vector<std::vector<std::string>> commands = {
        {"--version"},
        {"--help"},
        {"apply", "--help"},
        {"describe"},
        {"preset", "show", path("a.sa9")},
        {"about"},
        {"apply", path("in.png"), path("out.png"), "--seed", "2"},
        {"apply", path("in.tif"), path("out.png"), "--seed", "2"},
        {"apply", path("in.jpg"), path("out.png"), "--seed", "2"},
        {"apply", path("in.png"), path("out.tif"), "--seed", "2"},
        {"apply", path("in.tif"), path("out.jpg"), "--seed", "2", "--quality", "80"},
        {"demo", path("demo.jpg")},
        {"demo", path("demo.tiff")},
        {"preset", "thumbnail", path("a.sa9"), path("thumb.png")},
        {"psd", path("in.png"), path("out.psd"), "--seed", "2"},
    };
    for (const std::vector<std::string>& args : commands) {
        const testsupport::RunResult r = runTraced(args);
        // An empty trace would also contain no library name, so the trace has to be shown to exist
        // before its silence means anything.
        EXPECT_NE(r.err.find("calling init"), std::string::npos) << args[0] << ": the loader names what it loads";
        EXPECT_FALSE(mapsImageLibrary(r)) << args[0] << (args.size() > 1 ? " " + args[1] : "");
        if (args[0] != "about") {  // about without a display fails, having loaded what it needs
            // The trace is long, so a failure prints only its last 2000 characters: a text of 5000
            // starts at 3000, a shorter one at 0.
            EXPECT_EQ(r.status, 0) << args[0] << "\n" << r.err.substr(r.err.size() > 2000 ? r.err.size() - 2000 : 0);
        }
    }
}

TEST_F(ImageLibraryLoading, OtherFormatsLoadItWhenFirstMet)
{
    // EXR appears once as the input and once as the output, since reading and writing must each
    // bring the library in.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"apply", path("in.exr"), path("out.png"), "--seed", "2"},
             {"apply", path("in.png"), path("out.exr"), "--seed", "2"},
         }) {
        const testsupport::RunResult r = runTraced(args);
        EXPECT_EQ(r.status, 0) << args[1];
        EXPECT_TRUE(mapsImageLibrary(r)) << args[1] << " to " << args[2];
    }
}

}  // namespace
