// The program on a disk that runs out: a file size limit (prlimit) makes writes fail for real, and every writer must
// fail with exit 1, keep the older file and leave no temporary file; the working folder only warns.
#include <gtest/gtest.h>

#include <OpenImageIO/imageio.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include "tests/support/program.h"
#include "tests/support/raw_image.h"

namespace {

namespace fs = std::filesystem;
using testsupport::quoted;
using testsupport::readText;
using testsupport::RunResult;

class WriteFaults : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "prismatoria-faults-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        fs::create_directory(dir_ / "state");
        setenv("PRISMATORIA_STATE_DIR", (dir_ / "state").c_str(), 1);
        // A picture whose outputs are large: random samples do not compress.
        testsupport::RawImage image{600, 400, 3, OIIO::TypeDesc::UINT8, {}};
        image.bytes.resize(600 * 400 * 3);
        std::mt19937 rng(3);
        for (auto& b : image.bytes)
            b = static_cast<std::uint8_t>(rng());
        testsupport::writeRaw(path("in.png"), image);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    // Runs the program with files limited to limitBytes (prlimit, as ulimit -f does); 0 runs it without a limit.
    RunResult run(const std::vector<std::string>& args, long limitBytes = 0) const
    {
        if (limitBytes == 0)
            return testsupport::runPrismatoria(args, dir_ / "state");
        std::string command = "prlimit --fsize=" + std::to_string(limitBytes) + " " +
                              quoted(std::string(PRISMATORIA_BINARY_DIR) + "/bin/prismatoria");
        for (const std::string& a : args)
            command += " " + quoted(a);
        command += " >" + quoted(path("out.txt")) + " 2>" + quoted(path("err.txt")) + " </dev/null";
        const int raw = std::system(command.c_str());
        RunResult r;
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = readText(path("out.txt"));
        r.err = readText(path("err.txt"));
        fs::remove(path("out.txt"));
        fs::remove(path("err.txt"));
        return r;
    }

    // Every file below the folder, by relative path, without the state folder.
    std::set<std::string> files() const
    {
        std::set<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(dir_)) {
            const std::string relative = fs::relative(e.path(), dir_).string();
            if (relative.rfind("state", 0) != 0)
                names.insert(relative);
        }
        return names;
    }

    fs::path dir_;
};

std::string lastLine(const std::string& text)
{
    const std::size_t end = text.find_last_not_of('\n');
    if (end == std::string::npos)
        return {};
    const std::size_t start = text.rfind('\n', end);
    return text.substr(start == std::string::npos ? 0 : start + 1,
                       end - (start == std::string::npos ? 0 : start + 1) + 1);
}

TEST_F(WriteFaults, EveryWriterFailsOnAFullDiskAndKeepsTheOlderFile)
{
    run({"preset", "save", path("old.sa9"), "--seed", "4"});
    fs::create_directory(path("site"));
    struct Case {
        std::vector<std::string> args;
        std::string target;
        long limitBytes;
    } cases[] = {
        {{"apply", path("in.png"), path("out.png"), "--seed", "1"}, path("out.png"), 65536},
        {{"apply", path("in.png"), path("out.jpg"), "--seed", "1"}, path("out.jpg"), 16384},
        {{"apply", path("in.png"), path("out.tif"), "--seed", "1"}, path("out.tif"), 65536},
        {{"psd", path("in.png"), path("out.psd"), "--seed", "1"}, path("out.psd"), 65536},
        {{"preset", "save", path("out.sa9"), "--seed", "1"}, path("out.sa9"), 512},
        {{"gallery", "presets", dir_.string(), path("site/page.html")}, path("site/web_images/old.jpg"), 1024},
    };
    for (const Case& c : cases) {
        fs::create_directories(fs::path(c.target).parent_path());
        std::ofstream(c.target) << "older";
        const std::set<std::string> before = files();
        const RunResult r = run(c.args, c.limitBytes);
        EXPECT_EQ(r.status, 1) << c.target << "\n" << r.err;
        EXPECT_EQ(lastLine(r.err).rfind("prismatoria: error: ", 0), 0u) << r.err;
        EXPECT_EQ(readText(c.target), "older") << c.target;
        std::set<std::string> after = files();
        // A gallery run may leave its frame pictures, which are small and whole.
        for (const char* frame : {"top.gif", "left.gif", "right.gif", "bottom.gif"})
            after.erase("site/web_images/" + std::string(frame));
        EXPECT_EQ(after, before) << c.target;
        fs::remove(c.target);
    }
    // A size limit makes the JPEG library fail as well; a side it cannot take is refused before it starts.
    testsupport::writeRaw(path("wide.png"),
                          {65501, 1, 3, OIIO::TypeDesc::UINT8, std::vector<std::uint8_t>(65501 * 3, 9)});
    const std::set<std::string> before = files();
    const RunResult wide = run({"apply", path("wide.png"), path("wide.jpg"), "--seed", "1"});
    EXPECT_EQ(wide.status, 1) << wide.err;
    EXPECT_NE(wide.err.find(path("wide.jpg") + ": '.jpg' files cannot hold this picture (65501 x 1 RGB, 8-bit): a JPEG "
                                               "picture is at most 65500 pixels on a side"),
              std::string::npos)
        << wide.err;
    EXPECT_EQ(files(), before);
}

TEST_F(WriteFaults, EveryImageFormatSaysTheSystemsReasonAndNoTemporaryName)
{
    // Under a file size limit each format library fails its own way (one names the file it opened, another a
    // strip and a line); the user sees one sentence for all of them.
    for (const char* name : {"out.png", "out.jpg", "out.tif", "out.exr"}) {
        const RunResult r = run({"apply", path("in.png"), path(name), "--seed", "1"}, 16384);
        EXPECT_EQ(r.status, 1) << name << "\n" << r.err;
        EXPECT_EQ(lastLine(r.err), "prismatoria: error: " + path(name) + ": cannot write: File too large") << r.err;
        EXPECT_EQ(r.err.find("/."), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(path(name)));
    }
    EXPECT_EQ(files(), (std::set<std::string>{"in.png"}));
}

TEST_F(WriteFaults, GalleryPagesFailWhenTheirPicturesCannotBeWritten)
{
    fs::create_directory(path("presets"));
    ASSERT_EQ(run({"preset", "save", path("presets/a.sa9"), "--seed", "1"}).status, 0);
    ASSERT_EQ(run({"preset", "save", path("presets/b.sa9"), "--seed", "2"}).status, 0);
    fs::create_directory(path("site"));
    std::ofstream(path("site/web_images")) << "a file where the picture folder goes";
    const RunResult r = run({"gallery", "presets", path("presets"), path("site/page.html")});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(path("site/page.html")), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(path("site/page.html")));
    EXPECT_EQ(std::distance(fs::directory_iterator(path("site")), fs::directory_iterator()), 1);
    // With the folder in place the page and both pictures are written.
    fs::remove(path("site/web_images"));
    ASSERT_EQ(run({"gallery", "presets", path("presets"), path("site/page.html")}).status, 0);
    EXPECT_GT(fs::file_size(path("site/web_images/a.jpg")), 0u);
    EXPECT_GT(fs::file_size(path("site/web_images/b.jpg")), 0u);
}

TEST_F(WriteFaults, AFullWorkingFolderWarnsOnlyForWhatIsNotKeptAndKeepsTheOlderFile)
{
    const fs::path cached = dir_ / "state" / "Prismatoria cached settings D";
    const fs::path map = dir_ / "state" / "Prismatoria memdot map 3";
    ASSERT_EQ(run({"apply", path("in.png"), path("first.png"), "--seed", "5"}).status, 0);
    ASSERT_TRUE(fs::exists(cached));
    ASSERT_TRUE(fs::exists(map));
    const std::string first = readText(cached);
    // The cached settings do not fit the limit, the output does: the warning names the one file not kept, the
    // older one stays whole, and the dot map, which this run did not change, is no warning at all.
    testsupport::writeRaw(path("small.png"), {8, 8, 3, OIIO::TypeDesc::UINT8, std::vector<std::uint8_t>(192, 40)});
    for (const char* seed : {"6", "7"}) {
        const RunResult r = run({"apply", path("small.png"), path("second.png"), "--seed", seed}, 512);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(fs::exists(path("second.png")));
        EXPECT_EQ(r.err, "prismatoria: warning: " + cached.string() +
                             ": cannot be written (is the disk full?); this run's settings are not kept, and a plain "
                             "run repeats the ones kept before\n")
            << seed;
        EXPECT_TRUE(readText(cached) == first) << "the older settings stay whole";
    }
    const RunResult plain = run({"apply", path("small.png"), path("third.png")});
    EXPECT_EQ(plain.err, "prismatoria: repeating the last run's settings (seed 5)\n");
    // Nothing is left of the runs in the state folder but its files.
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_ / "state"))
        names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{cached.filename().string(), map.filename().string()}));

    // A working folder that is a file: the same one line, and the run succeeds.
    const fs::path file = dir_ / "state-file";
    std::ofstream(file) << "not a folder";
    setenv("PRISMATORIA_STATE_DIR", file.c_str(), 1);
    const RunResult r = run({"apply", path("small.png"), path("third.png"), "--seed", "7"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(path("third.png")));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.rfind("prismatoria: warning: " + file.string() + "/: the working folder cannot be written", 0), 0u)
        << r.err;
}

}  // namespace

namespace {

// The working files by name with their bytes.
std::map<std::string, std::string> stateFiles(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(folder))
        files[e.path().filename().string()] = readText(e.path());
    return files;
}

TEST_F(WriteFaults, ARunWhoseOutputIsNotWrittenLeavesTheWorkingFilesAsTheyWere)
{
    ASSERT_EQ(run({"apply", path("in.png"), path("first.png"), "--seed", "3"}).status, 0);
    const auto before = stateFiles(dir_ / "state");
    ASSERT_TRUE(before.count("Prismatoria cached settings D"));
    // The output does not fit the limit, the working files would: each run renders, fails to write, and must
    // leave the cached settings, the undo files and the dot map as the last successful run left them.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    setenv("PRISMATORIA_DIALOG_TEST_KEYS", "Return", 1);
    const std::vector<std::vector<std::string>> cases = {
        {"apply", path("in.png"), path("big.png"), "--seed", "5", "--set", "overlap=10"},
        {"apply", path("in.png"), path("big.tif"), "--seed", "5"},
        {"psd", path("in.png"), path("big.psd"), "--seed", "6"},
        {"edit", path("in.png"), path("big.png"), "--seed", "7"},
    };
    for (const std::vector<std::string>& args : cases) {
        const RunResult r = run(args, 16384);
        EXPECT_EQ(r.status, 1) << args[2] << ": " << r.err;
        EXPECT_TRUE(stateFiles(dir_ / "state") == before) << args[0] << " " << args[2] << ": the working files changed";
    }
    unsetenv("PRISMATORIA_DIALOG_TEST_KEYS");
    unsetenv("QT_QPA_PLATFORM");
    const RunResult plain = run({"apply", path("in.png"), path("again.png")});
    EXPECT_EQ(plain.err, "prismatoria: repeating the last run's settings (seed 3)\n");
    EXPECT_TRUE(readText(path("again.png")) == readText(path("first.png")));
}

}  // namespace
