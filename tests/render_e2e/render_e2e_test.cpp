// End-to-end renders by the prismatoria program: every depth and layout filtered, the selection mask, 32-bit
// output, tiny, thin and very large images, the zoom table as lattice spacing, scripting round trips, and
// bad input that leaves OUTPUT alone.
#include <gtest/gtest.h>

#include <OpenImageIO/imageio.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "resources/glue_modes.h"
#include "tests/support/program.h"
#include "tests/support/raw_image.h"

namespace {

namespace fs = std::filesystem;
namespace OIIO = OIIO_NAMESPACE;

using testsupport::quoted;
using testsupport::readText;
using testsupport::RunResult;

using Raw = testsupport::RawImage;
using testsupport::readRaw;
using testsupport::writeRaw;

// Drives the command-line program as a user would: each test writes its inputs into a temporary
// directory, runs the program there and checks the output files, exit status and error text.
// RenderE2E creates the directory and a private state directory, and its apply method adds a fixed
// seed, so that outputs from separate runs can be compared sample by sample or byte by byte.
// Inputs come from randomRaw, or from constantRaw where a flat picture or a mask is needed. Most
// checks compare two runs that must agree, or a masked run with its source and its unmasked
// result.
Raw randomRaw(int w, int h, int channels, OIIO::TypeDesc type, unsigned seed)
{
    Raw image{w, h, channels, type, {}};
    const std::size_t count = static_cast<std::size_t>(w) * h * channels;
    std::mt19937 rng(seed);
    image.bytes.resize(count * type.size());
    for (std::size_t i = 0; i < count; ++i) {
        if (type == OIIO::TypeDesc::UINT8) {
            image.bytes[i] = static_cast<std::uint8_t>(rng());
        } else if (type == OIIO::TypeDesc::UINT16) {
            const auto v = static_cast<std::uint16_t>(rng());
            std::memcpy(&image.bytes[2 * i], &v, 2);
        } else {
            // Any type other than the two integer ones lands here and must be four bytes wide.
            // Values are k / 4096 with k from 0 to 4096, which a float holds exactly.
            const float v = static_cast<float>(rng() % 4097) / 4096.0f;
            std::memcpy(&image.bytes[4 * i], &v, 4);
        }
    }
    return image;
}

Raw constantRaw(int w, int h, int channels, std::uint8_t value)
{
    Raw image{w, h, channels, OIIO::TypeDesc::UINT8, {}};
    image.bytes.assign(static_cast<std::size_t>(w) * h * channels, value);
    return image;
}

class RenderE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X characters in place, so it needs a writable string, and the
        // directory name is taken from it only afterwards.
        std::string pattern = (fs::temp_directory_path() / "prismatoria-render-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        fs::create_directory(dir_ / "state");
        // The program inherits this variable when it is started, so its saved state stays in the
        // test's own directory and does not leak from one test to the next.
        setenv("PRISMATORIA_STATE_DIR", (dir_ / "state").c_str(), 1);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    RunResult run(const std::vector<std::string>& args) const { return testsupport::runPrismatoria(args, dir_); }

    // apply with a fixed seed; the output as read back.
    Raw apply(const std::string& input, const std::string& output, std::vector<std::string> options = {})
    {
        std::vector<std::string> args{"apply", path(input), path(output), "--quiet", "--seed", "4242"};
        args.insert(args.end(), options.begin(), options.end());
        const RunResult r = run(args);
        // A failed run is reported but does not stop here, since a function with a result cannot
        // use ASSERT; readRaw is still called on the output.
        EXPECT_EQ(r.status, 0) << input << ": " << r.err;
        return readRaw(path(output));
    }

    fs::path dir_;
};

// Counts channel samples, not pixels. The loops follow the size of a, so b must have at least the
// same width, height and channels.
std::size_t differingSamples(const Raw& a, const Raw& b)
{
    std::size_t n = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            for (int c = 0; c < a.channels; ++c)
                n += a.sample(x, y, c) != b.sample(x, y, c);
    return n;
}

TEST_F(RenderE2E, EveryDepthAndLayoutIsFilteredAndKeepsItsForm)
{
    // The sizes reach the tile edges: 257 leaves a last column one pixel wide, 1100 rows need five
    // rows of tiles, and the 1 x 1 image is the smallest possible.
    struct Case {
        const char* input;
        int width, height, channels;
        OIIO::TypeDesc type;
    } cases[] = {
        {"rgb8.png", 300, 200, 3, OIIO::TypeDesc::UINT8}, {"rgb16.png", 257, 255, 3, OIIO::TypeDesc::UINT16},
        {"grey8.png", 130, 70, 1, OIIO::TypeDesc::UINT8}, {"rgba8.png", 90, 60, 4, OIIO::TypeDesc::UINT8},
        {"rgb32.exr", 100, 80, 3, OIIO::TypeDesc::FLOAT}, {"rgba32.tif", 60, 40, 4, OIIO::TypeDesc::FLOAT},
        {"one.png", 1, 1, 3, OIIO::TypeDesc::UINT8},      {"tall.png", 3, 1100, 3, OIIO::TypeDesc::UINT8},
    };
    unsigned seed = 1;
    for (const Case& c : cases) {
        const Raw input = randomRaw(c.width, c.height, c.channels, c.type, seed++);
        writeRaw(path(c.input), input);
        const Raw output = apply(c.input, std::string("out-") + c.input);
        ASSERT_EQ(output.width, c.width) << c.input;
        ASSERT_EQ(output.height, c.height) << c.input;
        ASSERT_EQ(output.channels, c.channels) << c.input;
        EXPECT_EQ(output.type, c.type) << c.input;
        // Bytes divided by bytes per sample is the number of samples, and more than half of them
        // must change. For the 1 x 1 RGB image that is 3 / 2 = 1, so at least two of its three
        // samples have to differ.
        EXPECT_GT(differingSamples(input, output), input.bytes.size() / input.bytesPerSample() / 2) << c.input;
        if (c.channels == 1) {
            continue;
        }
        // The colour planes carry a pattern, not one grey; grey images carry a grey pattern by nature.
        std::size_t coloured = 0;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                coloured += output.sample(x, y, 0) != output.sample(x, y, 1);
        EXPECT_GT(coloured, 0u) << c.input;
    }
}

TEST_F(RenderE2E, TheSelectionMaskFadesFromTheSourceToTheGluedResult)
{
    const Raw input = randomRaw(300, 90, 3, OIIO::TypeDesc::UINT8, 3);
    writeRaw(path("in.png"), input);
    Raw mask = constantRaw(300, 90, 1, 0);
    // Three vertical bands of 100 columns: unselected, half selected at 128, and fully selected.
    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 300; ++x)
            mask.bytes[static_cast<std::size_t>(y) * 300 + x] = x < 100 ? 0 : x < 200 ? 128 : 255;
    writeRaw(path("mask.png"), mask);
    // Both runs share the seed and the glue mode, so the unmasked output gives the exact values
    // expected where the mask is 255.
    const Raw full = apply("in.png", "full.png", {"--set", "glue=overlay"});
    const Raw masked = apply("in.png", "masked.png", {"--set", "glue=overlay", "--mask", path("mask.png")});
    std::size_t between = 0;
    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 300; ++x)
            for (int c = 0; c < 3; ++c) {
                const double s = input.sample(x, y, c), g = full.sample(x, y, c), v = masked.sample(x, y, c);
                if (x < 100) {
                    ASSERT_EQ(v, s) << x << "," << y;
                } else if (x >= 200) {
                    ASSERT_EQ(v, g) << x << "," << y;
                } else {
                    ASSERT_GE(v, std::min(s, g) - 1) << x << "," << y;
                    ASSERT_LE(v, std::max(s, g) + 1) << x << "," << y;
                    // With source 100 and glued value 200 the expected value is 100 + 100 * 128 /
                    // 255 = 150.2. The tolerance leaves room for rounding to a whole number, so
                    // 150 and 151 pass and 149 does not.
                    ASSERT_NEAR(v, s + (g - s) * 128.0 / 255.0, 1.01) << x << "," << y;
                    // Counts the samples whose two ends lie at least 4 apart. If source and result
                    // were nearly equal, the checks above would prove little, so over 1000 of the
                    // 27000 samples in this band must qualify.
                    between += std::abs(g - s) >= 4;
                }
            }
    EXPECT_GT(between, 1000u);
}

TEST_F(RenderE2E, TransparencyIsKeptAndFadedByTheMask)
{
    Raw input = randomRaw(60, 30, 4, OIIO::TypeDesc::UINT8, 4);
    writeRaw(path("in.png"), input);
    Raw mask = constantRaw(60, 30, 1, 0);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 60; ++x)
            mask.bytes[static_cast<std::size_t>(y) * 60 + x] = x < 20 ? 0 : x < 40 ? 128 : 255;
    writeRaw(path("mask.png"), mask);
    const Raw out = apply("in.png", "out.png", {"--mask", path("mask.png")});
    ASSERT_EQ(out.channels, 4);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 60; ++x) {
            const double a = input.sample(x, y, 3), v = out.sample(x, y, 3);
            if (x < 20) {
                EXPECT_EQ(v, a) << x << "," << y;
            } else if (x >= 40) {
                // Where the selection is full the result is opaque whatever the source alpha was.
                // At 128 the alpha moves about halfway there: a source alpha of 55 gives 55 + 200
                // * 128 / 255, about 155.
                EXPECT_EQ(v, 255) << x << "," << y;
            } else {
                EXPECT_NEAR(v, a + (255 - a) * 128.0 / 255.0, 1.01) << x << "," << y;
            }
        }
}

TEST_F(RenderE2E, ThirtyTwoBitOutputIsThePatternForEveryGlueModeFadedByTheMask)
{
    const Raw input = randomRaw(40, 24, 3, OIIO::TypeDesc::FLOAT, 5);
    writeRaw(path("in.exr"), input);
    Raw mask = constantRaw(40, 24, 1, 255);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 20; ++x)
            mask.bytes[static_cast<std::size_t>(y) * 40 + x] = x < 10 ? 0 : 128;
    writeRaw(path("mask.png"), mask);
    const Raw reference = apply("in.exr", "ref.exr", {"--mask", path("mask.png")});
    // Samples every fifth mode: GL01, GL06, GL11 and so on. Codes below 10 need the leading zero.
    for (int mode = 1; mode <= kGlueModeCount; mode += 5) {
        const std::string code = "glue=GL" + std::string(mode < 10 ? "0" : "") + std::to_string(mode);
        const Raw out = apply("in.exr", "out.exr", {"--mask", path("mask.png"), "--set", code});
        // Comparing inside EXPECT_TRUE keeps a failure from printing both byte vectors.
        EXPECT_TRUE(out.bytes == reference.bytes) << code;
    }
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 10; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(reference.sample(x, y, c), input.sample(x, y, c));
    // Only columns 20 to 39, where the mask is 255, show the pattern unmixed with the source.
    std::size_t outOfUnitRange = 0;
    for (int y = 0; y < 24; ++y)
        for (int x = 20; x < 40; ++x)
            for (int c = 0; c < 3; ++c)
                outOfUnitRange += reference.sample(x, y, c) < 0 || reference.sample(x, y, c) > 1;
    EXPECT_EQ(outOfUnitRange, 0u) << "the pattern itself lies in 0..1";
}

TEST_F(RenderE2E, TheZoomTableShowsAsLatticeSpacing)
{
    // On a flat image the output depends only on the pattern: pixel (k s, j s) at spacing s shows lattice
    // point (k, j), whatever the zoom.
    writeRaw(path("flat.png"), constantRaw(401, 401, 3, 100));
    struct Zoom {
        int zoom, spacing;
    };
    std::map<int, Raw> outputs;
    // Outputs are keyed by spacing, not by zoom. The image is 401 pixels wide because lattice
    // point (2, 2) at spacing 200 falls on pixel (400, 400); at spacing 5 the same point is pixel
    // (10, 10).
    for (Zoom z : {Zoom{0, 5}, Zoom{50, 40}, Zoom{70, 100}, Zoom{86, 200}})
        outputs[z.spacing] = apply("flat.png", "z" + std::to_string(z.zoom) + ".png",
                                   {"--set", "zoom=" + std::to_string(z.zoom), "--set", "glue=normal"});
    for (int spacing : {40, 100, 200})
        for (auto [k, j] : {std::pair{0, 0}, std::pair{1, 0}, std::pair{0, 1}, std::pair{2, 2}})
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(outputs[5].sample(5 * k, 5 * j, c), outputs[spacing].sample(spacing * k, spacing * j, c))
                    << spacing << " " << k << "," << j;
    EXPECT_GT(differingSamples(outputs[5], outputs[200]), 1000u);
}

TEST_F(RenderE2E, RecordedActionsReproduceTheOutputByteForByte)
{
    writeRaw(path("in.png"), randomRaw(70, 50, 3, OIIO::TypeDesc::UINT16, 6));
    // No seed is given here, so the second run can match only if the recorded action carries the
    // seed this run used along with the settings.
    RunResult r = run({"apply", path("in.png"), path("a.png"), "--quiet", "--set", "glue=hard light", "--set",
                       "complexity=70", "--set", "shape=diamonds", "--record", path("action.json")});
    ASSERT_EQ(r.status, 0) << r.err;
    r = run({"apply", path("in.png"), path("b.png"), "--quiet", "--action", path("action.json")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readText(path("a.png")), readText(path("b.png")));

    // Only zoom 10 and a seed: every other value is its default, the same as --defaults with that zoom.
    std::ofstream(path("zoom.json")) << R"({"event": {}, "descriptor": [{"name": "zoom", "value": 10},
                                            {"name": "random seed", "value": 99}]})";
    r = run({"apply", path("in.png"), path("c.png"), "--quiet", "--action", path("zoom.json"), "--record",
             path("zoom-recorded.json")});
    ASSERT_EQ(r.status, 0) << r.err;
    // Reaches the same settings by options instead of an action file, so equal files show that
    // parameters missing from the descriptor became defaults.
    r = run({"apply", path("in.png"), path("d.png"), "--quiet", "--defaults", "--set", "zoom=10", "--seed", "99"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readText(path("c.png")), readText(path("d.png")));
    std::map<std::string, nlohmann::json> values;
    const nlohmann::json recorded = nlohmann::json::parse(readText(path("zoom-recorded.json")));
    for (const auto& item : recorded["descriptor"])
        values[item["name"].get<std::string>()] = item["value"];
    EXPECT_EQ(values["zoom"], 10);
    EXPECT_EQ(values["random seed"], 99);
    EXPECT_EQ(values["glue"], "normal");
    // Guards against settings that have no effect: the first action and the plain defaults must
    // not give the same file.
    EXPECT_NE(readText(path("a.png")), readText(path("c.png")));
}

TEST_F(RenderE2E, ThreadCountsGiveTheSameBytes)
{
    writeRaw(path("in.png"), randomRaw(513, 512, 3, OIIO::TypeDesc::UINT8, 8));
    // The returned pixels are ignored, as the files themselves are compared below. 513 x 512 gives
    // 3 x 2 tiles, enough to share among threads.
    apply("in.png", "one.png", {"--threads", "1"});
    apply("in.png", "two.png", {"--threads", "2"});
    apply("in.png", "all.png");
    apply("in.png", "again.png");
    const std::string one = readText(path("one.png"));
    EXPECT_EQ(readText(path("two.png")), one);
    EXPECT_EQ(readText(path("all.png")), one);
    EXPECT_EQ(readText(path("again.png")), one);
}

TEST_F(RenderE2E, TimingAndProgressGoToStandardError)
{
    writeRaw(path("in.png"), randomRaw(300, 200, 3, OIIO::TypeDesc::UINT8, 9));
    // Goes through run instead of apply, because apply passes --quiet.
    const RunResult r = run({"apply", path("in.png"), path("out.png"), "--seed", "1", "--timing", "--progress"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("progress: "), std::string::npos) << r.err;
    const std::size_t timing = r.err.find("timing: ");
    ASSERT_NE(timing, std::string::npos) << r.err;
    // Cuts out the timing line alone, so the two checks below cannot be met by text from a
    // progress line.
    const std::string line = r.err.substr(timing, r.err.find('\n', timing) - timing);
    EXPECT_NE(line.find(" ms ("), std::string::npos) << line;
    EXPECT_NE(line.find(" megapixels per second)"), std::string::npos) << line;
}

TEST_F(RenderE2E, BadInputFailsWithOneLineAndLeavesOutputAlone)
{
    writeRaw(path("in.png"), randomRaw(35, 39, 3, OIIO::TypeDesc::UINT8, 1));
    // One row shorter than the 35 x 39 input, so only the height is wrong.
    writeRaw(path("small-mask.png"), constantRaw(35, 38, 1, 255));
    std::ofstream(path("empty.png"), std::ios::binary);
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the program reads it.
    std::ofstream(path("notjson.json")) << "zoom = 10";
    std::ofstream(path("unknown.json")) << R"({"event": {}, "descriptor": [{"name": "sparkle", "value": 3}]})";
    struct Case {
        std::vector<std::string> args;
        // Unusable files give 1 and bad option values give 2. The same unknown name, sparkle,
        // therefore ends with 2 through --set but with 1 inside an action file.
        int status;
    } cases[] = {
        {{path("missing.png")}, 1},
        {{path("empty.png")}, 1},
        {{path("in.png"), "--mask", path("small-mask.png")}, 1},
        {{path("in.png"), "--set", "sparkle=3"}, 2},
        {{path("in.png"), "--set", "zoom=101"}, 2},
        {{path("in.png"), "--set", "complexity=-1"}, 2},
        {{path("in.png"), "--action", path("notjson.json")}, 1},
        {{path("in.png"), "--action", path("unknown.json")}, 1},
    };
    for (const Case& c : cases) {
        // Written anew for each case, so damage done by one case cannot carry over to the next.
        std::ofstream(path("keep.png"), std::ios::binary) << "old contents";
        // The first argument of a case is the input; OUTPUT goes after it and the case's options
        // follow.
        std::vector<std::string> args{"apply", c.args[0], path("keep.png")};
        args.insert(args.end(), c.args.begin() + 1, c.args.end());
        args.push_back("--quiet");
        const RunResult r = run(args);
        EXPECT_EQ(r.status, c.status) << c.args.back() << ": " << r.err;
        EXPECT_EQ(r.err.rfind("prismatoria: error: ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(readText(path("keep.png")), "old contents") << c.args.back();
        // Counts files whose name contains keep.png but is not exactly that, such as a temporary
        // file named after the output.
        std::size_t stray = 0;
        for (const auto& e : fs::directory_iterator(dir_))
            stray +=
                e.path().filename().string().find("keep.png") != std::string::npos && e.path().filename() != "keep.png";
        EXPECT_EQ(stray, 0u) << "no temporary file is left beside OUTPUT";
    }
}

TEST_F(RenderE2E, ImagesBeyond8192PixelsAreRenderedWhole)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "too slow under the sanitizers";
#endif
    // 8200 is 32 * 256 + 8 and 8196 is 32 * 256 + 4, so there are 33 x 33 tiles, with a last
    // column 8 pixels wide and a last row 4 pixels high.
    const int w = 8200, h = 8196;
    writeRaw(path("big.png"), constantRaw(w, h, 1, 30));
    const Raw out = apply("big.png", "big-out.png", {"--set", "zoom=0"});
    ASSERT_EQ(out.width, w);
    ASSERT_EQ(out.height, h);
    // Every 256-pixel tile, including the last row and column, is filtered.
    for (int y = 0; y < h; y += 256)
        for (int x = 0; x < w; x += 256) {
            // Looks only at the four corners of a tile, clipped to the image: for x = 8192 the
            // right corner is 8199, not 8447. One changed corner is enough, since the pattern may
            // happen to give the flat value 30 at some of them.
            const int ex = std::min(x + 255, w - 1), ey = std::min(y + 255, h - 1);
            std::size_t changed = 0;
            for (int yy : {y, ey})
                for (int xx : {x, ex})
                    changed += out.sample(xx, yy, 0) != 30;
            ASSERT_GT(changed, 0u) << x << "," << y;
        }
}

}  // namespace
