// prismatoria edit end to end: the real dialog under Qt's offscreen platform, driven by keystrokes that the
// view library replays, against apply with the same settings; and the commands without a dialog, which never
// load the dialog's library or Qt.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "tests/support/program.h"
#include "tests/support/raw_image.h"

namespace {

namespace fs = std::filesystem;

using testsupport::readRaw;
using testsupport::readText;
using testsupport::RunResult;
using testsupport::RawImage;

class Edit : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "prismatoria-edit-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        fs::create_directory(dir_ / "state");
        setenv("PRISMATORIA_STATE_DIR", (dir_ / "state").c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        unsetenv("PRISMATORIA_DIALOG_TEST_KEYS");
        // A desktop session has one; without it Qt prints a warning of its own.
        fs::create_directory(dir_ / "runtime");
        fs::permissions(dir_ / "runtime", fs::perms::owner_all);
        setenv("XDG_RUNTIME_DIR", (dir_ / "runtime").c_str(), 1);
        // In the sanitizer build the program that shows the dialog is checked for memory errors but not for
        // leaks: the leak checker's tracer crashes at exit once Qt's platform plugin is loaded. Elsewhere the
        // variable is not read.
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        RawImage image{64, 48, 3, OIIO::TypeDesc::UINT8, {}};
        std::mt19937 rng(5);
        image.bytes.resize(64 * 48 * 3);
        for (std::uint8_t& b : image.bytes)
            b = static_cast<std::uint8_t>(rng());
        ASSERT_EQ(testsupport::writeRawFile(path("in.png"), image), "");
    }
    void TearDown() override
    {
        unsetenv("PRISMATORIA_DIALOG_TEST_KEYS");
        unsetenv("QT_QPA_PLATFORM");
        unsetenv("LD_DEBUG");
        fs::remove_all(dir_);
    }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    RunResult run(const std::vector<std::string>& args) const { return testsupport::runPrismatoria(args, dir_); }

    // The dialog opens, the keys are pressed in it, and the run goes on as the dialog closed.
    RunResult runWithKeys(const std::string& keys, const std::vector<std::string>& args) const
    {
        setenv("PRISMATORIA_DIALOG_TEST_KEYS", keys.c_str(), 1);
        RunResult r = run(args);
        unsetenv("PRISMATORIA_DIALOG_TEST_KEYS");
        return r;
    }

    // The filter's working files other than the undo files, which every opening of the dialog writes.
    std::map<std::string, std::string> keptState() const
    {
        std::map<std::string, std::string> files;
        for (const auto& e : fs::directory_iterator(dir_ / "state"))
            if (e.path().filename().string().rfind("Prismatoria undo", 0) != 0)
                files[e.path().filename().string()] = readText(e.path());
        return files;
    }

    fs::path dir_;
};

nlohmann::json recordedValues(const std::string& file)
{
    return nlohmann::json::parse(readText(file))["descriptor"];
}

TEST_F(Edit, OkWritesWhatApplyWritesWithTheSameSettings)
{
    const std::vector<std::string> values = {"--set", "overlap=70", "--set", "glue=screen", "--seed", "321"};
    auto with = [&](std::vector<std::string> args) {
        args.insert(args.end(), values.begin(), values.end());
        return args;
    };
    RunResult r = run(with({"apply", path("in.png"), path("apply.png"), "--record", path("apply.json")}));
    ASSERT_EQ(r.status, 0) << r.err;
    r = runWithKeys("Return", with({"edit", path("in.png"), path("edit.png"), "--record", path("edit.json")}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const RawImage applied = readRaw(path("apply.png"));
    ASSERT_FALSE(applied.bytes.empty());
    EXPECT_TRUE(readRaw(path("edit.png")).bytes == applied.bytes);
    EXPECT_EQ(recordedValues(path("edit.json")), recordedValues(path("apply.json")));

    // Without values the dialog opens with the settings of the last successful run, and Alt+O is OK too.
    r = runWithKeys("Alt+O", {"edit", path("in.png"), path("cached.png")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(readRaw(path("cached.png")).bytes == applied.bytes);

    // An action whose play mode asks for the dialog opens it from apply.
    nlohmann::json action = nlohmann::json::parse(readText(path("apply.json")));
    action["playMode"] = "display";
    std::ofstream(path("display.json")) << action.dump();
    r = runWithKeys("Return", {"apply", path("in.png"), path("replayed.png"), "--action", path("display.json")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(readRaw(path("replayed.png")).bytes == applied.bytes);
    unsetenv("QT_QPA_PLATFORM");
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    r = run({"apply", path("in.png"), path("nodisplay.png"), "--action", path("display.json")});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_FALSE(fs::exists(path("nodisplay.png")));
}

TEST_F(Edit, CancelEscapeAndTheCloseBoxWriteNothing)
{
    ASSERT_EQ(run({"apply", path("in.png"), path("first.png"), "--set", "zoom=30", "--seed", "9"}).status, 0);
    const std::map<std::string, std::string> before = keptState();
    ASSERT_FALSE(before.empty());
    for (const char* keys : {"Escape", "Alt+C", "close"}) {
        const RunResult r = runWithKeys(keys, {"edit", path("in.png"), path("out.png"), "--set", "zoom=80",
                                               "--record", path("out.json")});
        EXPECT_EQ(r.status, 3) << keys << "\n" << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(fs::exists(path("out.png"))) << keys;
        EXPECT_FALSE(fs::exists(path("out.json"))) << keys;
        EXPECT_EQ(keptState(), before) << keys << ": the cached settings must stay as they were";
    }
    for (const auto& e : fs::directory_iterator(dir_))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

TEST_F(Edit, WithoutADisplayOneLineNamesWhatIsMissing)
{
    unsetenv("QT_QPA_PLATFORM");
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    const RunResult r = run({"edit", path("in.png"), path("out.png")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("prismatoria: error: edit: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find("DISPLAY"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("QT_QPA_PLATFORM"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(path("out.png")));

    // A display that names no running X server is a failure to start, named the same way.
    setenv("DISPLAY", ":93", 1);
    const RunResult x = run({"edit", path("in.png"), path("out.png")});
    unsetenv("DISPLAY");
    EXPECT_EQ(x.status, 1);
    EXPECT_EQ(x.err.rfind("prismatoria: error: edit: ", 0), 0u) << x.err;
    EXPECT_NE(x.err.find(":93"), std::string::npos) << x.err;
    EXPECT_FALSE(fs::exists(path("out.png")));

    // A module whose folder lacks the dialog's library says so.
    fs::create_directory(dir_ / "alone");
    fs::copy_file(fs::path(PRISMATORIA_BINARY_DIR) / "plugins" / "Prismatoria.8bf", dir_ / "alone" / "Prismatoria.8bf");
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const RunResult m = run({"edit", path("in.png"), path("out.png"), "--plugins", path("alone")});
    EXPECT_EQ(m.status, 1);
    EXPECT_EQ(m.err.rfind("prismatoria: error: edit: the dialog library ", 0), 0u) << m.err;
    EXPECT_NE(m.err.find("alone/Prismatoria-dialog.so is missing"), std::string::npos) << m.err;
    EXPECT_FALSE(fs::exists(path("out.png")));
}

// The PSD button: the size dialog with a custom size, the save dialog, the progress window and the module's
// export write a document of that size that ImageMagick reads; Cancel in the progress window before its
// timer writes nothing. The main dialog is cancelled afterwards, which does not undo the export.
TEST_F(Edit, PsdButtonWritesADocumentOfTheChosenSize)
{
    const std::string document = path("chosen.psd");
    RunResult r = runWithKeys("click=75 wait=300 click=12 click=3 type=640 click=4 type=480 click=1 wait=800 Ctrl+A type=" +
                                  document + " Return wait=3000 click=2",
                              {"edit", path("in.png"), path("out.png")});
    EXPECT_EQ(r.status, 3) << r.err;
    ASSERT_TRUE(fs::exists(document)) << r.err;
    std::string size;
    if (FILE* identify = ::popen(("identify -format '%w %h\\n' '" + document + "[0]' 2>&1").c_str(), "r")) {
        char line[256] = {};
        while (std::fgets(line, sizeof line, identify) != nullptr)
            size += line;
        EXPECT_EQ(::pclose(identify), 0) << size;
    }
    EXPECT_EQ(size, "640 480\n");

    const std::string never = path("never.psd");
    r = runWithKeys("click=75 wait=300 click=1 wait=800 Ctrl+A type=" + never + " Return wait=100 click=2 wait=1500 click=2",
                    {"edit", path("in.png"), path("out.png")});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_FALSE(fs::exists(never));
    for (const auto& e : fs::directory_iterator(dir_))
        EXPECT_EQ(e.path().filename().string().find(".never.psd"), std::string::npos) << "a temporary file was left";
}

// The dynamic loader names every library a run loads, including those opened at run time.
TEST_F(Edit, CommandsWithoutTheDialogNeverLoadQt)
{
    setenv("BROWSER", "true", 1);
    fs::create_directory(dir_ / "presets");
    ASSERT_EQ(run({"preset", "save", path("presets/a.sa9"), "--seed", "4"}).status, 0);
    const std::vector<std::vector<std::string>> commands = {
        {"apply", path("in.png"), path("a.png")},
        {"psd", path("in.png"), path("a.psd")},
        {"gallery", "presets", path("presets"), path("presets.html")},
        {"gallery", "dots", path("in.png"), path("dots.html")},
        {"preset", "show", path("presets/a.sa9")},
        {"preset", "thumbnail", path("presets/a.sa9"), path("thumb.png")},
        {"describe"},
    };
    setenv("LD_DEBUG", "files", 1);
    for (const std::vector<std::string>& args : commands) {
        const RunResult r = run(args);
        EXPECT_EQ(r.status, 0) << args[0] << "\n" << r.err.substr(r.err.size() > 2000 ? r.err.size() - 2000 : 0);
        EXPECT_NE(r.err.find("Prismatoria.8bf"), std::string::npos) << args[0] << ": the loader names what it loads";
        EXPECT_EQ(r.err.find("libQt6"), std::string::npos) << args[0];
        EXPECT_EQ(r.err.find("Prismatoria-dialog"), std::string::npos) << args[0];
    }
    // edit loads both, even when it then finds no display.
    unsetenv("QT_QPA_PLATFORM");
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    const RunResult e = run({"edit", path("in.png"), path("e.png")});
    unsetenv("LD_DEBUG");
    unsetenv("BROWSER");
    EXPECT_EQ(e.status, 1);
    EXPECT_NE(e.err.find("Prismatoria-dialog.so"), std::string::npos);
    EXPECT_NE(e.err.find("libQt6Widgets"), std::string::npos);
}

}  // namespace
