// End-to-end runs of the prismatoria program on files the tests write: every depth and channel layout comes
// back unchanged under an empty selection, and every failure has its exit status and one line.
#include <gtest/gtest.h>

#include <OpenImageIO/half.h>
#include <OpenImageIO/imageio.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>

#include "hostkit/image.h"
#include "tests/support/program.h"
#include "tests/support/raw_image.h"

namespace {

namespace fs = std::filesystem;
namespace OIIO = OIIO_NAMESPACE;

using testsupport::quoted;
using testsupport::readText;
using testsupport::RunResult;

using testsupport::RawImage;
using testsupport::readRaw;
using testsupport::writeRaw;

// Samples every writer keeps exactly: any byte; 16-bit values on the host's 0..32768 scale; floats.
RawImage randomRaw(int w, int h, int channels, OIIO::TypeDesc type, unsigned seed)
{
    RawImage image{w, h, channels, type, {}};
    // The cast makes the whole product a std::size_t; without it w * h * channels would be
    // multiplied as int and could overflow for a large picture.
    const std::size_t count = static_cast<std::size_t>(w) * h * channels;
    std::mt19937 rng(seed);
    image.bytes.resize(count * type.size());
    // The seed alone decides the samples, so a failing case can be run again with the same
    // picture. The loop counts samples, not bytes, which is why the two-byte and four-byte
    // branches turn i into a byte offset of 2 * i or 4 * i.
    for (std::size_t i = 0; i < count; ++i) {
        if (type == OIIO::TypeDesc::UINT8) {
            image.bytes[i] = static_cast<std::uint8_t>(rng());
        } else if (type == OIIO::TypeDesc::UINT16) {
            // The remainder by 32769 takes in both ends of the host's scale, 0 and 32768, before
            // hostToFile16 turns it into a file value. A test that needs file values off that
            // scale has to overwrite the bytes itself, as the depth and layout test does.
            const std::uint16_t v = hostkit::hostToFile16(static_cast<std::uint16_t>(rng() % 32769));
            std::memcpy(image.bytes.data() + 2 * i, &v, 2);
        } else if (type == OIIO::TypeDesc::HALF) {
            // The integers run from -1024 to 2047, so the samples run from -1.0 to just under 2.0
            // in steps of 1/1024. A half has 11 significant bits, enough for every such integer,
            // so nothing is rounded here. Negative values and values above 1 are included on
            // purpose, since a clamp anywhere on the way would change them.
            const half v = static_cast<float>(static_cast<int>(rng() % 3072) - 1024) / 1024.0f;
            std::memcpy(image.bytes.data() + 2 * i, &v, 2);
        } else {
            // The samples run from -0.25 to about 1.66 in steps of 2 to the power -19. Taking off
            // 0.25 is taking off 131072 such steps, so the result is a whole number of steps below
            // 2 to the power 20, which fits the 24 significant bits of a float. The cast therefore
            // loses nothing and the bytes can be compared exactly.
            const float v = static_cast<float>(std::ldexp(static_cast<double>(rng() % 1000000), -19) - 0.25);
            std::memcpy(image.bytes.data() + 4 * i, &v, 4);
        }
    }
    return image;
}

// Gives each test a temporary folder of its own, with a working-state folder inside it, so that
// "the last run" always means a run of the same test. Tests write inputs through path(), start the
// program through run(), and then use files() and state() to see what a run left behind. The
// working-state folder is passed on through the environment, so any command started by other
// means, such as std::system, sees it too.
class Cli : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X characters in place, so the string must be writable and is
        // copied into dir_ only after the call. The temporary folder is looked up here, once; a
        // test that sets TMPDIR later changes it for the programs it starts and does not move
        // dir_.
        std::string pattern = (fs::temp_directory_path() / "prismatoria-cli-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        fs::create_directory(dir_ / "state");
        // The last argument overwrites an older value, which matters because the variable still
        // names the folder of the previous test when several tests run in one process.
        setenv("PRISMATORIA_STATE_DIR", (dir_ / "state").c_str(), 1);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    // A selection of nothing for a width x height image: the filter then gives back its source.
    std::string emptySelection(int width, int height) const
    {
        // The size is part of the name, so masks for different sizes can stand side by side in one
        // test, such as empty-35x39.png and empty-17x5.png. A second call with the same size just
        // writes the same file again. The mask is itself one of the names files() returns.
        const std::string name = path("empty-" + std::to_string(width) + "x" + std::to_string(height) + ".png");
        writeRaw(name, RawImage{width, height, 1, OIIO::TypeDesc::UINT8,
                                std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height, 0)});
        return name;
    }

    RunResult run(const std::vector<std::string>& args, const std::string& cwd = {}) const
    {
        // The fixture's folder is handed over for the captured output, and files() leaves out
        // stdout.txt and stderr.txt for that reason. The status, out and err in the result belong
        // to this run; a later run does not alter a RunResult already held.
        return testsupport::runPrismatoria(args, dir_, cwd);
    }

    // The files of the folder other than the captured output.
    std::vector<std::string> files() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) {
            const std::string n = e.path().filename().string();
            // Only these three exact names are skipped. Hidden names are kept, so a temporary file
            // such as .out.psd.XXXXXX left beside an output shows up and makes the comparison
            // fail.
            if (n != "stdout.txt" && n != "stderr.txt" && n != "state")
                names.push_back(n);
        }
        // A directory iterator gives its entries in no fixed order, so the names are sorted; the
        // lists the tests compare with must be in sorted order as well.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Every file of the working-state folder with its bytes.
    std::map<std::string, std::string> state() const
    {
        // Keyed by name, so comparing two snapshots with == notices a file that was added, removed
        // or renamed as well as one whose bytes changed. The iteration does not go into
        // subfolders.
        std::map<std::string, std::string> files;
        for (const auto& e : fs::directory_iterator(dir_ / "state"))
            files[e.path().filename().string()] = readText(e.path());
        return files;
    }

    fs::path dir_;
};

// One error line in the program's form.
void expectErrorLine(const RunResult& r, const std::string& fragment)
{
    // rfind with a start position of 0 can match only at the very beginning, so this is a prefix
    // test. Together with the count of newlines it proves that the error is the whole of standard
    // error: a note or warning printed before it would break the prefix, and one printed after it
    // would raise the count.
    EXPECT_EQ(r.err.rfind("prismatoria: error: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(fragment), std::string::npos) << r.err;
}

// Where nothing is selected every sample comes back as the file held it: any 16-bit value, not only those of
// the host's scale, and partly transparent pixels too.
TEST_F(Cli, ApplyKeepsEveryDepthAndLayoutExactly)
{
    // The table pairs each file format with depths it can store: 8 and 16 bits in PNG, half and
    // float in EXR, float and 16 bits in TIFF. The odd sizes, the single pixel and the 300 x 2
    // strip bring in pictures whose sides are not round numbers, or are as small as they can be.
    struct Case {
        const char* input;
        const char* output;
        int width, height, channels;
        OIIO::TypeDesc type;
    } cases[] = {
        {"rgb8.png", "out-rgb8.png", 35, 39, 3, OIIO::TypeDesc::UINT8},
        {"rgb16.png", "out-rgb16.png", 35, 39, 3, OIIO::TypeDesc::UINT16},
        {"grey8.png", "out-grey8.png", 35, 39, 1, OIIO::TypeDesc::UINT8},
        {"greya8.png", "out-greya8.png", 35, 39, 2, OIIO::TypeDesc::UINT8},
        {"rgba8.png", "out-rgba8.png", 35, 39, 4, OIIO::TypeDesc::UINT8},
        {"rgba16.png", "out-rgba16.png", 17, 5, 4, OIIO::TypeDesc::UINT16},
        {"rgb32.exr", "out-rgb32.exr", 35, 39, 3, OIIO::TypeDesc::FLOAT},
        {"rgba32.exr", "out-rgba32.exr", 35, 39, 4, OIIO::TypeDesc::FLOAT},
        {"greyhalf.exr", "out-greyhalf.exr", 35, 39, 1, OIIO::TypeDesc::HALF},
        {"rgb32.tif", "out-rgb32.tif", 35, 39, 3, OIIO::TypeDesc::FLOAT},
        {"grey32.tif", "out-grey32.tif", 35, 39, 1, OIIO::TypeDesc::FLOAT},
        {"one.png", "out-one.png", 1, 1, 3, OIIO::TypeDesc::UINT8},
        {"wide.tif", "out-wide.tif", 300, 2, 3, OIIO::TypeDesc::UINT16},
    };
    unsigned seed = 11;
    for (const Case& c : cases) {
        RawImage input = randomRaw(c.width, c.height, c.channels, c.type, seed++);
        // randomRaw keeps 16-bit samples to values on the host's scale, so for this depth every
        // byte is drawn again and any of the 65536 values can occur. By now seed has moved on by
        // one, so the new bytes do not come from the generator state the picture was first made
        // with.
        if (c.type == OIIO::TypeDesc::UINT16) {
            std::mt19937 rng(seed);
            for (std::size_t i = 0; i < input.bytes.size(); ++i)
                input.bytes[i] = static_cast<std::uint8_t>(rng());
        }
        writeRaw(path(c.input), input);
        // --quiet is needed for the check that standard error is empty: without values for the
        // settings the program would print a note saying which ones it uses, as the tests of seeds
        // show. The settings themselves do not matter here, since the mask selects nothing.
        const RunResult r =
            run({"apply", path(c.input), path(c.output), "--quiet", "--mask", emptySelection(c.width, c.height)});
        // An assertion rather than an expectation, because without an output file there is nothing
        // for readRaw to read. It leaves the whole test, so the cases after a failing one are not
        // run.
        ASSERT_EQ(r.status, 0) << c.input << ": " << r.err;
        EXPECT_EQ(r.err, "") << c.input;
        const RawImage output = readRaw(path(c.output));
        EXPECT_EQ(output.width, c.width) << c.input;
        EXPECT_EQ(output.height, c.height) << c.input;
        EXPECT_EQ(output.channels, c.channels) << c.input;
        EXPECT_EQ(output.type, c.type) << c.input;
        // Comparing inside EXPECT_TRUE keeps the raw samples out of the failure message, which
        // names the input instead.
        EXPECT_TRUE(output.bytes == input.bytes) << c.input << ": pixels changed";
    }
}

TEST_F(Cli, SixteenBitFilesComeBackExactlyWhereNothingIsSelected)
{
    // Every 16-bit value once: 65536 file values meet only 32769 values of the host's scale, yet where nothing
    // is selected each comes back as it was, and so does the output run again.
    RawImage all{256, 256, 1, OIIO::TypeDesc::UINT16, std::vector<std::uint8_t>(256 * 256 * 2)};
    // The counter is an int because a 16-bit one would wrap from 65535 to 0 and the loop would
    // never end. Value v lies at byte 2 * v, so the 256 x 256 picture holds each value in exactly
    // one pixel.
    for (int v = 0; v < 65536; ++v) {
        const std::uint16_t s = static_cast<std::uint16_t>(v);
        std::memcpy(all.bytes.data() + 2 * v, &s, 2);
    }
    writeRaw(path("all16.png"), all);
    const std::string none = emptySelection(256, 256);
    ASSERT_EQ(run({"apply", path("all16.png"), path("once.png"), "--mask", none}).status, 0);
    ASSERT_EQ(run({"apply", path("once.png"), path("twice.png"), "--mask", none}).status, 0);
    const RawImage once = readRaw(path("once.png"));
    EXPECT_TRUE(once.bytes == all.bytes);
    // The second run starts from the first one's output, so a loss that happened only when the
    // program reads a file it wrote itself would be seen here.
    EXPECT_TRUE(readRaw(path("twice.png")).bytes == once.bytes);
}

TEST_F(Cli, JpegInputIsReadAndWrittenAsItDecodes)
{
    RawImage photo = randomRaw(35, 39, 3, OIIO::TypeDesc::UINT8, 5);
    writeRaw(path("photo.jpg"), photo);
    const RunResult r = run({"apply", path("photo.jpg"), path("photo.png"), "--mask", emptySelection(35, 39)});
    ASSERT_EQ(r.status, 0) << r.err;
    // JPEG is lossy, so the decoded input is compared and not the samples in photo, which the file
    // no longer holds exactly. Both sides are read by the same readRaw, so any difference would
    // have to come from the program.
    EXPECT_TRUE(readRaw(path("photo.png")).bytes == readRaw(path("photo.jpg")).bytes);
}

// The quality a JPEG was written at, as ImageMagick estimates it from the file's tables.
int jpegQuality(const std::string& file)
{
    // popen starts a shell, which usually succeeds even where the identify tool is not installed.
    // In that case fgets finds no text and the function gives back -1, which matches none of the
    // expected qualities, so the test fails instead of passing unnoticed.
    FILE* identify = ::popen(("identify -format '%Q' " + quoted(file)).c_str(), "r");
    char text[32] = {};
    const bool read = identify != nullptr && std::fgets(text, sizeof text, identify) != nullptr;
    if (identify != nullptr)
        ::pclose(identify);
    return read ? std::atoi(text) : -1;
}

TEST_F(Cli, JpegOutputHasTheQualityAsked)
{
    writeRaw(path("in.png"), randomRaw(64, 48, 3, OIIO::TypeDesc::UINT8, 8));
    // An empty quality stands for leaving the option out, so the first row pins the default at 98.
    // The other rows cover both ends of the accepted range, 1 and 100, and a value between them.
    // Every round writes the same out.jpg, and the fixed seed keeps the picture the same.
    for (const auto& [quality, expected] :
         std::vector<std::pair<std::string, int>>{{"", 98}, {"40", 40}, {"100", 100}, {"1", 1}}) {
        std::vector<std::string> args = {"apply", path("in.png"), path("out.jpg"), "--seed", "3"};
        if (!quality.empty())
            args.insert(args.end(), {"--quality", quality});
        const RunResult r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(jpegQuality(path("out.jpg")), expected) << quality;
    }
}

TEST_F(Cli, FailuresHaveTheirStatusAndOneLineAndLeaveNoOutput)
{
    writeRaw(path("in.png"), randomRaw(35, 39, 3, OIIO::TypeDesc::UINT8, 1));
    writeRaw(path("mask.png"), randomRaw(34, 39, 1, OIIO::TypeDesc::UINT8, 2));
    writeRaw(path("cmyk.tif"), randomRaw(4, 4, 4, OIIO::TypeDesc::UINT8, 3), {"C", "M", "Y", "K"});
    {
        // The attribute tells OpenImageIO to store the samples as inks and not as RGB with a
        // fourth channel. The 64 bytes are 4 x 4 pixels of 4 channels. The block ends the writer's
        // life, so the file is complete before the program opens it.
        auto out = OIIO::ImageOutput::create("tif");
        OIIO::ImageSpec spec(4, 4, 4, OIIO::TypeDesc::UINT8);
        spec.attribute("tiff:ColorSpace", "CMYK");
        const std::vector<std::uint8_t> inks(64, 90);
        ASSERT_TRUE(out->open(path("cmyk.tif"), spec));
        ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, inks.data()));
        out->close();
    }
    const std::string png = readText(path("in.png"));
    // Half of a good PNG keeps its signature and header, so the failure comes from the data that
    // stops early and not from an unknown format. Each of these unnamed streams is destroyed at
    // the end of its statement, which flushes and closes the file before a run reads it.
    std::ofstream(path("truncated.png"), std::ios::binary) << png.substr(0, png.size() / 2);
    std::ofstream(path("empty.png"), std::ios::binary);
    // A file that is already there when a run fails. The case that reads truncated.png and writes
    // keep.png, with the last check of the test, shows that a failed run leaves the old output as
    // it was.
    std::ofstream(path("keep.png"), std::ios::binary) << "old contents";

    // In this table status 2 goes with a command line the program does not accept: unknown options
    // or commands, wrong counts of names, values out of range. Status 1 goes with files and
    // folders it cannot use. The fragment is only a part of the line, so the text around it may
    // change without touching the table.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string fragment;
    } cases[] = {
        {{"apply", path("cmyk.tif"), path("o.png")},
         1,
         "CMYK (mode 4) images; it accepts greyscale 8-bit (mode 1), RGB 8-bit (mode 3)"},
        {{"apply", path("missing.png"), path("o.png")}, 1, "missing.png: no such file"},
        {{"apply", path("truncated.png"), path("o.png")}, 1, "truncated.png: the file ends early (damaged or cut PNG)"},
        {{"apply", path("empty.png"), path("o.png")}, 1, "empty.png: cannot read image"},
        {{"apply", path("truncated.png"), path("keep.png")}, 1, "truncated.png"},
        {{"apply", path("in.png"), path("o.png"), "--mask", path("mask.png")},
         1,
         "the mask is 34 x 39, the image 35 x 39"},
        {{"apply", path("in.png"), path("no/folder/o.png")}, 1, "o.png: cannot be written: there is no folder"},
        {{"apply", path("in.png"), path("o.png"), "--frobnicate"}, 2, "--frobnicate: unknown option"},
        {{"apply", path("in.png")}, 2, "apply: needs INPUT and OUTPUT"},
        {{"apply", path("in.png"), path("o.png"), "--set", "overlap=101"},
         2,
         "overlap: 101 is out of range; it takes whole numbers from 0 to 100"},
        {{"apply", path("in.png"), path("o.png"), "--set", "glue=sideways"},
         2,
         "glue: 'sideways' is not one of normal (GL01)"},
        {{"apply", path("in.png"), path("o.png"), "--set", "sparkle=3"},
         2,
         "--set: the module has no parameter 'sparkle'"},
        {{"apply", path("in.png"), path("o.png"), "--seed", "x"}, 2, "--seed"},
        {{"apply", path("in.png"), path("o.png"), "--threads", "0"}, 2, "--threads"},
        {{"apply", path("in.png"), path("o.png"), "--compression", "10"},
         2,
         "--compression: '10' is not a compression level from 0 to 9"},
        {{"apply", path("in.png"), path("o.jpg"), "--quality", "101"},
         2,
         "--quality: '101' is not a JPEG quality from 1 to 100"},
        {{"apply", path("in.png"), path("o.jpg"), "--quality", "x"},
         2,
         "--quality: 'x' is not a JPEG quality from 1 to 100"},
        {{"apply", path("in.png"), path("o.png"), "--quality", "80"}, 2, "--quality: only JPEG output takes a quality"},
        {{"apply", path("in.png"), path("o.png"), "--preset", path("a.sa9")}, 1, "a.sa9: cannot open the preset file"},
        {{"apply", path("in.png"), path("o.png"), "--action", path("missing.json")},
         1,
         "missing.json: cannot open the action file"},
        {{"apply", path("in.png"), path("o.png"), "--plugins", path("nowhere")}, 1, "nowhere: no such plug-ins folder"},
        {{"apply", path("in.png"), path("o.png"), "--plugins", dir_.string()}, 1, "no usable filter module"},
        {{"edit", path("in.png")}, 2, "edit: needs INPUT and OUTPUT, got 1 file name"},
        {{"edit", path("in.png"), path("o.png"), "--size", "3x3"},
         2,
         "--size: the edit command does not take this option"},
        {{"gallery", "dots"}, 2, "gallery dots: needs INPUT and PAGE.html, got 0 file names"},
        {{"paint"}, 2, "paint: unknown command"},
        {{"describe", "--mask", "m.png"}, 2, "the describe command does not take this option"},
    };
    for (const Case& c : cases) {
        const RunResult r = run(c.args);
        std::string line;
        for (const std::string& a : c.args)
            line += a + " ";
        EXPECT_EQ(r.status, c.status) << line << "\n" << r.err;
        expectErrorLine(r, c.fragment);
    }
    // One check after all the cases is enough, because a stray o.png, o.jpg or temporary file from
    // any of them would still be in the folder. A new case that needs another input file has to
    // add that file to this sorted list.
    EXPECT_EQ(files(),
              (std::vector<std::string>{"cmyk.tif", "empty.png", "in.png", "keep.png", "mask.png", "truncated.png"}))
        << "no output and no temporary file is left behind";
    EXPECT_EQ(readText(path("keep.png")), "old contents");
}

TEST_F(Cli, ScriptingOptionsRecordAndReplayActions)
{
    writeRaw(path("in.png"), randomRaw(20, 10, 3, OIIO::TypeDesc::UINT8, 9));
    // Values without a seed: the program chooses one and prints it.
    RunResult r = run({"apply", path("in.png"), path("a.png"), "--set", "glue=multiply", "--set", "stripe-kind=c",
                       "--set", "overlap=50", "--record", path("action.json")});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.out.rfind("seed: ", 0), 0u) << r.out;
    // The prefix "seed: " is 6 characters long. For "seed: 123\n" the newline is at position 9, so
    // 9 - 6 = 3 characters are taken, giving "123". The assertion above must hold first, or the
    // numbers would cut out something else.
    const std::string seed = r.out.substr(6, r.out.find('\n') - 6);

    const nlohmann::json action = nlohmann::json::parse(readText(path("action.json")));
    EXPECT_EQ(action["event"]["name"], "Prismatoria");
    EXPECT_EQ(action["playMode"], "dontDisplay");
    EXPECT_EQ(action["recordMode"], "optional");
    // The descriptor is an array, so it is indexed by name here to make the checks independent of
    // its order. The names are those of the action file: the option stripe-kind is recorded as
    // "stripe kind", with a space.
    std::map<std::string, nlohmann::json> values;
    for (const auto& item : action["descriptor"])
        values[item["name"].get<std::string>()] = item;
    EXPECT_EQ(values["glue"]["value"], "multiply");
    EXPECT_EQ(values["glue"]["type"], "GLty");
    EXPECT_EQ(values["stripe kind"]["value"], "c");
    EXPECT_EQ(values["overlap"]["value"], 50);
    // dump gives a number's digits without quotes, so this also shows that the seed is recorded as
    // a JSON number; a string would come out with quotes around it and not match the printed text.
    EXPECT_EQ(values["random seed"]["value"].dump(), seed);

    // Replaying the action records the same values again, and prints no chosen seed.
    r = run({"apply", path("in.png"), path("b.png"), "--action", path("action.json"), "--record", path("again.json")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(nlohmann::json::parse(readText(path("again.json")))["descriptor"], action["descriptor"]);

    // --set after --action changes one value; --seed sets the seed.
    r = run({"apply", path("in.png"), path("c.png"), "--action", path("action.json"), "--set", "glue=GL10", "--seed",
             "77", "--record", path("third.json")});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto third = nlohmann::json::parse(readText(path("third.json")));
    for (const auto& item : third["descriptor"]) {
        if (item["name"] == "glue") {
            EXPECT_EQ(item["value"], "screen");
        } else if (item["name"] == "random seed") {
            EXPECT_EQ(item["value"], 77);
        } else if (item["name"] == "overlap") {
            EXPECT_EQ(item["value"], 50);
        }
    }

    // The value 500 lies outside overlap's range of 0 to 100. The same kind of mistake given
    // through --set ends with status 2, but inside an action file it counts as a failing file and
    // ends with 1, and the message points to the entry by its index.
    std::ofstream(path("broken.json")) << R"({"event": {}, "descriptor": [{"name": "overlap", "value": 500}]})";
    r = run({"apply", path("in.png"), path("d.png"), "--action", path("broken.json")});
    EXPECT_EQ(r.status, 1);
    expectErrorLine(r, "broken.json: descriptor[0] (overlap)");
}

// The host's About request: the box on a display, whose button hands the maker's website to the browser;
// without a display the filter's name and website as text.
TEST_F(Cli, AboutShowsTheFiltersAboutBox)
{
    // The value is copied into a string because the pointer getenv returns may no longer be valid
    // once setenv or unsetenv is called. The optional keeps a variable that is not set apart from
    // one that is set to an empty text, so that restore can bring back either state.
    const auto variable = [](const char* name) {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    };
    const auto restore = [](const char* name, const std::optional<std::string>& v) {
        if (v)
            setenv(name, v->c_str(), 1);
        else
            unsetenv(name);
    };
    const auto display = variable("DISPLAY"), wayland = variable("WAYLAND_DISPLAY"),
               platform = variable("QT_QPA_PLATFORM");
    // All three have to go, as the text form is expected only when no window can be shown: a
    // display of either kind or a Qt platform named in the environment could still give the
    // program a window.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("QT_QPA_PLATFORM");
    // Without a window the text is the command's output; --quiet leaves it, as it silences only notes.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"about"}, {"about", "--quiet"}}) {
        const RunResult text = run(args);
        EXPECT_EQ(text.status, 0) << text.err;
        EXPECT_EQ(text.err, "");
        EXPECT_EQ(text.out, std::string("Prismatoria, colour noise by Kestrelworks\n") + PRISMATORIA_WEBSITE + "\n");
    }
    RunResult r;

    // Stands in for a browser: it writes its first argument, the address it was asked to open,
    // into the file "opened". It needs the execute permission set below, since it is started as a
    // program.
    const std::string script = path("browser.sh");
    std::ofstream(script) << "#!/bin/sh\necho \"$1\" > '" << path("opened") << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    // Qt's offscreen platform lets the box be built without a display, so this part runs although
    // the display variables are still unset.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("BROWSER", script.c_str(), 1);
    setenv("PRISMATORIA_DIALOG_TEST_KEYS", "click=5", 1);
    r = run({"about"});
    unsetenv("PRISMATORIA_DIALOG_TEST_KEYS");
    unsetenv("BROWSER");
    // The environment is put back before the results are checked, so the tests that follow in the
    // same process start from what the caller had.
    restore("DISPLAY", display);
    restore("WAYLAND_DISPLAY", wayland);
    restore("QT_QPA_PLATFORM", platform);
    EXPECT_EQ(r.status, 0) << r.err;
    // The browser may still be running after the program has ended, so the file is waited for: 100
    // rounds of 50 ms, 5 seconds at most. If it does not appear, the comparison below reports the
    // failure.
    for (int i = 0; i < 100 && !fs::exists(path("opened")); ++i)
        usleep(50000);
    // The newline comes from the script's echo and is not part of the address.
    EXPECT_EQ(readText(path("opened")), std::string(PRISMATORIA_WEBSITE) + "\n");

    EXPECT_EQ(run({"about", "x"}).status, 2);
}

TEST_F(Cli, DescribeListsWhatTheModulePublishes)
{
    const RunResult text = run({"describe"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("entry point:  PluginMain"), std::string::npos) << text.out;
    const RunResult r = run({"describe", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["kind"], "8BFM");
    EXPECT_EQ(j["entryPoint"], "PluginMain");
    EXPECT_EQ(j["imageModes"].size(), 6u);
    EXPECT_EQ(j["filterCases"].size(), 7u);
    // The loop only checks parameters it finds, so a list without glue or overlap would pass it
    // with no check made. The two flags turn that into a failure.
    bool sawGlue = false, sawOverlap = false;
    for (const auto& p : j["scripting"]["parameters"]) {
        if (p["name"] == "glue") {
            sawGlue = true;
            EXPECT_EQ(p["key"], "GLUE");
            // The same 62 is the upper end of the range that --set glue=NUMBER accepts, as the
            // error text for glue=63 shows, so the two tests have to change together when a glue
            // mode is added.
            EXPECT_EQ(p["enumeration"].size(), 62u);
        }
        if (p["name"] == "overlap") {
            sawOverlap = true;
            EXPECT_EQ(p["range"]["min"], 0);
            EXPECT_EQ(p["range"]["max"], 100);
        }
    }
    EXPECT_TRUE(sawGlue && sawOverlap) << r.out;
}

TEST_F(Cli, DemoAndHelp)
{
    // No output name is given, so the demo picks prismatoria-demo.png in the current folder. That
    // is why this run passes the fixture's folder as its working directory; otherwise the file
    // would land wherever the tests were started.
    RunResult r = run({"demo", "--quiet"}, dir_.string());
    ASSERT_EQ(r.status, 0) << r.err;
    const RawImage demo = readRaw(path("prismatoria-demo.png"));
    // Two pictures 512 pixels wide with 8 columns between them, 1032 in all. The right picture
    // therefore starts at column 520, an offset the demo test further down relies on.
    EXPECT_EQ(demo.width, 2 * 512 + 8);
    EXPECT_EQ(demo.height, 384);
    EXPECT_EQ(demo.channels, 3);

    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--help"}, {"help", "apply"}, {"apply", "--help"}, {"describe", "--help"}, {"demo", "-h"}}) {
        // Help that was asked for goes to standard output with status 0. Running the program with
        // no arguments also prints a usage text, but to standard error and with status 2.
        r = run(args);
        EXPECT_EQ(r.status, 0) << args[0];
        EXPECT_NE(r.out.find("Usage: prismatoria"), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "");
    }
    EXPECT_NE(run({"apply", "--help"}).out.find("--set NAME=VALUE"), std::string::npos);
}

}  // namespace

namespace {

// Writes a command line for failure messages. An empty argument is shown as two quotes, so that
// {"apply", ""} reads as apply '' and does not look like a command with one name too few.
std::string joined(const std::vector<std::string>& args)
{
    std::string line;
    for (const std::string& a : args)
        line += (line.empty() ? "" : " ") + (a.empty() ? std::string("''") : a);
    return line;
}

TEST_F(Cli, OutputsAreCheckedBeforeAnyWorkAndBeforeTheLastSettingsChange)
{
    writeRaw(path("in.png"), randomRaw(20, 10, 3, OIIO::TypeDesc::UINT8, 4));
    // Makes a known last run with seed 77, which the end of the test looks for. The preset saved
    // next uses another seed, 5, so that last check also shows that saving a preset does not
    // replace the last run's settings.
    ASSERT_EQ(run({"apply", path("in.png"), path("last.png"), "--seed", "77", "--set", "overlap=30"}).status, 0);
    ASSERT_EQ(run({"preset", "save", path("p.sa9"), "--seed", "5"}).status, 0);
    fs::create_directory(path("afolder"));
    // Both snapshots are taken after the successful runs and the creation of afolder, and before
    // the cases start, so any difference later on was caused by a run that failed.
    const auto before = state();
    const std::vector<std::string> filesBefore = files();

    // INPUT is missing in most cases: the output's error shows that it was found before INPUT was read.
    const std::string missing = path("missing.png");
    struct Case {
        std::vector<std::string> args;
        std::string fragment;
    };
    // A vector and not an array, because the case of the locked folder is added below only when it
    // can be observed.
    std::vector<Case> cases = {
        {{"apply", missing, path("no/dir/o.png")}, "o.png: cannot be written: there is no folder " + path("no/dir")},
        {{"apply", missing, path("afolder")}, "afolder: cannot be written: it is a folder"},
        {{"apply", missing, path("afolder") + "/"}, "afolder/: cannot be written: it is a folder"},
        {{"apply", missing, ""}, "error: apply: the output file name is empty"},
        {{"apply", missing, path("o.xyz")},
         "o.xyz: '.xyz' is not an image format that can be written; the extensions that work are "},
        {{"apply", missing, path("o")},
         "o: has no extension to choose an image format by; the extensions that work are "},
        {{"apply", path("in.png"), path("o.png"), "--record", path("no/dir/r.json")},
         "r.json: cannot be written: there is no folder"},
        {{"apply", path("in.png"), path("o.png"), "--record", path("afolder")},
         "afolder: cannot be written: it is a folder"},
        {{"apply", path("in.png"), path("o.png"), "--record", "/dev/null"},
         "/dev/null: cannot be written: it is not a regular file"},
        {{"demo", path("no/dir/d.png")}, "d.png: cannot be written: there is no folder"},
        {{"demo", path("d.png"), "--record", ""}, "error: --record: the output file name is empty"},
        {{"psd", missing, path("no/dir/o.psd")}, "o.psd: cannot be written: there is no folder"},
        {{"psd", missing, path("afolder")}, "afolder: cannot be written: it is a folder"},
        {{"psd", missing, ""}, "error: psd: the output file name is empty"},
        {{"gallery", "presets", path("nofolder"), path("afolder")}, "afolder: cannot be written: it is a folder"},
        {{"gallery", "dots", missing, path("no/dir/p.html")}, "p.html: cannot be written: there is no folder"},
        {{"preset", "save", path("no/dir/p.sa9"), "--seed", "1"}, "p.sa9: cannot be written: there is no folder"},
        {{"preset", "thumbnail", path("p.sa9"), path("t.xyz")}, "t.xyz: '.xyz' is not an image format"},
    };
    // Root writes into any folder, so the permission check can be seen only without it.
    if (geteuid() != 0) {
        fs::create_directory(path("locked"));
        // Mode 0500 lets the owner list and enter the folder but not create files in it.
        chmod(path("locked").c_str(), 0500);
        cases.push_back({{"apply", missing, path("locked/o.png")},
                         "o.png: cannot be written: the folder " + path("locked") + " does not take new files"});
    }
    for (const Case& c : cases) {
        const RunResult r = run(c.args);
        EXPECT_EQ(r.status, 1) << joined(c.args) << "\n" << r.err;
        expectErrorLine(r, c.fragment);
        // Nothing on standard output means that a refused run does not get as far as announcing a
        // chosen seed or a written file.
        EXPECT_EQ(r.out, "") << joined(c.args);
    }
    const RunResult unknown = run({"apply", missing, path("o.xyz")});
    EXPECT_NE(unknown.err.find(".png"), std::string::npos) << unknown.err;
    EXPECT_NE(unknown.err.find(".tif"), std::string::npos) << unknown.err;
    EXPECT_NE(unknown.err.find(".exr"), std::string::npos) << unknown.err;

    // The write permission comes back before the folder is removed, and the folder has to be gone
    // before files() is compared, because filesBefore was taken without it. For root it was not
    // created; fs::remove then just returns false. It also refuses a folder that is not empty, so
    // a file left inside would not go unnoticed.
    if (geteuid() != 0)
        chmod(path("locked").c_str(), 0700);
    fs::remove(path("locked"));
    EXPECT_EQ(files(), filesBefore) << "no output and no temporary file";
    EXPECT_TRUE(state() == before) << "the working files are as the last successful run left them";
    // This run gives no settings, so its note names those the program still holds. Seed 77 shows
    // in the program's own words what the comparison of the files showed above.
    const RunResult plain = run({"apply", path("in.png"), path("again.png")});
    EXPECT_EQ(plain.err, "prismatoria: repeating the last run's settings (seed 77)\n");
}

TEST_F(Cli, SeedsTheProgramChoosesAndTheSettingsARunRepeats)
{
    writeRaw(path("in.png"), randomRaw(20, 10, 3, OIIO::TypeDesc::UINT8, 6));
    RunResult r = run({"apply", path("in.png"), path("fresh.png")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.rfind("prismatoria: no last run yet: using the default settings (seed ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // A run that falls back on the defaults names its seed in the note on standard error. The
    // "seed: " line on standard output belongs to runs that are given values but no seed, as in
    // the loop below.
    EXPECT_EQ(r.out, "");

    // Only the seed modulo 2048 changes the picture, so the seeds the program chooses lie in 0..2047.
    for (int i = 0; i < 6; ++i) {
        r = run({"apply", path("in.png"), path("chosen.png"), "--set", "overlap=40"});
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(r.out.rfind("seed: ", 0), 0u) << r.out;
        const long seed = std::stol(r.out.substr(6));
        EXPECT_TRUE(seed >= 0 && seed <= 2047) << r.out;
        EXPECT_EQ(r.out, "seed: " + std::to_string(seed) + "\n");
    }

    // Any integer is still a seed; the next plain apply and psd name it.
    ASSERT_EQ(run({"apply", path("in.png"), path("big.png"), "--seed", "-123456789", "--set", "overlap=40"}).status, 0);
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"apply", path("in.png"), path("plain.png")}, {"psd", path("in.png"), path("plain.psd")}}) {
        r = run(args);
        EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
        EXPECT_EQ(r.err, "prismatoria: repeating the last run's settings (seed -123456789)\n") << args[0];
    }
    // The files are compared byte for byte, so the repeated run took over the overlap as well as
    // the seed; the note on its own would prove only the seed.
    EXPECT_TRUE(readText(path("plain.png")) == readText(path("big.png")));
    r = run({"apply", path("in.png"), path("plain.png"), "--quiet"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "") << "--quiet silences the notes";

    // The demo is always the same picture, prints no seed and leaves the last run's settings alone, with no
    // scratch folder left in the temporary folder.
    fs::create_directory(path("tmp"));
    // Points the program's temporary files to an empty folder that only the two demo runs use, so
    // that a scratch folder left behind can be seen. It is unset before the assertions, because a
    // failing one would leave the test with the variable still set.
    setenv("TMPDIR", path("tmp").c_str(), 1);
    const auto before = state();
    const RunResult first = run({"demo", path("demo1.png")});
    const RunResult second = run({"demo", path("demo2.png"), "--quiet"});
    unsetenv("TMPDIR");
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(first.out.rfind("wrote " + path("demo1.png") + ": ", 0), 0u) << first.out;
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(first.err, "");
    EXPECT_TRUE(readText(path("demo1.png")) == readText(path("demo2.png")));
    EXPECT_TRUE(state() == before);
    EXPECT_TRUE(fs::is_empty(path("tmp")));
    // Seed -123456789 is still the last run's although two demos came between, which agrees with
    // the unchanged state checked above.
    EXPECT_EQ(run({"apply", path("in.png"), path("plain.png")}).err,
              "prismatoria: repeating the last run's settings (seed -123456789)\n");
}

TEST_F(Cli, UsageVersionActionsAndEnumerationValues)
{
    writeRaw(path("-in.png"), randomRaw(12, 8, 3, OIIO::TypeDesc::UINT8, 8));
    RunResult r = run({});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("Usage: prismatoria COMMAND", 0), 0u) << r.err;

    r = run({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("prismatoria ", 0), 0u) << r.out;
    // "prismatoria " has 12 characters, so index 12 is the first character of the version. The
    // size is tested first to keep the index inside the string, and the cast is needed because
    // isdigit is undefined for a negative char.
    EXPECT_TRUE(r.out.size() > 12 && std::isdigit(static_cast<unsigned char>(r.out[12]))) << r.out;

    const std::string top = run({"--help"}).out;
    const std::string apply = run({"apply", "--help"}).out;
    for (const char* words : {"130 or 143", "2048 patterns", "--version", "ends the options"})
        EXPECT_NE(top.find(words), std::string::npos) << words << "\n" << top;
    for (const char* words : {"130 or 143", "glue=9", "glue=gl09", "2048 patterns", "from 0 to 2047"})
        EXPECT_NE(apply.find(words), std::string::npos) << words << "\n" << apply;

    // After --, a name with a leading dash is a file; the glue's code in any case and its number are the
    // same value as its name.
    std::string glue;
    // The name, the code in three spellings and the number 10 must all be recorded as "screen".
    // The record file is written again in each round, so the value read back is the one of that
    // round.
    for (const char* value : {"screen", "GL10", "gl10", "Gl10", "10"}) {
        r = run({"apply", "--seed", "3", "--set", std::string("glue=") + value, "--record", path("r.json"), "--",
                 path("-in.png"), path("-out.png")});
        ASSERT_EQ(r.status, 0) << value << ": " << r.err;
        const nlohmann::json recorded = nlohmann::json::parse(readText(path("r.json")));
        for (const auto& item : recorded["descriptor"]) {
            if (item["name"] == "glue") {
                EXPECT_EQ(item["value"], "screen") << value;
            }
        }
    }

    // Both files are valid JSON, so the error comes from checking the content and not from
    // parsing. The first even has a usable descriptor and is still refused, because no event is
    // named.
    std::ofstream(path("eventless.json")) << R"({"descriptor": [{"name": "overlap", "value": 5}]})";
    std::ofstream(path("object.json")) << R"({"name": "holiday photos"})";
    for (const char* file : {"eventless.json", "object.json"}) {
        r = run({"apply", path("-in.png"), path("x.png"), "--action", path(file)});
        EXPECT_EQ(r.status, 1) << file;
        expectErrorLine(r, std::string(file) + ": not an action: it names no event");
    }
    EXPECT_FALSE(fs::exists(path("x.png")));

    // The text of describe shows each enumeration's default, as --json does.
    const std::string text = run({"describe"}).out;
    const nlohmann::json j = nlohmann::json::parse(run({"describe", "--json"}).out);
    for (const auto& p : j["scripting"]["parameters"]) {
        if (!p.contains("enumeration"))
            continue;
        ASSERT_TRUE(p.contains("default")) << p.dump();
        // A default is counted from 1 while the JSON array is counted from 0: a default of 1 is
        // entry 0. The assertion before this line is needed, since without a default there would
        // be no number to take.
        const auto& entry = p["enumeration"][p["default"].get<int>() - 1];
        const std::string shown = "default " + p["default"].dump() + " (" + entry["name"].get<std::string>() + ", " +
                                  entry["code"].get<std::string>() + ")";
        // The four spaces before the name and the one after it make this match a row that starts
        // with the whole name, so a parameter whose name begins with another's is not taken for
        // it.
        const std::size_t row = text.find("    " + p["name"].get<std::string>() + " ");
        ASSERT_NE(row, std::string::npos) << p["name"];
        // The search is limited to the text up to the end of the row. Otherwise the default of
        // some later parameter could satisfy the check.
        EXPECT_NE(text.substr(row, text.find('\n', row) - row).find(shown), std::string::npos) << shown;
    }
}

TEST_F(Cli, NotesProgressAndTheFloatGlueGoToStandardError)
{
    writeRaw(path("in.png"), randomRaw(20, 10, 3, OIIO::TypeDesc::UINT8, 10));
    writeRaw(path("in.exr"), randomRaw(20, 10, 3, OIIO::TypeDesc::FLOAT, 11));
    // The glue is set twice, yet the note is expected once. The seed is given so that no note
    // about the settings joins it on standard error.
    RunResult r =
        run({"apply", path("in.exr"), path("o.exr"), "--seed", "1", "--set", "glue=multiply", "--set", "glue=screen"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "prismatoria: glue: 32-bit images take no glue mode; the pattern replaces the picture, faded by "
                     "the mask\n");
    // The counterparts that must stay silent: an 8-bit picture, which does take a glue mode, and a
    // 32-bit one for which no glue was asked.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"apply", path("in.png"), path("o.png"), "--seed", "1", "--set", "glue=multiply"},
             {"apply", path("in.exr"), path("o.exr"), "--seed", "1", "--set", "overlap=3"}}) {
        r = run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "") << args[1];
    }

    // Off a terminal --progress prints a line at each quarter reached, the last one once OUTPUT is written.
    r = run({"apply", path("in.png"), path("o.png"), "--seed", "1", "--progress"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.err);
    std::vector<std::string> seen;
    for (std::string l; std::getline(lines, l);)
        seen.push_back(l);
    ASSERT_FALSE(seen.empty());
    // Four lines is the most there can be, one for each quarter. Fewer are accepted here because
    // this picture is only 20 x 10 and quarters may be passed together; the test with a 1024 x
    // 1024 picture expects all four.
    ASSERT_LE(seen.size(), 4u) << r.err;
    EXPECT_EQ(seen.back(), "progress: 100%");
    // Written as i + 1 < seen.size() so that the last line, which was checked above, is left out
    // without subtracting from an unsigned size.
    for (std::size_t i = 0; i + 1 < seen.size(); ++i)
        EXPECT_TRUE(seen[i] == "progress: 25%" || seen[i] == "progress: 50%" || seen[i] == "progress: 75%") << r.err;

    // Pages without cells, and damaged presets, are said; the page is still written.
    setenv("BROWSER", "true", 1);
    fs::create_directory(path("none"));
    fs::create_directory(path("some"));
    ASSERT_EQ(run({"preset", "save", path("some/good.sa9"), "--seed", "2"}).status, 0);
    // Two kinds of damage: 50 bytes that are no preset, and a file with no bytes at all. good.sa9
    // stands beside them, so the page has a sound cell too, and the note must name only the two
    // bad files.
    std::ofstream(path("some/bad.sa9"), std::ios::binary) << std::string(50, '\x01');
    std::ofstream(path("some/worse.sa9"), std::ios::binary);
    struct Case {
        std::vector<std::string> args;
        std::string note;
    } cases[] = {
        {{"gallery", "presets", path("none"), path("none.html")},
         "no preset files (.sa9) in this folder; the page is empty"},
        {{"gallery", "presets", path("some"), path("some.html")},
         "damaged preset files, shown as a grey ramp: bad.sa9, worse.sa9"},
        {{"gallery", "dots", path("in.png"), path("dots.html")},
         "there are no permanent memory dots; the page is empty"},
    };
    for (const Case& c : cases) {
        r = run(c.args);
        EXPECT_EQ(r.status, 0) << c.args[1] << ": " << r.err;
        EXPECT_EQ(r.err.rfind("prismatoria: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.note), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_TRUE(fs::exists(c.args[3])) << c.args[3];
        std::vector<std::string> quiet = c.args;
        // The same command with --quiet must print nothing on standard error, so these messages
        // count as notes. The page exists from the first run by then, so the repeat also covers
        // writing over it.
        quiet.push_back("--quiet");
        EXPECT_EQ(run(quiet).err, "") << c.args[1];
    }
    unsetenv("BROWSER");
}

TEST_F(Cli, AnInterruptedRunEndsWithTheSignalsStatusAndLeavesNothing)
{
    // A flat picture large enough that one thread is still rendering when the signal comes.
    RawImage big{6000, 4500, 3, OIIO::TypeDesc::UINT8, std::vector<std::uint8_t>(6000u * 4500u * 3u, 90)};
    writeRaw(path("big.png"), big);
    // The statuses follow the shell's rule of 128 plus the signal's number: SIGINT is 2 and gives
    // 130, SIGTERM is 15 and gives 143.
    for (const auto& [signal, status] : std::vector<std::pair<const char*, int>>{{"INT", 130}, {"TERM", 143}}) {
        // Job control, so that the background run does not start with SIGINT ignored, as a shell's
        // background commands otherwise do.
        const std::string command = "set -m; " + quoted(std::string(PRISMATORIA_BINARY_DIR) + "/bin/prismatoria") +
                                    " apply " + quoted(path("big.png")) + " " + quoted(path("out.png")) +
                                    " --threads 1 --seed 4 --record " + quoted(path("r.json")) +
                                    " 2>/dev/null & pid=$!; sleep 0.5; kill -" + signal + " $pid; wait $pid; exit $?";
        // The command is quoted a second time because std::system passes its text to a shell of
        // its own, and the whole script has to reach the inner sh as one argument. That inner
        // shell starts the program, waits half a second, sends the signal and hands on the
        // program's status.
        const int raw = std::system(("sh -c " + quoted(command)).c_str());
        ASSERT_TRUE(WIFEXITED(raw));
        EXPECT_EQ(WEXITSTATUS(raw), status) << signal;
        // Neither out.png nor r.json may be there: the recorded action must not outlive the run it
        // describes.
        EXPECT_EQ(files(), std::vector<std::string>{"big.png"}) << signal;
        // Nor the folder of links the run's working files were staged in.
        for (const auto& e : fs::directory_iterator(dir_ / "state"))
            EXPECT_NE(e.path().filename().string()[0], '.') << signal << ": " << e.path();
    }
    // A run killed outright leaves its staging folder; the next run on the machine removes it, and leaves
    // those of runs still going and of other machines.
    char host[256] = {};
    // One byte less than the array is offered, so the zero at its end stays and the name is
    // terminated even if it had to be cut.
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    std::string name = host;
    // A dash separates the parts of a staging folder's name: host, process number and a suffix.
    // Dashes inside the host name are turned into underscores so that the parts can still be told
    // apart.
    std::replace(name.begin(), name.end(), '-', '_');
    // The process number 2147483000 is far above the largest one Linux gives out, so no living
    // process can have it and the folder counts as left by a dead run.
    const fs::path killed = dir_ / "state" / (".run-" + name + "-2147483000-abcdef");
    // Uses the number of the test process itself, which is certainly alive while the program runs,
    // so this folder has to stay.
    const fs::path running = dir_ / "state" / (".run-" + name + "-" + std::to_string(getpid()) + "-abcdef");
    // The same dead number under another host name. Whether that process lives cannot be told from
    // this machine, so the folder must be kept.
    const fs::path elsewhere = dir_ / "state" / ".run-another_machine-2147483000-abcdef";
    for (const fs::path& folder : {killed, running, elsewhere}) {
        fs::create_directory(folder);
        // With a file inside, the folder cannot be removed by a plain rmdir; the clean-up has to
        // delete its contents as well.
        std::ofstream(folder / "Prismatoria cached settings D") << "link";
    }
    RawImage small{8, 8, 3, OIIO::TypeDesc::UINT8, std::vector<std::uint8_t>(192, 7)};
    writeRaw(path("small.png"), small);
    ASSERT_EQ(run({"apply", path("small.png"), path("small-out.png"), "--seed", "1"}).status, 0);
    EXPECT_FALSE(fs::exists(killed));
    EXPECT_TRUE(fs::exists(running));
    EXPECT_TRUE(fs::exists(elsewhere));
}

}  // namespace

namespace {

// Messages that name the real cause: each case fails at once with its status and one line.
TEST_F(Cli, MessagesNameTheRealCause)
{
    // The size is chosen for the icon case below: 300 x 260 is above 256 in both directions.
    writeRaw(path("in.png"), randomRaw(300, 260, 3, OIIO::TypeDesc::UINT8, 21));
    ASSERT_EQ(run({"apply", path("in.png"), path("first.png"), "--seed", "2"}).status, 0);
    const auto before = state();
    // The rows mix three kinds of trouble: wrong command lines, folders that take no files, and
    // formats that are known but cannot hold this picture. The folder /proc refuses new files even
    // to root, so that row needs no check of the user, unlike a folder locked by its mode.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string fragment;
        std::string absent;  // a text the line must not hold
    } cases[] = {
        {{"--version", "extra"}, 2, "error: --version: takes no arguments", ""},
        {{"apply", path("in.png"), path("o.png"), "--set", "overlap=50.5"},
         2,
         "overlap: '50.5' is not a whole number; it takes whole numbers from 0 to 100",
         ""},
        {{"apply", path("in.png"), path("o.png"), "--set", "glue=63"},
         2,
         "glue: 63 is out of range; it takes a number from 1 to 62, or a name or code ('prismatoria describe' lists them)",
         "normal"},
        {{"psd", path("in.png"), path("r9.png")},
         2,
         "r9.png: the psd command writes a Photoshop document; its name must end in .psd",
         ""},
        {{"gallery", "presets", path("in.png"), path("g.html")}, 1, "in.png: is a file, not a folder of presets", ""},
        {{"apply", path("in.png"), "/proc/o.png"},
         1,
         "/proc/o.png: cannot be written: the folder /proc does not take new files",
         ""},
        {{"apply", path("in.png"), path("o.ico")},
         1,
         "o.ico: '.ico' files cannot hold this picture (300 x 260 RGB, 8-bit): Image resolution must be at most 256x256",
         ".ico,"},
        {{"apply", path("in.png"), path("o.zfile")},
         1,
         "o.zfile: '.zfile' files cannot hold this picture (300 x 260 RGB, 8-bit)",
         ".zfile"},
    };
    for (const Case& c : cases) {
        const RunResult r = run(c.args);
        EXPECT_EQ(r.status, c.status) << joined(c.args) << "\n" << r.err;
        expectErrorLine(r, c.fragment);
        if (!c.absent.empty()) {
            // The search for the unwanted text starts behind the fragment, since the fragment may
            // hold it itself. For o.ico the fragment names '.ico', and only the list of extensions
            // that follows must be free of ".ico,".
            EXPECT_EQ(r.err.find(c.absent, r.err.find(c.fragment) + c.fragment.size()), std::string::npos) << r.err;
        }
    }
    // Only the extensions that can hold the picture are listed: PNG and TIFF can, ICO cannot.
    const RunResult ico = run({"apply", path("in.png"), path("o.ico")});
    EXPECT_NE(ico.err.find("the extensions that can are "), std::string::npos) << ico.err;
    EXPECT_NE(ico.err.find(".png"), std::string::npos) << ico.err;
    EXPECT_NE(ico.err.find(".tif"), std::string::npos) << ico.err;
    // A picture the format can hold is written; the psd extension in any case.
    writeRaw(path("small.png"), randomRaw(40, 30, 3, OIIO::TypeDesc::UINT8, 22));
    EXPECT_EQ(run({"apply", path("small.png"), path("small.ico"), "--seed", "1"}).status, 0);
    EXPECT_EQ(run({"psd", path("small.png"), path("upper.PSD"), "--seed", "1"}).status, 0);
    // The files made by the successful runs are taken away so that the list at the end shows only
    // what was there before and anything a refused run left.
    fs::remove(path("small.ico"));
    fs::remove(path("upper.PSD"));
    fs::remove(path("small.png"));
    // The opposite of the check after refused runs: a successful one does change the working
    // files. Here seed 1 takes the place of seed 2.
    EXPECT_TRUE(state() != before) << "the last two runs succeeded";
    EXPECT_EQ(files(), (std::vector<std::string>{"first.png", "in.png"})) << "no output and no temporary file";
}

TEST_F(Cli, EachRunSaysWhichSettingsItTakes)
{
    writeRaw(path("in.png"), randomRaw(20, 10, 3, OIIO::TypeDesc::UINT8, 23));
    // --defaults is the default settings with seed 0, everywhere; --random-seed chooses and prints a seed.
    RunResult r = run({"apply", path("in.png"), path("d.png"), "--defaults", "--record", path("d.json")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    const nlohmann::json recorded = nlohmann::json::parse(readText(path("d.json")));
    for (const auto& item : recorded["descriptor"]) {
        if (item["name"] == "random seed") {
            EXPECT_EQ(item["value"], 0);
        }
    }
    r = run({"apply", path("in.png"), path("fresh.png")});
    EXPECT_TRUE(readText(path("fresh.png")) == readText(path("d.png"))) << "a fresh state's defaults are --defaults";
    r = run({"apply", path("in.png"), path("random.png"), "--random-seed"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.out.rfind("seed: ", 0), 0u) << r.out;
    // Kept for the checks further down. The run that follows asks for --random-seed and --seed
    // together and is refused with status 2, so the last run's seed is still this one when the
    // preset is saved.
    const std::string seed = r.out.substr(6, r.out.find('\n') - 6);
    EXPECT_EQ(run({"apply", path("in.png"), path("x.png"), "--random-seed", "--seed", "4"}).status, 2);

    // preset save and edit without values say which settings they take, as apply does.
    r = run({"preset", "save", path("last.sa9")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "prismatoria: saving the last run's settings (seed " + seed + ")\n");
    EXPECT_EQ(run({"preset", "save", path("quiet.sa9"), "--quiet"}).err, "");
    // The edit command opens a dialog, so it is run on Qt's offscreen platform and closed by the
    // Escape key. Status 3 is what a dialog left that way gives. The ASAN_OPTIONS setting turns
    // off leak checking in a sanitizer build, so that a leak report cannot change the status.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    setenv("PRISMATORIA_DIALOG_TEST_KEYS", "Escape", 1);
    r = run({"edit", path("in.png"), path("e.png")});
    unsetenv("PRISMATORIA_DIALOG_TEST_KEYS");
    unsetenv("QT_QPA_PLATFORM");
    EXPECT_EQ(r.status, 3) << r.err;
    // Only the start of standard error is compared, since Qt may print messages of its own after
    // the note.
    EXPECT_EQ(r.err.rfind("prismatoria: the dialog starts from the last run's settings (seed " + seed + ")\n", 0), 0u)
        << r.err;
}

// An empty, cut or garbage cached-settings file is no last run: a warning, the defaults, and the run succeeds.
TEST_F(Cli, ADamagedCacheIsSaidAndTheDefaultsAreUsed)
{
    writeRaw(path("in.png"), randomRaw(20, 10, 3, OIIO::TypeDesc::UINT8, 24));
    ASSERT_EQ(run({"apply", path("defaults.png"), path("x.png"), "--defaults"}).status, 1);
    ASSERT_EQ(run({"apply", path("in.png"), path("defaults.png"), "--defaults"}).status, 0);
    // Seed 9 and overlap 3 differ from the defaults, so if any of the cached settings were still
    // used, the picture would differ from defaults.png.
    ASSERT_EQ(run({"apply", path("in.png"), path("good.png"), "--seed", "9", "--set", "overlap=3"}).status, 0);
    const fs::path cache = dir_ / "state" / "Prismatoria cached settings D";
    const std::string whole = readText(cache);
    std::string garbage(whole.size(), '\x7f');
    // The three kinds of damage are no bytes at all, the first 30 bytes of a good file, and a file
    // of the right length with wrong contents. The last one shows that a check of the size alone
    // would not be enough.
    const std::string contents[] = {"", whole.substr(0, 30), garbage};
    const std::string warning = "prismatoria: warning: " + cache.string() +
                                ": the last run's settings could not be read (the file is damaged); ";
    for (const std::string& bytes : contents) {
        std::ofstream(cache, std::ios::binary | std::ios::trunc) << bytes;
        const RunResult r = run({"apply", path("in.png"), path("o.png")});
        EXPECT_EQ(r.status, 0) << r.err;
        // The text is compared as a whole, so the warning and the settings used must stand on one
        // line, and the usual note about the settings may not be printed as well.
        EXPECT_EQ(r.err, warning + "using the default settings (seed 0)\n") << bytes.size();
        EXPECT_TRUE(readText(path("o.png")) == readText(path("defaults.png"))) << bytes.size();
        // The damage is written again because the apply run above succeeded and so left good
        // settings in the cache. Without this, edit would start from those and print no warning.
        std::ofstream(cache, std::ios::binary | std::ios::trunc) << bytes;
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        setenv("PRISMATORIA_DIALOG_TEST_KEYS", "Escape", 1);
        const RunResult e = run({"edit", path("in.png"), path("e.png")});
        unsetenv("PRISMATORIA_DIALOG_TEST_KEYS");
        unsetenv("QT_QPA_PLATFORM");
        EXPECT_EQ(e.status, 3) << e.err;
        EXPECT_EQ(e.err.rfind(warning + "the dialog starts from the default settings (seed 0)\n", 0), 0u) << e.err;
    }
}

TEST_F(Cli, ProgressGalleryAndBrowserSayWhatHappened)
{
    // Off a terminal, a line at each quarter, however quickly the render goes.
    writeRaw(path("big.png"), randomRaw(1024, 1024, 3, OIIO::TypeDesc::UINT8, 25));
    // The seed is given so that no note about settings gets between the progress lines. With two
    // threads the four quarters must still come out in rising order and once each.
    RunResult r = run({"apply", path("big.png"), path("o.png"), "--seed", "1", "--progress", "--threads", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "progress: 25%\nprogress: 50%\nprogress: 75%\nprogress: 100%\n");

    // gallery says what it wrote; a browser that cannot start is a warning, and the page stays.
    fs::create_directory(path("presets"));
    ASSERT_EQ(run({"preset", "save", path("presets/a.sa9"), "--seed", "2"}).status, 0);
    setenv("BROWSER", "/nonexistent/browser", 1);
    r = run({"gallery", "presets", path("presets"), path("page.html")});
    // The status is 0 although the browser did not start, because the page itself was written; the
    // trouble is reported only as a warning.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "wrote " + path("page.html") + " and its pictures in " + path("web_images") + "/\n");
    EXPECT_EQ(r.err,
              "prismatoria: warning: " + path("page.html") +
                  ": the page was written but not opened: the browser '/nonexistent/browser' could not be started\n");
    EXPECT_TRUE(fs::exists(path("page.html")));
    // The same browser that cannot start is still set here, so this shows that --quiet silences
    // the warning as well as the "wrote" line.
    r = run({"gallery", "presets", path("presets"), path("page.html"), "--quiet"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    setenv("BROWSER", "true", 1);
    r = run({"gallery", "presets", path("presets"), path("page.html")});
    EXPECT_EQ(r.err, "");
    unsetenv("BROWSER");
}

TEST_F(Cli, TheDemoShowsThePictureAndTheResultAndTheHelpSaysWhatEachLineDoes)
{
    const RunResult r = run({"demo", path("demo.png")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "wrote " + path("demo.png") +
                         ": the built-in picture (left) and the filter's result on it (right), the default settings "
                         "(glue normal, seed 0)\n");
    const RawImage demo = readRaw(path("demo.png"));
    ASSERT_EQ(demo.width, 2 * 512 + 8);
    ASSERT_EQ(demo.height, 384);
    // The left half is the built-in picture: its top-left corner is saturated red, its bottom-right white.
    const auto at = [&](int x, int y, int c) {
        return demo.bytes[(static_cast<std::size_t>(y) * demo.width + x) * 3 + c];
    };
    EXPECT_EQ(at(0, 0, 0), 255);
    EXPECT_EQ(at(0, 0, 2), 0);
    EXPECT_EQ(at(511, 383, 0), 255);
    EXPECT_EQ(at(511, 383, 1), 255);
    // Only the red channel is compared, each column x of the left picture with column x + 520 of
    // the right one. More than half of the 196608 pixels must differ, so a plain copy, or a change
    // in a small part of the picture, would fail.
    std::size_t differ = 0;
    for (int y = 0; y < 384; ++y)
        for (int x = 0; x < 512; ++x)
            differ += at(x, y, 0) != at(x + 520, y, 0);
    EXPECT_GT(differ, 512u * 384u / 2) << "the right half is the filter's result";

    // Each usage line of gallery and preset has its own description in the program's help.
    const std::string top = run({"--help"}).out;
    // The texts hold the line breaks and indentation of the help, so these checks also fix its
    // layout: a longer option name or a wrapped line changes what has to be written here.
    for (const char* words :
         {"gallery presets FOLDER PAGE.html [options]\n"
          "                                   a web page of the thumbnails of the presets in FOLDER\n",
          "gallery dots INPUT PAGE.html [options]\n"
          "                                   a web page of the permanent memory dots, rendered on INPUT\n",
          "preset show FILE.sa9 [--json]    print a preset's settings by their names\n",
          "write a preset: the values given, else the last run's settings\n",
          "preset thumbnail FILE.sa9 OUT.png\n"
          "                                   write a preset's 128 x 128 picture as an image file\n"})
        EXPECT_NE(top.find(words), std::string::npos) << words << "\n" << top;
    EXPECT_NE(top.find("--defaults is the\ndefault settings with seed 0"), std::string::npos) << top;
    const std::string demoHelp = run({"demo", "--help"}).out;
    // The demo does not use the last run's settings, so its help must not speak of them, although
    // the texts for other commands do.
    EXPECT_EQ(demoHelp.find("last run"), std::string::npos) << demoHelp;
    EXPECT_EQ(demoHelp.find("last successful run"), std::string::npos) << demoHelp;
    EXPECT_NE(run({"apply", "--help"}).out.find("--random-seed"), std::string::npos);
}

TEST_F(Cli, APsdDocumentTooLargeForItsDepthIsRefusedBeforeAnyWork)
{
    writeRaw(path("in16.png"), randomRaw(300, 200, 3, OIIO::TypeDesc::UINT16, 1));
    writeRaw(path("inf.exr"), randomRaw(300, 200, 3, OIIO::TypeDesc::FLOAT, 2));
    // The limits fit the square sizes named beside them: 23170 x 23170 is 536848900 and still fits
    // 536870892, while 23171 x 23171 would be 536895241. In the second row only the width is
    // given; the 300 x 200 input makes the height 20000.
    struct Case {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"psd", path("in16.png"), path("out.psd"), "--size", "30000x30000"},
         "a 16-bit PSD document holds at most 536870892 pixels (23170 x 23170); 30000 x 30000 is 900000000"},
        {{"psd", path("in16.png"), path("out.psd"), "--same-proportions", "30000"},
         "a 16-bit PSD document holds at most 536870892 pixels (23170 x 23170); 30000 x 20000 is 600000000"},
        {{"psd", path("inf.exr"), path("out.psd"), "--size", "17000x17000"},
         "a 32-bit PSD document holds at most 268435443 pixels (16383 x 16383); 17000 x 17000 is 289000000"},
    };
    const auto before = files();
    for (const Case& c : cases) {
        const RunResult r = run(c.args);
        EXPECT_EQ(r.status, 1) << r.err;
        // The whole line is compared, so the numbers in it are pinned: the limit, its square, the
        // size asked for and its count of pixels.
        EXPECT_EQ(r.err, "prismatoria: error: " + path("out.psd") + ": " + c.says + "\n");
        EXPECT_EQ(files(), before);
    }
    // The help names the limits.
    const RunResult help = run({"psd", "--help"});
    EXPECT_NE(help.out.find("536870892 pixels (23170 x 23170)"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("268435443 (16383 x 16383)"), std::string::npos) << help.out;
}

TEST_F(Cli, UnderAnAddressSpaceLimitMemoryIsRefusedInTheProgramsWords)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // GTEST_SKIP leaves the test at once, so in a sanitizer build nothing after it is run.
    GTEST_SKIP() << "the sanitizers need address space of their own";
#endif
    // 800 MB of address space (ulimit -v) leave an image 200 MB: 6000 x 6000 16-bit RGB (216 MB) is refused
    // from its header.
    writeRaw(path("wide16.png"),
             RawImage{6000, 6000, 3, OIIO::TypeDesc::UINT16, std::vector<std::uint8_t>(6000u * 6000u * 6u, 64)});
    // Starts the program under prlimit, which run() has no way to put in front of it. Standard
    // error goes into err.txt in the fixture's folder and is read and removed before returning. A
    // program ended by a signal gives status -1, so a crash for lack of memory cannot be taken for
    // a proper refusal.
    const auto limited = [&](const std::string& input) {
        const std::string command = "prlimit --as=800000000 " +
                                    quoted(std::string(PRISMATORIA_BINARY_DIR) + "/bin/prismatoria") + " apply " +
                                    quoted(input) + " " + quoted(path("out.png")) + " --threads 1 --seed 1 2>" +
                                    quoted(path("err.txt")) + " >/dev/null";
        const int raw = std::system(command.c_str());
        RunResult r;
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.err = readText(path("err.txt"));
        fs::remove(path("err.txt"));
        return r;
    };
    const RunResult capped = limited(path("wide16.png"));
    EXPECT_EQ(capped.status, 1);
    // The figures follow from the input: 6000 * 6000 * 6 is 216000000 bytes or 206.0 MiB. The
    // limit of 800000000 bytes is 762.9 MiB, and a quarter of it is 190.7 MiB.
    EXPECT_EQ(capped.err,
              "prismatoria: error: " + path("wide16.png") +
                  ": the image is 6000 x 6000 with 3 channels of 16 bits; its 206.0 MiB of samples are more "
                  "than the 190.7 MiB a run may take for an image: a quarter of the 762.9 MiB "
                  "address-space limit (ulimit -v)\n");
    // A document whose working image the limit cannot hold: its size is named.
    writeRaw(path("small.png"),
             RawImage{64, 64, 3, OIIO::TypeDesc::UINT8, std::vector<std::uint8_t>(64u * 64u * 3u, 64)});
    // The input is tiny, so it passes the check on the image's own size, and the failure comes
    // from the document asked for. Its 20000 x 20000 pixels at 4 bytes each are the 1600000000
    // bytes in the message, twice the whole limit.
    const std::string command = "prlimit --as=800000000 " +
                                quoted(std::string(PRISMATORIA_BINARY_DIR) + "/bin/prismatoria") + " psd " +
                                quoted(path("small.png")) + " " + quoted(path("out.psd")) +
                                " --size 20000x20000 --seed 1 2>" + quoted(path("err.txt")) + " >/dev/null";
    const int raw = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1);
    const std::string err = readText(path("err.txt"));
    EXPECT_EQ(err, "prismatoria: error: " + path("out.psd") +
                       ": not enough memory for the 20000 x 20000 working image (1600000000 bytes)\n");
    EXPECT_FALSE(fs::exists(path("out.png")));
    EXPECT_FALSE(fs::exists(path("out.psd")));
}

TEST_F(Cli, AnInterruptedModuleWriterLeavesNoTemporaryFile)
{
    RawImage small{300, 200, 3, OIIO::TypeDesc::UINT8, std::vector<std::uint8_t>(300u * 200u * 3u, 90)};
    writeRaw(path("in.png"), small);
    const std::string program = quoted(std::string(PRISMATORIA_BINARY_DIR) + "/bin/prismatoria");
    const std::string folder = quoted(dir_.string());
    // A 6000 x 6000 document takes seconds to render and write; the signal comes once its temporary file
    // ".out.psd.XXXXXX" stands beside the output.
    for (const auto& [signal, status] : std::vector<std::pair<const char*, int>>{{"INT", 130}, {"TERM", 143}}) {
        // The script waits for the temporary file instead of sleeping a fixed time, so the signal
        // reaches the run while it holds that file, however fast the machine is. ls -A is needed
        // to list a name that starts with a dot. After 3000 rounds of 0.01 seconds, about 30
        // seconds, it gives up with status 99, which matches neither expected status.
        const std::string command =
            "set -m; cd " + folder + "; " + program + " psd in.png out.psd --size 6000x6000" +
            " --seed 4 2>/dev/null & pid=$!; n=0; until ls -A | grep -q '^\\.out\\.psd\\.'; do" +
            " n=$((n+1)); [ $n -gt 3000 ] && exit 99; sleep 0.01; done; kill -" + signal + " $pid; wait $pid; exit $?";
        const int raw = std::system(("sh -c " + quoted(command) + " 2>/dev/null").c_str());
        ASSERT_TRUE(WIFEXITED(raw));
        EXPECT_EQ(WEXITSTATUS(raw), status) << signal;
        EXPECT_EQ(files(), std::vector<std::string>{"in.png"}) << signal;
        for (const auto& e : fs::directory_iterator(dir_ / "state"))
            EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
    }
    // A signal that comes after the preset's rename, while the program is held on its way back from it,
    // finds the run done: it ends with 0 and the preset is whole. (The sanitizer build's leak checker cannot
    // work under a tracer.)
    const std::string command = "cd " + folder + "; ASAN_OPTIONS=detect_leaks=0 strace -o /dev/null -e trace=none " +
                                "-e inject=rename:delay_exit=1000000 " + program + " preset save p.sa9 --seed 4" +
                                " & s=$!; n=0; until [ -e p.sa9 ]; do n=$((n+1)); [ $n -gt 3000 ] && exit 99;" +
                                " sleep 0.01; done; kill -INT $(cat /proc/$s/task/$s/children); wait $s; exit $?";
    const int raw = std::system(("sh -c " + quoted(command) + " 2>/dev/null").c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 0);
    EXPECT_EQ(files(), (std::vector<std::string>{"in.png", "p.sa9"}));
    // The file's presence says only that the rename happened; reading it back through the program
    // shows that the preset can be used.
    EXPECT_EQ(run({"preset", "show", path("p.sa9")}).status, 0);
}

}  // namespace
