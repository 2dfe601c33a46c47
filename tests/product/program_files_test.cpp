// The program's file commands end to end: preset files, the working files that carry settings between runs,
// PSD documents read back by ImageMagick, OpenImageIO and exiftool, and gallery pages checked by tidy.
#include <gtest/gtest.h>

#include <OpenImageIO/imageio.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/gallery_support.h"
#include "tests/support/program.h"

namespace {

namespace fs = std::filesystem;
namespace OIIO = OIIO_NAMESPACE;

using testsupport::quoted;
using testsupport::readText;
using testsupport::RunResult;

// Joins four bytes into one int, high byte first, so 00 00 00 C8 gives 200. The cast to uint8
// keeps a byte above 0x7F from being sign-extended into the higher bytes, and the shifts are done
// unsigned. One to three bytes left over at the end are dropped.
std::vector<std::int32_t> bigEndianInts(const std::string& bytes)
{
    std::vector<std::int32_t> ints;
    // Written as i + 4 <= size because size() - 4 would wrap to a huge value for input shorter
    // than four bytes.
    for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4)
        ints.push_back(static_cast<std::int32_t>(
            std::uint32_t(std::uint8_t(bytes[i])) << 24 | std::uint32_t(std::uint8_t(bytes[i + 1])) << 16 |
            std::uint32_t(std::uint8_t(bytes[i + 2])) << 8 | std::uint8_t(bytes[i + 3])));
    return ints;
}

// The values are interleaved, row by row from the top: channel c of pixel (x, y) is at (y * width
// + x) * channels + c. Sizes left at 0 mean that the file could not be opened.
struct Picture {
    int width = 0, height = 0, channels = 0;
    std::vector<float> values;  // on the 0..1 scale
};

// A file that does not open gives an empty Picture rather than a failure here. The callers notice
// it by its zero size or channel count, which largestDifference turns into 1000.
Picture readPicture(const std::string& path)
{
    Picture p;
    auto in = OIIO::ImageInput::open(path);
    if (!in)
        return p;
    p.width = in->spec().width;
    p.height = in->spec().height;
    p.channels = in->spec().nchannels;
    p.values.resize(static_cast<std::size_t>(p.width) * p.height * p.channels);
    // Asking for FLOAT makes OpenImageIO scale integer samples to 0..1, so 8-bit and 16-bit files
    // can be compared with the same numbers.
    in->read_image(0, 0, 0, p.channels, OIIO::TypeDesc::FLOAT, p.values.data());
    return p;
}

// The largest difference of the first three channels, in 8-bit steps.
int largestDifference(const Picture& a, const Picture& b)
{
    // 1000 is beyond any difference of 8-bit values, which ends at 255, so pictures of unlike
    // size, unreadable ones and those with fewer than three channels fail whatever tolerance the
    // caller allows.
    if (a.width != b.width || a.height != b.height || a.channels < 3 || b.channels < 3)
        return 1000;
    int worst = 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(a.width) * a.height; ++i)
        for (int c = 0; c < 3; ++c) {
            // The two pictures may have different channel counts, so both are indexed with their
            // own stride; a fourth channel such as alpha is left out of the comparison.
            const float x = a.values[i * a.channels + c] * 255.0f, y = b.values[i * b.channels + c] * 255.0f;
            // Both values are rounded before they are subtracted, so the result counts whole 8-bit
            // steps: 100.4 against 100.6 is 100 against 101, a difference of 1.
            worst = std::max(worst, static_cast<int>(std::abs(std::lround(x) - std::lround(y))));
        }
    return worst;
}

// A smooth colour picture with a hard edge, at the given type; an optional ICC profile.
void writeInput(const std::string& path, int w, int h, OIIO::TypeDesc type, const std::string& icc = {})
{
    std::vector<float> pixels(static_cast<std::size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Red rises from left to right and green from top to bottom, both staying just below
            // 1. Blue jumps from 0.2 to 0.8 right of the middle: at a width of 300, columns 0 to
            // 150 are low and 151 to 299 high.
            float* p = &pixels[(static_cast<std::size_t>(y) * w + x) * 3];
            p[0] = static_cast<float>(x) / static_cast<float>(w);
            p[1] = static_cast<float>(y) / static_cast<float>(h);
            p[2] = x > w / 2 ? 0.8f : 0.2f;
        }
    auto out = OIIO::ImageOutput::create(path);
    // The ASSERT macros need a function returning void, and on failure they leave just this
    // helper, not the test that called it.
    ASSERT_TRUE(out) << path;
    OIIO::ImageSpec spec(w, h, 3, type);
    // The profile is handed over as a byte array whose length is part of its type, so the zero
    // bytes inside the string are kept.
    if (!icc.empty())
        spec.attribute("ICCProfile", OIIO::TypeDesc(OIIO::TypeDesc::UINT8, static_cast<int>(icc.size())), icc.data());
    ASSERT_TRUE(out->open(path, spec)) << out->geterror();
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, pixels.data()));
    ASSERT_TRUE(out->close());
}

// A minimal display profile: the 128-byte header and one tag, the white point.
std::string smallIccProfile()
{
    // 164 bytes are the 128-byte header, a 4-byte tag count, one 12-byte tag entry and 20 bytes of
    // tag data. Whatever is not set below stays zero.
    std::string icc(164, '\0');
    // ICC numbers are big-endian: the shifts 24, 16, 8 and 0 put the highest byte first.
    const auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            icc[at + i] = static_cast<char>(v >> (24 - 8 * i));
    };
    // The header's first field is the size of the whole profile, so it has to change together with
    // the string's length above.
    put32(0, 164);
    icc.replace(4, 4, "none");
    put32(8, 0x02100000);
    // The device class and, at byte 20, the connection space are what the PSD test later reads
    // back through exiftool as "Display Device Profile" and "XYZ".
    icc.replace(12, 4, "mntr");
    icc.replace(16, 4, "RGB ");
    icc.replace(20, 4, "XYZ ");
    icc.replace(36, 4, "acsp");
    // The header's illuminant in 16.16 fixed point: 0xF6D6 / 65536 is 0.9642, then 1.0, then
    // 0xD32D / 65536 or 0.8249. The white point tag at the end repeats the same three numbers.
    put32(68, 0x0000F6D6);
    put32(72, 0x00010000);
    put32(76, 0x0000D32D);
    put32(128, 1);
    icc.replace(132, 4, "wtpt");
    // Offset and size of the tag's data: it starts right after the header, the count and the
    // entry, 128 + 4 + 12 = 144, and its 20 bytes end at 164, the end of the profile.
    put32(136, 144);
    put32(140, 20);
    icc.replace(144, 4, "XYZ ");
    put32(152, 0x0000F6D6);
    put32(156, 0x00010000);
    put32(160, 0x0000D32D);
    return icc;
}

// Gives a test its own temporary folder and, inside it, its own folder for the program's working
// files, so that settings carried over from one run to the next stay within one test. The folder
// is passed through PRISMATORIA_STATE_DIR; tests that need a second or an unusable one set that
// variable again.
class ProgramFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the real name over the six X characters in place, which is why the
        // pattern is a modifiable string and is read again afterwards.
        std::string pattern = (fs::temp_directory_path() / "prismatoria-files-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        state_ = dir_ / "state";
        setenv("PRISMATORIA_STATE_DIR", state_.c_str(), 1);
        // "true" is a command that does nothing and succeeds, so a page handed to the browser
        // named here opens no window during the tests.
        setenv("BROWSER", "true", 1);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    // Hands back status, output and error text unchecked, for tests that expect a failure or want
    // to look at the text; runOk is for steps that simply have to work.
    RunResult run(const std::vector<std::string>& args) const { return testsupport::runPrismatoria(args, dir_); }

    // Needs at least one argument, as the message names args[0]. A failed status is recorded with
    // the program's error text, but the ASSERT leaves just this method and the test goes on to its
    // next line.
    void runOk(const std::vector<std::string>& args) const
    {
        const RunResult r = run(args);
        ASSERT_EQ(r.status, 0) << args[0] << " " << (args.size() > 1 ? args[1] : "") << ": " << r.err;
    }

    fs::path dir_;
    // SetUp names this folder without creating it. Tests that put files there themselves must
    // create it first or come after a run of the program that did.
    fs::path state_;
};

// Checks the form of a failure: the exact status, an error text that starts with the program's
// prefix and is a single line, and a fragment of the message. The tables below expect 1 when a
// file or folder is at fault and 2 when the command line is.
void expectErrorLine(const RunResult& r, int status, const std::string& fragment, const std::string& what)
{
    EXPECT_EQ(r.status, status) << what << ": " << r.err;
    // rfind with position 0 can match at the very start and nowhere else, so this is a "starts
    // with" test.
    EXPECT_EQ(r.err.rfind("prismatoria: error: ", 0), 0u) << what << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << what << ": " << r.err;
    EXPECT_NE(r.err.find(fragment), std::string::npos) << what << ": " << r.err;
}

// Follows one set of values through a preset file: out again as JSON and as text, into a render,
// and into the embedded thumbnail. The seed is fixed throughout, because renders are compared byte
// for byte.
TEST_F(ProgramFiles, PresetsRoundTripThroughSaveShowApplyAndThumbnail)
{
    writeInput(path("in.png"), 300, 200, OIIO::TypeDesc::UINT8);
    runOk({"preset", "save", path("fire.sa9"), "--set", "glue=multiply", "--set", "stripe-kind=c", "--set",
           "overlap=12", "--seed", "4242"});
    RunResult shown = run({"preset", "show", path("fire.sa9"), "--json"});
    ASSERT_EQ(shown.status, 0) << shown.err;
    const nlohmann::json settings = nlohmann::json::parse(shown.out);
    EXPECT_EQ(settings["glue"], "multiply");
    EXPECT_EQ(settings["stripe kind"], "c");
    EXPECT_EQ(settings["overlap"], 12);
    EXPECT_EQ(settings["random seed"], 4242);
    // The exact count catches a setting that is added or lost in the JSON, which the four checks
    // by name would miss.
    EXPECT_EQ(settings.size(), 14u);
    shown = run({"preset", "show", path("fire.sa9")});
    EXPECT_NE(shown.out.find("glue: multiply\n"), std::string::npos) << shown.out;

    // The preset gives every value; --set changes one on top of it.
    runOk({"apply", path("in.png"), path("by-preset.png"), "--preset", path("fire.sa9")});
    runOk({"apply", path("in.png"), path("by-set.png"), "--set", "glue=multiply", "--set", "stripe-kind=c", "--set",
           "overlap=12", "--seed", "4242"});
    // The comparison sits inside EXPECT_TRUE so that a failure does not print two whole PNG files,
    // as EXPECT_EQ would.
    EXPECT_TRUE(readText(path("by-preset.png")) == readText(path("by-set.png")));
    runOk({"apply", path("in.png"), path("changed.png"), "--preset", path("fire.sa9"), "--set", "overlap=80"});
    EXPECT_FALSE(readText(path("changed.png")) == readText(path("by-preset.png")));

    // Without --thumbnail-from the picture is the grey ramp; with it, the settings rendered onto the input.
    runOk({"preset", "thumbnail", path("fire.sa9"), path("ramp.png")});
    const Picture ramp = readPicture(path("ramp.png"));
    ASSERT_EQ(ramp.width, 128);
    ASSERT_EQ(ramp.height, 128);
    ASSERT_EQ(ramp.channels, 4);
    // Samples the first channel in column 64. The ramp falls by one step a row, from 255 at the
    // top to 128 in row 127; the tolerance of 3 leaves room for rounding.
    for (int y : {0, 40, 127}) {
        const float grey = ramp.values[static_cast<std::size_t>(y) * 128 * 4 + 64 * 4] * 255.0f;
        EXPECT_NEAR(grey, 255 - y, 3.0) << "row " << y;
    }
    runOk({"preset", "save", path("pictured.sa9"), "--thumbnail-from", path("in.png"), "--set", "glue=multiply",
           "--set", "stripe-kind=c", "--set", "overlap=12", "--seed", "4242"});
    runOk({"preset", "thumbnail", path("pictured.sa9"), path("pictured.png")});
    // The thumbnail shows the centred square of the result: its average colour is that of the result's square.
    const Picture thumb = readPicture(path("pictured.png"));
    const Picture result = readPicture(path("by-set.png"));
    ASSERT_EQ(thumb.width, 128);
    // Averages are compared because scaling 200 x 200 pixels down to 128 x 128 changes single
    // pixels but hardly the mean. The square is 200 wide, centred in the 300 x 200 result, hence
    // columns 50 to 249. The thumbnail has four channels and the result is read with three, so the
    // strides differ.
    double thumbMean[3] = {}, resultMean[3] = {};
    for (std::size_t i = 0; i < 128 * 128; ++i)
        for (int c = 0; c < 3; ++c)
            thumbMean[c] += thumb.values[i * 4 + c] / (128.0 * 128.0);
    for (int y = 0; y < 200; ++y)
        for (int x = 50; x < 250; ++x)
            for (int c = 0; c < 3; ++c)
                resultMean[c] += result.values[(static_cast<std::size_t>(y) * 300 + x) * 3 + c] / (200.0 * 200.0);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(thumbMean[c], resultMean[c], 0.03) << "channel " << c;
}

// The order of the runs matters here: they share the state folder, and a check on one output
// depends on which settings the run before it left behind.
TEST_F(ProgramFiles, SettingsAndTheDotMapCarryOverBetweenRuns)
{
    writeInput(path("in.png"), 90, 70, OIIO::TypeDesc::UINT8);
    // Dots 1 and 3 permanent (any non-zero flag counts), as a map of an earlier run.
    std::string map;
    // The first int is 200, and the ints after it are the flags of dot 1, dot 2 and so on: 7 marks
    // dot 1, 0 leaves dot 2 unmarked and 1 marks dot 3.
    for (std::int32_t v : {200, 7, 0, 1}) {
        for (int i = 0; i < 4; ++i)
            map += static_cast<char>(static_cast<std::uint32_t>(v) >> (24 - 8 * i));
    }
    // 104 bytes are 26 ints: the leading one and 25 flags.
    map.resize(104, '\0');
    fs::create_directories(state_);
    std::ofstream(state_ / "Prismatoria memdot map 3", std::ios::binary) << map;

    runOk({"apply", path("in.png"), path("a.png"), "--set", "overlap=10", "--seed", "3"});
    // Given no values at all, the run takes the cached settings, seed included; otherwise its
    // picture would not match the first one.
    runOk({"apply", path("in.png"), path("again.png")});
    EXPECT_TRUE(readText(path("again.png")) == readText(path("a.png"))) << "a plain run repeats the last OK run";

    const std::vector<std::int32_t> written = bigEndianInts(readText(state_ / "Prismatoria memdot map 3"));
    // The map was rewritten by the runs, and the flag 7 has come back as 1: any non-zero flag is
    // read as set and written in one form.
    std::vector<std::int32_t> expected(26, 0);
    expected[0] = 200;
    expected[1] = 1;
    expected[3] = 1;
    EXPECT_EQ(written, expected);

    // A run with values ignores the cached file (it renders as in a fresh state folder) but still writes it.
    runOk({"apply", path("in.png"), path("b.png"), "--set", "glue=screen", "--seed", "8"});
    // The reference is rendered in a folder with no cached settings. Had the overlap of 10 from
    // the earlier run leaked into b.png, the two pictures would differ.
    const fs::path fresh = dir_ / "fresh-state";
    setenv("PRISMATORIA_STATE_DIR", fresh.c_str(), 1);
    runOk({"apply", path("in.png"), path("b-fresh.png"), "--set", "glue=screen", "--seed", "8"});
    // Switches back to the first folder, as the checks that follow are about the settings cached
    // there by the run that made b.png.
    setenv("PRISMATORIA_STATE_DIR", state_.c_str(), 1);
    EXPECT_TRUE(readText(path("b.png")) == readText(path("b-fresh.png")));
    EXPECT_FALSE(readText(path("b.png")) == readText(path("a.png")));
    // The plain run now repeats the glue=screen run, which shows that a run with values does store
    // them even though it ignores the older ones.
    runOk({"apply", path("in.png"), path("b-again.png")});
    EXPECT_TRUE(readText(path("b-again.png")) == readText(path("b.png")));

    // A failing run writes no cached settings: the next plain run still repeats the last OK one.
    EXPECT_EQ(run({"apply", path("in.png"), path("no/such/folder/x.png"), "--set", "glue=darken"}).status, 1);
    runOk({"apply", path("in.png"), path("b-third.png")});
    EXPECT_TRUE(readText(path("b-third.png")) == readText(path("b.png")));
}

// Goes from files that must be refused, through files whose settings can still be used, to a
// working folder that cannot exist at all.
TEST_F(ProgramFiles, DamagedPresetsAndAMissingWorkingFolderFailCleanly)
{
    writeInput(path("in.png"), 40, 30, OIIO::TypeDesc::UINT8);
    runOk({"preset", "save", path("good.sa9"), "--thumbnail-from", path("in.png"), "--seed", "1"});
    const std::string good = readText(path("good.sa9"));
    // The cuts below rely on this length: 96 bytes must end inside the settings, and the bytes
    // from 120 on must belong to the picture.
    ASSERT_GT(good.size(), 120u);
    // Writes the first n bytes of the good preset and returns the new file's path. It is called
    // inside the table below, so the files are made while the table is built, before any of its
    // commands runs.
    const auto cut = [&](const std::string& name, std::size_t n) {
        std::ofstream(path(name), std::ios::binary) << good.substr(0, n);
        return path(name);
    };
    // An old format without colours or pictures whose glue is out of its range.
    std::string wild;
    // The second int is the glue; 99 is outside its range of 1 to 62.
    for (std::int32_t v : {180, 99})
        for (int i = 0; i < 4; ++i)
            wild += static_cast<char>(static_cast<std::uint32_t>(v) >> (24 - 8 * i));
    wild.resize(19 * 4, '\0');
    // Zero would be out of range for shape and stripe kind as well. Setting the low byte of both
    // ints to 1 leaves the glue as the value to be reported.
    wild[15 * 4 + 3] = 1;  // shape
    wild[16 * 4 + 3] = 1;  // stripe kind
    std::ofstream(path("wild.sa9"), std::ios::binary) << wild;
    fs::create_directory(path("folder.sa9"));

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string fragment;
    } cases[] = {
        {{"preset", "show", cut("empty.sa9", 0)}, 1, "empty.sa9: the file is empty"},
        {{"preset", "show", cut("ten.sa9", 10)}, 1, "ten.sa9: damaged preset file"},
        {{"preset", "show", cut("seedless.sa9", 96)}, 1, "seedless.sa9: damaged preset file"},
        {{"preset", "thumbnail", cut("half.sa9", good.size() / 2 + 60), path("t.png")},
         1,
         "half.sa9: damaged preset file: its thumbnail"},
        {{"preset", "show", path("wild.sa9")}, 1, "wild.sa9: damaged preset file: glue is 99, outside 1 to 62"},
        {{"apply", path("in.png"), path("o.png"), "--preset", path("wild.sa9")},
         1,
         "wild.sa9: damaged preset file: glue is 99"},
        {{"preset", "show", path("in.png")}, 1, "in.png: not a preset file"},
        {{"preset", "thumbnail", path("in.png"), path("t.png")}, 1, "in.png: not a preset file"},
        {{"apply", path("in.png"), path("o.png"), "--preset", path("in.png")}, 1, "in.png: not a preset file"},
        {{"preset", "show", path("missing.sa9")}, 1, "missing.sa9: cannot open the preset file: no such file"},
        {{"preset", "show", path("folder.sa9")}, 1, "folder.sa9: cannot open the preset file: it is a folder"},
        {{"apply", path("in.png"), path("o.png"), "--preset", cut("short.sa9", 30)},
         1,
         "short.sa9: damaged preset file"},
        {{"psd", path("in.png"), path("o.psd"), "--preset", path("missing.sa9")}, 1, "missing.sa9: cannot open"},
        {{"preset", "save", path("no/folder/p.sa9")}, 1, "p.sa9: cannot be written: there is no folder"},
        {{"preset", "frobnicate", path("good.sa9")}, 2, "'frobnicate' is not one of show, save, thumbnail"},
        {{"preset", "show", path("good.sa9"), "--set", "overlap=3"},
         2,
         "--set: the preset show command does not take this option"},
        {{"preset", "thumbnail", path("good.sa9")}, 2, "preset thumbnail: needs FILE.sa9 and OUT.png"},
        {{"apply", path("in.png"), path("o.png"), "--preset", path("good.sa9"), "--defaults"},
         2,
         "--preset: cannot be combined with --defaults"},
    };
    // The label is made of the first three arguments, so a row in the table needs at least three.
    for (const Case& c : cases)
        expectErrorLine(run(c.args), c.status, c.fragment, c.args[0] + " " + c.args[1] + " " + c.args[2]);
    // These output names are used by the refused commands alone, so if one exists, a command wrote
    // its output before it had checked its input.
    EXPECT_FALSE(fs::exists(path("o.png")));
    EXPECT_FALSE(fs::exists(path("o.psd")));
    EXPECT_FALSE(fs::exists(path("t.png")));

    // Settings complete but the picture cut short or not decodable: the settings are used, with a note.
    std::string garbled = good;
    // The length stays the same and the first 120 bytes are untouched, so the settings are whole
    // while the picture no longer decodes.
    for (std::size_t i = 120; i < garbled.size(); ++i)
        garbled[i] = static_cast<char>(i * 7);
    std::ofstream(path("garbled.sa9"), std::ios::binary) << garbled;
    // Show and apply need just the settings, so they succeed and add a note. The thumbnail command
    // needs the picture itself, which is why half.sa9 is an error in the table above.
    for (const std::string& name : {cut("picture-cut.sa9", good.size() - 40), path("garbled.sa9")})
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {"preset", "show", name}, {"apply", path("in.png"), path("noted.png"), "--preset", name}}) {
            const RunResult r = run(args);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_NE(r.err.find(name + ": its thumbnail is damaged; its settings are whole and are used"),
                      std::string::npos)
                << args[0] << " " << name << ": " << r.err;
        }

    // Without a usable working folder the filter runs on; its working files are simply not kept.
    setenv("PRISMATORIA_STATE_DIR", (dir_ / "good.sa9" / "state").c_str(), 1);
    runOk({"apply", path("in.png"), path("stateless.png"), "--seed", "2", "--set", "glue=screen"});
    runOk({"apply", path("in.png"), path("stateless-again.png")});
    // Only existence is checked: with no settings kept, the second run has nothing to repeat and
    // need not match the first.
    EXPECT_TRUE(fs::exists(path("stateless-again.png")));
    runOk({"gallery", "dots", path("in.png"), path("dots.html")});
    expectTidyAccepts(path("dots.html"));
}

// Settings outside their ranges are refused by every reader with the field's name: preset show, apply
// --preset and the cached settings of a plain apply, which then renders the defaults and writes back
// only those.
TEST_F(ProgramFiles, OutOfRangeSettingsAreRefusedByEveryReader)
{
    writeInput(path("in.png"), 40, 30, OIIO::TypeDesc::UINT8);
    runOk({"preset", "save", path("good.sa9"), "--set", "overlap=10", "--seed", "3"});
    const std::string good = readText(path("good.sa9"));
    // The picture of the default settings is rendered in a folder of its own, so that it depends
    // on no cached file. It is what a plain run must produce once it has refused a damaged cache.
    const fs::path fresh = dir_ / "fresh-state";
    setenv("PRISMATORIA_STATE_DIR", fresh.c_str(), 1);
    runOk({"apply", path("in.png"), path("fresh.png"), "--quiet"});
    setenv("PRISMATORIA_STATE_DIR", state_.c_str(), 1);
    const fs::path cache = state_ / "Prismatoria cached settings D";

    struct Case {
        std::size_t index;  // the int's place in the file
        std::int32_t value;
        const char* fragment;
    } cases[] = {
        {1, 2147483647, "damaged preset file: glue is 2147483647, outside 1 to 62"},
        {11, 100, "damaged preset file: merge is 100, outside 1 to 4"},
        {21, -5, "damaged preset file: shape is -5, outside 1 to 7"},
        {22, 0, "damaged preset file: stripe kind is 0, outside 1 to 4"},
    };
    // Starts from a fresh copy of the good preset, so that exactly one int is wrong in a round.
    // For index 11 that is bytes 44 to 47, where 100 becomes 00 00 00 64; -5 becomes FF FF FF FB.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fragment);
        std::string bad = good;
        for (int i = 0; i < 4; ++i)
            bad[c.index * 4 + i] = static_cast<char>(static_cast<std::uint32_t>(c.value) >> (24 - 8 * i));
        std::ofstream(path("bad.sa9"), std::ios::binary) << bad;
        expectErrorLine(run({"preset", "show", path("bad.sa9")}), 1, std::string("bad.sa9: ") + c.fragment, "show");
        expectErrorLine(run({"apply", path("in.png"), path("o.png"), "--preset", path("bad.sa9")}), 1,
                        std::string("bad.sa9: ") + c.fragment, "apply --preset");
        EXPECT_FALSE(fs::exists(path("o.png")));

        fs::create_directories(state_);
        // The cached settings have the same layout as a preset file, so the same bytes serve as a
        // damaged cache, and preset show can read the cache further down.
        std::ofstream(cache, std::ios::binary) << bad;
        const RunResult plain = run({"apply", path("in.png"), path("plain.png")});
        ASSERT_EQ(plain.status, 0) << plain.err;
        // A run that takes over cached settings says so with this word; its absence shows that the
        // damaged ones were not used.
        EXPECT_EQ(plain.err.find("repeating"), std::string::npos) << plain.err;
        EXPECT_TRUE(readText(path("plain.png")) == readText(path("fresh.png")));
        // Had the bad value been written back, show would refuse the cache just as it refused
        // bad.sa9 above.
        const RunResult back = run({"preset", "show", cache.string()});
        EXPECT_EQ(back.status, 0) << "the cache holds the values the run used: " << back.err;
    }
}

// Renders the same input with the same values once as a TIFF and once as a PSD, then lets three
// independent readers judge the PSD: its structure, its pixels, and its keywords and colour
// profile.
TEST_F(ProgramFiles, PsdDocumentsAtEveryDepthReadBackAsTheApplyResult)
{
    if (!haveOutsideProgram("identify") || !haveOutsideProgram("oiiotool") || !haveOutsideProgram("exiftool"))
        GTEST_SKIP() << "ImageMagick, oiiotool and exiftool are needed";
    const std::string icc = smallIccProfile();
    struct Case {
        const char* input;
        OIIO::TypeDesc type;
        const char* applied;
        int bits;
        const char* oiioType;
        int oiioChannels;
        int tolerance;  // 8-bit steps between the layer and the apply result after ImageMagick's conversion
    } cases[] = {
        {"in8.tif", OIIO::TypeDesc::UINT8, "applied8.tif", 8, "uint8", 3, 0},
        {"in16.tif", OIIO::TypeDesc::UINT16, "applied16.tif", 16, "uint16", 3, 1},
        {"in32.tif", OIIO::TypeDesc::FLOAT, "applied32.tif", 32, "float", 3, 1},
    };
    // Shared by both commands; with a different value or seed the layer could not match the
    // applied picture.
    const std::vector<std::string> values = {"--set", "glue=difference", "--set", "shape=squares", "--seed", "99"};
    for (const Case& c : cases) {
        writeInput(path(c.input), 300, 260, c.type, icc);
        std::vector<std::string> args = {"apply", path(c.input), path(c.applied)};
        args.insert(args.end(), values.begin(), values.end());
        runOk(args);
        args = {"psd", path(c.input), path("same.psd")};
        args.insert(args.end(), values.begin(), values.end());
        runOk(args);

        // ImageMagick: the composite and one layer, both at the input's size and depth, the layer named "layer 1".
        int status = 0;
        const std::string verbose = runCommand("identify -verbose " + quoted(path("same.psd")) + " 2>&1", &status);
        EXPECT_EQ(status, 0) << c.input << verbose.substr(0, 400);
        EXPECT_NE(verbose.find("label: layer 1\n"), std::string::npos) << c.input;
        const std::string frames = runCommand("identify -format '%w %h %z\\n' " + quoted(path("same.psd")));
        // identify prints one line per image in the file. The merged composite comes first and the
        // layer second, and both must have the same size and depth, so the expected text is one
        // line twice.
        const std::string frame = "300 260 " + std::to_string(c.bits) + "\n";
        EXPECT_EQ(frames, frame + frame) << c.input;

        // The layer's pixels are those of apply with the same settings and seed.
        runCommand("convert " + quoted(path("same.psd") + "[1]") + " -alpha off -depth 8 " + quoted(path("layer.png")));
        runCommand("convert " + quoted(path(c.applied)) + " -depth 8 " + quoted(path("applied.png")));
        EXPECT_LE(largestDifference(readPicture(path("layer.png")), readPicture(path("applied.png"))), c.tolerance)
            << c.input;

        // OpenImageIO 2.4 lists the layer of 8-bit documents only; at 16 and 32 bits it reports the composite.
        const std::string info = runCommand("oiiotool --info -v -a " + quoted(path("same.psd")) + " 2>&1");
        EXPECT_NE(info.find("300 x  260, " + std::to_string(c.oiioChannels) + " channel, " + c.oiioType + " psd"),
                  std::string::npos)
            << c.input << info;
        if (c.bits == 8) {
            // The composite has three channels; the layer has a fourth, its transparency.
            EXPECT_NE(info.find("2 subimages: 300x260 [u8,u8,u8], 300x260 [u8,u8,u8,u8]"), std::string::npos) << info;
            EXPECT_NE(info.find("oiio:subimagename: \"layer 1\""), std::string::npos) << info;
        } else {
            EXPECT_EQ(info.find("subimages"), std::string::npos) << info;
        }
        EXPECT_NE(info.find("Software: \"Prismatoria\""), std::string::npos) << info;

        const std::string tags = runCommand("exiftool -s -Keywords -Caption-Abstract -Software -ProfileClass "
                                            "-ProfileConnectionSpace " +
                                            quoted(path("same.psd")));
        // The keywords name the shape that was chosen and end with the glue, and the HDR words
        // appear for 32-bit documents alone. exiftool pads the tag names to a fixed column, so the
        // spaces are part of the match.
        EXPECT_NE(tags.find("Keywords                        : Prismatoria, " +
                            std::string(c.bits == 32 ? "HDR, high dynamic range, " : "") + "squares, stripe_"),
                  std::string::npos)
            << c.input << tags;
        EXPECT_NE(tags.find("difference\n"), std::string::npos) << tags;
        EXPECT_NE(tags.find("Caption-Abstract                : Made with Prismatoria"), std::string::npos) << tags;
        EXPECT_NE(tags.find("Software                        : Prismatoria"), std::string::npos) << tags;
        // Both values come from smallIccProfile, so they show that the input's profile has reached
        // the document.
        EXPECT_NE(tags.find("ProfileClass                    : Display Device Profile"), std::string::npos) << tags;
        EXPECT_NE(tags.find("ProfileConnectionSpace          : XYZ"), std::string::npos) << tags;
    }
}

// Covers the sizes that are accepted, including the limits 2 and 30000, then which part of the
// picture a smaller document holds, and last the sizes that are refused.
TEST_F(ProgramFiles, PsdSizesFollowTheOptionsWithinTheirLimits)
{
    writeInput(path("in.png"), 400, 300, OIIO::TypeDesc::UINT8);
    struct Case {
        std::vector<std::string> options;
        const char* size;
    } cases[] = {
        {{"--size", "1200x800"}, "1200 800"},
        {{"--same-proportions", "800"}, "800 600"},
        {{"--size", "2x3"}, "2 3"},
        {{"--size", "30000x2"}, "30000 2"},
        {{}, "400 300"},
    };
    // For 400 x 300, a proportional width of 800 gives 800 * 300 / 400 = 600 rows; with no option
    // the input's own size is kept.
    for (const Case& c : cases) {
        std::vector<std::string> args = {"psd", path("in.png"), path("sized.psd"), "--seed",
                                         "5",   "--set",        "overlap=20"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        runOk(args);
        // The header's rows and columns (ImageMagick refuses sides beyond its limits).
        const std::vector<std::int32_t> header = bigEndianInts(readText(path("sized.psd")).substr(14, 8));
        ASSERT_EQ(header.size(), 2u);
        EXPECT_EQ(std::to_string(header[1]) + " " + std::to_string(header[0]), c.size);
    }
    // Progress reaches its end; lines are drawn when asked for off a terminal.
    const RunResult shown = run({"psd", path("in.png"), path("sized.psd"), "--seed", "5", "--progress"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(shown.err.find("progress: 100%"), std::string::npos) << shown.err;

    // A smaller document holds the top-left part of the result at the pattern's own scale.
    runOk({"psd", path("in.png"), path("part.psd"), "--seed", "5", "--set", "overlap=20", "--size", "100x60"});
    runOk({"apply", path("in.png"), path("whole.png"), "--seed", "5", "--set", "overlap=20"});
    runCommand("convert " + quoted(path("part.psd") + "[1]") + " -alpha off " + quoted(path("part.png")));
    runCommand("convert " + quoted(path("whole.png")) + " -crop 100x60+0+0 " + quoted(path("corner.png")));
    EXPECT_EQ(largestDifference(readPicture(path("part.png")), readPicture(path("corner.png"))), 0);

    // All of these are command line errors with status 2. In the case of width 2 the height is
    // 1.5, cut to 1; width 3 gives 2.25, cut to 2, which is why the message names 3 as the
    // smallest width.
    for (const auto& [option, value, fragment] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"--size", "12x", "--size: '12x' is not WIDTHxHEIGHT"},
             {"--size", "1x0", "--size: '1x0': each side of a PSD document must be 2 to 30000 pixels"},
             {"--size", "50000x3", "--size: '50000x3': each side of a PSD document must be 2 to 30000 pixels"},
             {"--size", "100000x100000", "each side of a PSD document must be 2 to 30000 pixels"},
             {"--same-proportions", "99999", "--same-proportions: '99999': each side of a PSD document must be 2"},
             // The height in proportion, 2 x 300 / 400, would be 1.
             {"--same-proportions", "2",
              "a width of 2 makes the document's height 1; each side of a PSD document must be 2 to "
              "30000 pixels; for an image of 400 x 300 the width must be 3 to 30000"},
             {"--same-proportions", "wide", "--same-proportions: 'wide' is not a width"}})
        expectErrorLine(run({"psd", path("in.png"), path("bad.psd"), option, value}), 2, fragment, option);
    expectErrorLine(run({"psd", path("in.png"), path("no/folder/x.psd")}), 1,
                    "x.psd: cannot be written: there is no folder", "folder");
    // Lists the whole folder, so it also shows that none of the refused commands left a bad.psd.
    // The state folder is there because the runs themselves create it.
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir_))
        left.push_back(e.path().filename().string());
    // A directory iterator gives no fixed order, so the names are sorted before they are compared.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"corner.png", "in.png", "part.png", "part.psd", "sized.psd", "state",
                                              "whole.png"}))
        << "no temporary file is left behind";
}

TEST_F(ProgramFiles, GalleryPagesPassTidyAndStayInsideTheirFolder)
{
    writeInput(path("in.png"), 120, 80, OIIO::TypeDesc::UINT8);
    // One folder holds a case of each kind: a name with a space and an ampersand, a preset without
    // a picture of its own, a damaged file, a file of another type, a folder with the preset
    // ending and a link that leads nowhere.
    fs::create_directory(path("presets"));
    runOk({"preset", "save", path("presets/Fire & Ice.sa9"), "--thumbnail-from", path("in.png"), "--seed", "1"});
    runOk({"preset", "save", path("presets/plain.sa9"), "--seed", "2"});
    std::ofstream(path("presets/damaged.sa9"), std::ios::binary) << std::string(50, '\x01');
    std::ofstream(path("presets/notes.txt")) << "not a preset";
    fs::create_directory(path("presets/sub.sa9"));
    fs::create_symlink(path("presets/nowhere"), path("presets/broken.sa9"));

    fs::create_directory(path("site"));
    runOk({"gallery", "presets", path("presets"), path("site/presets.html")});
    expectTidyAccepts(path("site/presets.html"));
    const std::string page = readText(path("site/presets.html"));
    // The same name takes three forms: percent-encoded in the link, with &amp; in the visible
    // text, and unchanged as the file's name on disk.
    EXPECT_NE(page.find("web_images/Fire%20%26%20Ice.jpg"), std::string::npos);
    EXPECT_NE(page.find("Fire &amp; Ice</font>"), std::string::npos);
    // A damaged preset and a broken link keep their cells, and the list below shows that they get
    // pictures too; the text file and the folder are left out.
    for (const char* cell : {"broken</font>", "damaged</font>", "plain</font>"})
        EXPECT_NE(page.find(cell), std::string::npos) << cell;
    EXPECT_EQ(page.find("notes"), std::string::npos);
    EXPECT_EQ(page.find(">sub<"), std::string::npos);
    std::vector<std::string> written;
    for (const auto& e : fs::recursive_directory_iterator(path("site")))
        written.push_back(fs::relative(e.path(), path("site")).string());
    std::sort(written.begin(), written.end());
    // The exact list shows that the command put nothing into the site folder besides the page and
    // its image folder.
    EXPECT_EQ(written, (std::vector<std::string>{
                           "presets.html", "web_images", "web_images/Fire & Ice.jpg", "web_images/bottom.gif",
                           "web_images/broken.jpg", "web_images/damaged.jpg", "web_images/left.gif",
                           "web_images/plain.jpg", "web_images/right.gif", "web_images/top.gif"}));

    // The dots page renders the permanent dots' files at 300 pixels on the longer side.
    runOk({"preset", "save", (state_ / "Prismatoria A memory dot 1.sa9").string(), "--seed", "3"});
    // The state folder already exists here, made by the earlier runs. The map is built by hand: 26
    // big-endian ints, where setting the last byte of one gives it a small value.
    std::string map(104, '\0');
    map[3] = static_cast<char>(200);
    // Skips the leading int and the flag of slot 0. File names count the dots from 0 and the page
    // counts them from 1, so the file "memory dot 1" appears as "dot 2".
    map[4 + 4 + 3] = 1;
    std::ofstream(state_ / "Prismatoria memdot map 3", std::ios::binary) << map;
    runOk({"gallery", "dots", path("in.png"), path("site/dots.html")});
    expectTidyAccepts(path("site/dots.html"));
    const std::string dots = readText(path("site/dots.html"));
    // The 120 x 80 input is enlarged to 300 on its longer side, and 300 * 80 / 120 gives the
    // height of 200. The identify call below checks that the file itself has the size the page
    // states.
    EXPECT_NE(dots.find("web_images/dot%202.jpg\" alt=\"dot 2.jpg\" width=\"300\" height=\"200\""), std::string::npos)
        << dots;
    EXPECT_EQ(dots.find("dot 1<"), std::string::npos);
    EXPECT_EQ(runCommand("identify -format '%w %h' " + quoted(path("site/web_images/dot 2.jpg"))), "300 200");

    expectErrorLine(run({"gallery", "presets", path("presets"), path("no/such/page.html")}), 1,
                    "page.html: cannot be written: there is no folder", "unwritable page");
    expectErrorLine(run({"gallery", "presets", path("missing"), path("site/x.html")}), 1, "missing: no such folder",
                    "missing folder");
    // The failed command must not create the missing folders on its way.
    EXPECT_FALSE(fs::exists(path("no")));
    EXPECT_FALSE(fs::exists(path("site/x.html")));
}

// Permanent dots whose files are missing, empty, cut short or a folder are named and left off the page;
// with none left, nothing is written and the run fails.
TEST_F(ProgramFiles, GalleryDotsNameTheDotsWhoseFilesCannotBeRead)
{
    writeInput(path("in.png"), 60, 40, OIIO::TypeDesc::UINT8);
    // Slots count from 0 as in the file names, while messages and pages say slot + 1: dotFile(3)
    // is reported as dot 4.
    const auto dotFile = [&](int slot) {
        return state_ / ("Prismatoria A memory dot " + std::to_string(slot) + ".sa9");
    };
    // Needed because no run has come before this one, and preset save refuses to write into a
    // folder that does not exist.
    fs::create_directories(state_);
    runOk({"preset", "save", dotFile(1).string(), "--seed", "3"});
    const std::string whole = readText(dotFile(1));
    // Opening the stream creates the file, so this leaves a file of zero bytes. Slot 2 gets no
    // file at all, which makes it the missing one.
    std::ofstream(dotFile(3), std::ios::binary) << "";
    std::ofstream(dotFile(4), std::ios::binary) << whole.substr(0, 40);
    fs::create_directory(dotFile(5));
    std::ofstream(dotFile(6), std::ios::binary) << "";
    // Writes a new map with just the given slots marked, replacing the one before, so the second
    // half of the test can choose other dots.
    const auto writeMap = [&](std::initializer_list<int> slots) {
        std::string map(104, '\0');
        map[3] = static_cast<char>(200);
        for (const int slot : slots)
            map[4 + 4 * slot + 3] = 1;
        std::ofstream(state_ / "Prismatoria memdot map 3", std::ios::binary) << map;
    };
    writeMap({1, 2, 3, 4, 5, 6});
    const RunResult r = run({"gallery", "dots", path("in.png"), path("dots.html")});
    ASSERT_EQ(r.status, 0) << r.err;
    // Dots with the same reason are grouped, which is why dot 7 stands beside dot 4, ahead of dots
    // 5 and 6.
    for (const char* named : {"dot 3 (no such file); dot 4, dot 7 (the file is empty); "
                              "dot 5 (damaged preset file: it ends before all its settings); dot 6 (it is a folder)"})
        EXPECT_NE(r.err.find(named), std::string::npos) << named << ": " << r.err;
    // Dot 2 is the one readable file, so it must not be named among the failures.
    EXPECT_EQ(r.err.find("dot 2 "), std::string::npos) << r.err;
    const std::string page = readText(path("dots.html"));
    EXPECT_NE(page.find(">dot 2</font>"), std::string::npos);
    for (int dot = 3; dot <= 7; ++dot) {
        EXPECT_EQ(page.find(">dot " + std::to_string(dot) + "</font>"), std::string::npos) << dot;
        EXPECT_FALSE(fs::exists(path("web_images/dot " + std::to_string(dot) + ".jpg"))) << dot;
    }

    // Leaves out slot 1, the one readable file, so that all marked dots fail and the run has
    // nothing to show.
    writeMap({2, 3, 4, 5});
    expectErrorLine(run({"gallery", "dots", path("in.png"), path("none.html")}), 1,
                    "none.html: no memory dot could be read: dot 3 (no such file); dot 4 (the file is empty)",
                    "no readable dot");
    EXPECT_FALSE(fs::exists(path("none.html")));
}

// Checks that help is reached both as an option of a command and through the help command, where
// the command's name is the second argument.
TEST_F(ProgramFiles, EveryNewCommandHasHelp)
{
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"psd", "--help"}, {"gallery", "--help"}, {"preset", "--help"}, {"help", "preset"}}) {
        const RunResult r = run(args);
        EXPECT_EQ(r.status, 0) << args[0];
        EXPECT_EQ(r.out.rfind("Usage: prismatoria " + (args[0] == "help" ? args[1] : args[0]), 0), 0u) << r.out;
    }
    const RunResult top = run({"--help"});
    EXPECT_EQ(top.out.find("Not available yet: edit, psd"), std::string::npos) << top.out;
    EXPECT_NE(top.out.find("gallery dots INPUT PAGE.html"), std::string::npos) << top.out;
}

}  // namespace
