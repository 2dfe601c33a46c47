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

#include <unistd.h>

#include "tests/support/program.h"
#include "tests/support/raw_image.h"

namespace {

namespace fs = std::filesystem;

using testsupport::RawImage;
using testsupport::readRaw;
using testsupport::readText;
using testsupport::RunResult;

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
        // Qt's file dialog keeps its history in the user's configuration; each test has its own.
        setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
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

    // The filter's working files other than the undo files and the memory dots' files, which every opening
    // of the dialog writes (the opening settings go into the first temporary dot).
    std::map<std::string, std::string> keptState() const
    {
        std::map<std::string, std::string> files;
        for (const auto& e : fs::directory_iterator(dir_ / "state")) {
            const std::string name = e.path().filename().string();
            if (name.rfind("Prismatoria undo", 0) != 0 && name.rfind("Prismatoria A memory dot", 0) != 0)
                files[name] = readText(e.path());
        }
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

// Enter is OK after a click on a button: the click on "N" steps the glue mode once, and after Load has
// read a preset, Enter writes what apply writes with that preset instead of opening the open dialog again.
TEST_F(Edit, EnterAfterAClickOnAButtonIsOk)
{
    RunResult r = runWithKeys("click=36 Return wait=1500 Escape",
                              {"edit", path("in.png"), path("next.png"), "--set", "glue=1", "--seed", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(run({"apply", path("in.png"), path("glue2.png"), "--set", "glue=2", "--seed", "3"}).status, 0);
    EXPECT_TRUE(readRaw(path("next.png")).bytes == readRaw(path("glue2.png")).bytes);

    ASSERT_EQ(run({"preset", "save", path("loaded.sa9"), "--set", "zoom=35", "--set", "glue=multiply", "--seed", "901"})
                  .status,
              0);
    r = runWithKeys("click=24 wait=1000 Ctrl+A type=" + path("loaded.sa9") +
                        " Return wait=1000 Return wait=1500 Escape "
                        "wait=500 Escape",
                    {"edit", path("in.png"), path("edit.png"), "--seed", "5"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(run({"apply", path("in.png"), path("applied.png"), "--preset", path("loaded.sa9")}).status, 0);
    EXPECT_TRUE(readRaw(path("edit.png")).bytes == readRaw(path("applied.png")).bytes);
}

TEST_F(Edit, CancelEscapeAndTheCloseBoxWriteNothing)
{
    ASSERT_EQ(run({"apply", path("in.png"), path("first.png"), "--set", "zoom=30", "--seed", "9"}).status, 0);
    const std::map<std::string, std::string> before = keptState();
    ASSERT_FALSE(before.empty());
    for (const char* keys : {"Escape", "Alt+C", "close"}) {
        const RunResult r = runWithKeys(
            keys, {"edit", path("in.png"), path("out.png"), "--set", "zoom=80", "--record", path("out.json")});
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
    // The note of the settings the dialog starts from comes first, then the one error line.
    const std::string note = "prismatoria: no last run yet: the dialog starts from the default settings (seed 0)\n";
    RunResult r = run({"edit", path("in.png"), path("out.png")});
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(r.err.rfind(note, 0), 0u) << r.err;
    r.err.erase(0, note.size());
    EXPECT_EQ(r.err.rfind("prismatoria: error: edit: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find("DISPLAY"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("QT_QPA_PLATFORM"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(path("out.png")));

    // A display that names no running X server is a failure to start, named the same way.
    setenv("DISPLAY", ":93", 1);
    RunResult x = run({"edit", path("in.png"), path("out.png"), "--quiet"});
    unsetenv("DISPLAY");
    EXPECT_EQ(x.status, 1);
    EXPECT_EQ(x.err.rfind("prismatoria: error: edit: ", 0), 0u) << x.err;
    EXPECT_NE(x.err.find(":93"), std::string::npos) << x.err;
    EXPECT_FALSE(fs::exists(path("out.png")));

    // A module whose folder lacks the dialog's library says so.
    fs::create_directory(dir_ / "alone");
    fs::copy_file(fs::path(PRISMATORIA_BINARY_DIR) / "plugins" / "Prismatoria.8bf", dir_ / "alone" / "Prismatoria.8bf");
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const RunResult m = run({"edit", path("in.png"), path("out.png"), "--plugins", path("alone"), "--quiet"});
    EXPECT_EQ(m.status, 1);
    EXPECT_EQ(m.err.rfind("prismatoria: error: edit: the dialog library ", 0), 0u) << m.err;
    EXPECT_NE(m.err.find("alone/Prismatoria-dialog.so is missing"), std::string::npos) << m.err;
    EXPECT_FALSE(fs::exists(path("out.png")));
}

// Whatever keeps Qt from starting its platform ends the run with one line naming the cause and status 1,
// never with Qt ending the process: here a platform plugin file that loads but is no Qt plugin, so that the
// check before Qt starts passes and Qt's own start fails. A folder of plugins without the platform's file
// is no failure: Qt finds its own.
TEST_F(Edit, QtThatCannotStartIsOneLineAndStatusOne)
{
    fs::create_directories(dir_ / "bogus" / "platforms");
    fs::create_directories(dir_ / "empty" / "platforms");
    fs::copy_file(fs::path(PRISMATORIA_BINARY_DIR) / "plugins" / "Prismatoria.8bf",
                  dir_ / "bogus" / "platforms" / "libqbogus.so");
    setenv("QT_QPA_PLATFORM", "bogus", 1);
    setenv("QT_QPA_PLATFORM_PLUGIN_PATH", (dir_ / "bogus" / "platforms").c_str(), 1);
    RunResult r = run({"edit", path("in.png"), path("out.png")});
    EXPECT_EQ(r.status, 1) << r.err;
    // The note of the settings the dialog starts from comes first, then the one error line.
    const std::string note = "prismatoria: no last run yet: the dialog starts from the default settings (seed 0)\n";
    ASSERT_EQ(r.err.rfind(note, 0), 0u) << r.err;
    r.err.erase(0, note.size());
    EXPECT_EQ(r.err.rfind("prismatoria: error: edit: Qt cannot start its 'bogus' platform: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("bogus"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(fs::exists(path("out.png")));

    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("QT_QPA_PLATFORM_PLUGIN_PATH", (dir_ / "empty" / "platforms").c_str(), 1);
    setenv("QT_PLUGIN_PATH", (dir_ / "empty").c_str(), 1);
    r = runWithKeys("Escape", {"edit", path("in.png"), path("out.png")});
    unsetenv("QT_QPA_PLATFORM_PLUGIN_PATH");
    unsetenv("QT_PLUGIN_PATH");
    EXPECT_EQ(r.status, 3) << r.err;
}

// The PSD button: the size dialog with a custom size, the save dialog, the progress window and the module's
// export write a document of that size that ImageMagick reads; Cancel in the progress window before its
// timer writes nothing. The main dialog is cancelled afterwards, which does not undo the export.
TEST_F(Edit, PsdButtonWritesADocumentOfTheChosenSize)
{
    const std::string document = path("chosen.psd");
    RunResult r = runWithKeys(
        "click=75 wait=300 click=12 click=3 type=640 click=4 type=480 click=1 wait=800 Ctrl+A type=" + document +
            " Return wait=3000 click=2",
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
    r = runWithKeys(
        "click=75 wait=300 click=1 wait=800 Ctrl+A type=" + never + " Return wait=100 click=2 wait=1500 click=2",
        {"edit", path("in.png"), path("out.png")});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_FALSE(fs::exists(never));
    for (const auto& e : fs::directory_iterator(dir_))
        EXPECT_EQ(e.path().filename().string().find(".never.psd"), std::string::npos) << "a temporary file was left";
}

// The PSD export by keys alone (Return in the size dialog, a name and Return in the save dialog) writes the
// document, and the main dialog shows afterwards what it showed before the windows over it opened.
TEST_F(Edit, PsdExportByKeysLeavesThePreviewAsItWas)
{
    const std::string document = path("keys.psd");
    const RunResult r =
        runWithKeys("grab=" + path("before.png") + " click=75 wait=1500 Return wait=1500 Ctrl+A type=" + document +
                        " Return wait=5000 grab=" + path("after.png") + " Escape",
                    {"edit", path("in.png"), path("out.png")});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_TRUE(fs::exists(document)) << r.err;
    const RawImage before = readRaw(path("before.png"));
    const RawImage after = readRaw(path("after.png"));
    ASSERT_EQ(before.width, 889);
    ASSERT_EQ(after.width, 889);
    int differ = 0;
    for (int y = 13; y < 460; ++y)
        for (int x = 330; x < 876; ++x)
            for (int p = 0; p < 3; ++p)
                differ += before.sample(x, y, p) != after.sample(x, y, p);
    EXPECT_EQ(differ, 0) << "samples of the preview area that changed";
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

// The memory dots' look at the centre of a dot's picture (drawn at the top-left of its 12 x 12 square, 2
// pixels down): orange for the current dot, grey-blue for a permanent stored one, light for an empty one.
std::string dotLook(const RawImage& shot, int id)
{
    constexpr int kDotLefts[] = {312, 316, 316, 312, 308, 304, 304, 308, 315, 323, 334, 346, 359,
                                 374, 389, 403, 416, 428, 437, 443, 447, 447, 443, 437, 428};
    constexpr int kDotTops[] = {460, 472, 484, 497, 510, 523, 536, 548, 559, 569, 577, 586, 592,
                                596, 596, 592, 586, 577, 565, 552, 537, 522, 508, 495, 483};
    const int x = kDotLefts[id - 121] + 4, y = kDotTops[id - 121] + 2 + 4;
    const double r = shot.sample(x, y, 0), b = shot.sample(x, y, 2);
    if (r > b + 60)
        return "orange";
    if (b > r + 20)
        return "grey-blue";
    return (r + b) / 2 > 200 ? "light" : "other";
}

// Two dots stored in one run that ends with Cancel are there at the next opening, and on the memory-dots page.
TEST_F(Edit, PermanentDotsOutliveACancelledRun)
{
    ASSERT_EQ(setenv("BROWSER", "true", 1), 0);
    RunResult r = runWithKeys("click=123 rclick=126 ctrlclick=128 grab=" + path("first.png") + " Escape",
                              {"edit", path("in.png"), path("out.png")});
    EXPECT_EQ(r.status, 3) << r.err;
    // A right-click on the well publishes the dots from the dialog: the proposed name in the save dialog, which
    // opens in the program's folder.
    setenv("PRISMATORIA_DIALOG_TEST_KEYS",
           ("grab=" + path("second.png") + " rclick=119 wait=800 Return wait=2500 Escape").c_str(), 1);
    r = testsupport::runPrismatoria({"edit", path("in.png"), path("out.png")}, dir_, dir_.string());
    unsetenv("PRISMATORIA_DIALOG_TEST_KEYS");
    EXPECT_EQ(r.status, 3) << r.err;
    const std::string published = readText(path("Prismatoria memory dots.html"));
    for (const char* dot : {">dot 1<", ">dot 3<", ">dot 6<"})
        EXPECT_NE(published.find(dot), std::string::npos) << dot << " in the page published from the dialog";
    const RawImage first = readRaw(path("first.png"));
    const RawImage second = readRaw(path("second.png"));
    ASSERT_EQ(second.width, 889);
    EXPECT_EQ(dotLook(first, 128), "orange");
    EXPECT_EQ(dotLook(first, 123), "grey-blue");
    EXPECT_EQ(dotLook(second, 121), "orange") << "the opening settings in the first temporary dot";
    EXPECT_EQ(dotLook(second, 123), "grey-blue");
    EXPECT_EQ(dotLook(second, 126), "grey-blue");
    EXPECT_EQ(dotLook(second, 128), "light") << "the temporary dot is gone";

    r = run({"gallery", "dots", path("in.png"), path("dots.html")});
    unsetenv("BROWSER");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string page = readText(path("dots.html"));
    for (const char* dot : {"dot 3", "dot 6"}) {
        EXPECT_NE(page.find(std::string(">") + dot + "</font>"), std::string::npos) << dot;
        EXPECT_TRUE(fs::exists(dir_ / "web_images" / (std::string(dot) + ".jpg"))) << dot;
    }
    for (const char* dot : {">dot 1<", ">dot 8<"})
        EXPECT_EQ(page.find(dot), std::string::npos) << dot;
}

// Ctrl-click on the well, a file of the folder chosen in the dialog: the presets marked "q9q" or "q5q" are
// rendered on the image again and keep their settings, those marked "q9q" are renamed ".q5q"; the others are
// left as they were.
TEST_F(Edit, TheFolderResaveRefreshesMarkedPresets)
{
    fs::create_directory(dir_ / "presets");
    for (const char* name : {"fire q9q.sa9", "ICE Q5Q.sa9", "plain.sa9"})
        ASSERT_EQ(
            run({"preset", "save", path(std::string("presets/") + name), "--set", "zoom=30", "--seed", "7"}).status, 0);
    const auto bytesOf = [&](const char* name) { return readText(path(std::string("presets/") + name)); };
    const std::string fire = bytesOf("fire q9q.sa9"), ice = bytesOf("ICE Q5Q.sa9"), plain = bytesOf("plain.sa9");
    const RunResult shown = run({"preset", "show", path("presets/fire q9q.sa9")});

    const RunResult r =
        runWithKeys("ctrlclick=119 wait=600 type=" + path("presets/plain.sa9") + " Return wait=1500 Escape",
                    {"edit", path("in.png"), path("out.png")});
    EXPECT_EQ(r.status, 3) << r.err;
    // The preset marked "q9q" is marked done by its new extension.
    EXPECT_FALSE(fs::exists(dir_ / "presets/fire q9q.sa9"));
    EXPECT_NE(bytesOf("fire q9q.q5q"), fire);
    EXPECT_NE(bytesOf("ICE Q5Q.sa9"), ice);
    EXPECT_EQ(bytesOf("plain.sa9"), plain);
    EXPECT_EQ(run({"preset", "show", path("presets/fire q9q.q5q")}).out, shown.out) << "the settings stay";
    ASSERT_EQ(run({"preset", "thumbnail", path("presets/fire q9q.q5q"), path("fire.png")}).status, 0);
    ASSERT_EQ(run({"preset", "thumbnail", path("presets/plain.sa9"), path("plain.png")}).status, 0);
    EXPECT_FALSE(readRaw(path("fire.png")).bytes == readRaw(path("plain.png")).bytes);
}

// The file dialogs through the real module, driven by keys: a preset saved from the dialog holds what the
// same settings saved on the command line hold; a preset loaded in the dialog gives on OK what apply gives
// with it; the presets page of their folder is written and handed to the browser.
TEST_F(Edit, PresetFilesThroughTheFileDialogs)
{
    const std::vector<std::string> values = {"--set", "overlap=12", "--set", "shape=squares", "--seed", "77"};
    std::vector<std::string> args = {"edit", path("in.png"), path("saved.png")};
    args.insert(args.end(), values.begin(), values.end());
    RunResult r = runWithKeys("click=22 wait=1000 Ctrl+A type=" + path("mine.sa9") + " Return wait=1000 click=3", args);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> save = {"preset", "save", path("reference.sa9")};
    save.insert(save.end(), values.begin(), values.end());
    ASSERT_EQ(run(save).status, 0);
    const RunResult shown = run({"preset", "show", path("mine.sa9")});
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(shown.out.find("overlap: 12"), std::string::npos) << shown.out;
    EXPECT_EQ(shown.out, run({"preset", "show", path("reference.sa9")}).out);

    ASSERT_EQ(run({"preset", "save", path("other.sa9"), "--set", "zoom=35", "--set", "glue=multiply", "--seed", "901"})
                  .status,
              0);
    r = runWithKeys("click=24 wait=1000 Ctrl+A type=" + path("other.sa9") + " Return wait=1000 click=3",
                    {"edit", path("in.png"), path("loaded.png"), "--seed", "5"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(run({"apply", path("in.png"), path("applied.png"), "--preset", path("other.sa9")}).status, 0);
    const RawImage applied = readRaw(path("applied.png"));
    ASSERT_FALSE(applied.bytes.empty());
    EXPECT_TRUE(readRaw(path("loaded.png")).bytes == applied.bytes);
    EXPECT_FALSE(readRaw(path("saved.png")).bytes == applied.bytes);

    const std::string browser = path("browser.sh");
    std::ofstream(browser) << "#!/bin/sh\necho \"$1\" > '" << path("opened") << "'\n";
    fs::permissions(browser, fs::perms::owner_all);
    setenv("BROWSER", browser.c_str(), 1);
    r = runWithKeys("click=42 wait=1000 Ctrl+A type=" + path("mine.sa9") +
                        " Return wait=1000 Ctrl+A type=" + path("page.html") + " Return wait=1000 Escape",
                    {"edit", path("in.png"), path("never.png")});
    unsetenv("BROWSER");
    EXPECT_EQ(r.status, 3) << r.err;
    const std::string page = readText(path("page.html"));
    for (const char* cell : {">mine</font>", ">other</font>", ">reference</font>"})
        EXPECT_NE(page.find(cell), std::string::npos) << cell;
    EXPECT_TRUE(fs::exists(path("web_images/other.jpg")));
    for (int i = 0; i < 100 && readText(path("opened")).empty(); ++i)
        usleep(50000);
    EXPECT_EQ(readText(path("opened")), path("page.html") + "\n");

    // The file dialogs keep Qt's own state in the filter's working folder, not in the person's configuration.
    std::error_code error;
    for (const auto& e : fs::recursive_directory_iterator(dir_ / "config", error))
        ADD_FAILURE() << "written under XDG_CONFIG_HOME: " << e.path();
    EXPECT_TRUE(fs::exists(dir_ / "state" / "QtProject.conf"));
}

}  // namespace
