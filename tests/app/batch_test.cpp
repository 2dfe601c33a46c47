// End-to-end runs of prismatoria batch: its outputs against apply's, failures and the summary, an interrupted
// batch finished with --skip-existing, shards run through GNU parallel, and the inputs it refuses.
#include <gtest/gtest.h>

#include <OpenImageIO/imageio.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "tests/support/program.h"
#include "tests/support/raw_image.h"

namespace {

namespace fs = std::filesystem;
namespace OIIO = OIIO_NAMESPACE;

using testsupport::quoted;
using testsupport::RawImage;
using testsupport::readText;
using testsupport::RunResult;
using testsupport::writeRaw;

// The file in the state folder that holds the last run's settings. The tests read its presence or
// absence as whether a run was kept.
constexpr const char* kCachedSettings = "Prismatoria cached settings D";

// A picture whose pattern and glue show in every sample: ramps with grain, any alpha.
RawImage picture(int w, int h, int channels, OIIO::TypeDesc type, unsigned seed)
{
    RawImage image{w, h, channels, type, {}};
    std::mt19937 rng(seed);
    const std::size_t count = static_cast<std::size_t>(w) * h * channels;
    image.bytes.resize(count * type.size());
    for (std::size_t i = 0; i < count; ++i) {
        // (i / channels) % w is the column, so the channels of a pixel share the ramp and differ
        // only in grain. The sum stays below 0.7 + 63/255, about 0.947, so the conversions below
        // never overflow: an 8-bit sample reaches at most 241.
        const double ramp = static_cast<double>((i / channels) % w) / w * 0.7 + static_cast<double>(rng() % 64) / 255.0;
        if (type == OIIO::TypeDesc::UINT8) {
            image.bytes[i] = static_cast<std::uint8_t>(ramp * 255);
        } else {
            const std::uint16_t v = static_cast<std::uint16_t>(ramp * 65535);
            // Samples are stored in the machine's own byte order, two bytes each, so sample i
            // starts at byte 2 * i. The copy avoids writing through a pointer of another type.
            std::memcpy(image.bytes.data() + 2 * i, &v, 2);
        }
    }
    return image;
}

// Gives each test a fresh folder tree with its own state folder, so no test sees the last run of
// another. Inputs go to in, batch outputs to out and the files they are compared with to ref.
class Batch : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "prismatoria-batch-XXXXXX").string();
        // mkdtemp overwrites the X characters in place, which is why pattern is a writable string
        // and dir_ is taken from it only afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        for (const char* sub : {"state", "tmp", "in", "out", "ref"})
            fs::create_directory(dir_ / sub);
        // Set in the test's own environment, because the programs started by run, by fork and
        // through a shell all inherit it.
        setenv("PRISMATORIA_STATE_DIR", (dir_ / "state").c_str(), 1);
        // The workers' scratch folders go here, so that a test sees whether any stays behind.
        setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
    }
    void TearDown() override
    {
        // This must not outlive the test: temp_directory_path reads TMPDIR, so the next SetUp in
        // this process would look for its parent inside the folder deleted below.
        unsetenv("TMPDIR");
        fs::remove_all(dir_);
    }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    RunResult run(const std::vector<std::string>& args) const { return testsupport::runPrismatoria(args, dir_); }

    // Writes n pictures in/p00.png .. of the given layout.
    void writePictures(int n, int w, int h, int channels = 3, OIIO::TypeDesc type = OIIO::TypeDesc::UINT8)
    {
        for (int i = 0; i < n; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "in/p%02d.png", i);
            // A different grain seed for each picture makes outputs swapped between two inputs
            // show up as a difference.
            writeRaw(path(name), picture(w, h, channels, type, 100 + i));
        }
    }

    // The names in a folder, sorted.
    std::vector<std::string> names(const std::string& folder) const
    {
        std::vector<std::string> found;
        for (const auto& e : fs::directory_iterator(dir_ / folder))
            found.push_back(e.path().filename().string());
        // directory_iterator gives no fixed order, so the names are sorted before tests compare
        // whole lists. Names with a leading dot are included, which the search for leftover
        // temporary files relies on.
        std::sort(found.begin(), found.end());
        return found;
    }

    fs::path dir_;
};

// The summary line's three counts.
std::string summary(const RunResult& r)
{
    std::smatch m;
    static const std::regex line("batch: (\\d+) written, (\\d+) skipped, (\\d+) failed");
    // Gives for example "2/0/3" for two written, none skipped and three failed. Without a match
    // the whole output is returned, so the failed comparison prints what the program said.
    return std::regex_search(r.out, m, line) ? m[1].str() + "/" + m[2].str() + "/" + m[3].str()
                                             : "no summary: " + r.out;
}

// The same bytes; TIFF files carry the time they were written (apply's too), so for them the same samples.
void expectSameFile(const fs::path& a, const fs::path& b)
{
    if (a.extension() == ".tif") {
        const RawImage x = testsupport::readRaw(a.string()), y = testsupport::readRaw(b.string());
        // Empty samples count as a failure, so two files that both read as nothing are not taken
        // for equal. The byte comparison below has the same guard.
        EXPECT_TRUE(x.width == y.width && x.height == y.height && x.channels == y.channels && x.type == y.type &&
                    !x.bytes.empty() && x.bytes == y.bytes)
            << a << " differs from " << b;
        return;
    }
    const std::string x = readText(a), y = readText(b);
    EXPECT_TRUE(!x.empty() && x == y) << a << " differs from " << b;
}

// For each set of options, one batch renders all six pictures, then apply renders each picture
// separately with the same options into ref, and the two files must agree.
TEST_F(Batch, OutputsAreApplysForEveryLayoutAndSettings)
{
    // One to four channels occur, at 8 and 16 bits. The stems have to differ, because with a
    // common --format the outputs are told apart by the stem alone.
    struct Layout {
        const char* name;
        int width, height, channels;
        OIIO::TypeDesc type;
    } layouts[] = {
        {"rgb8.png", 300, 70, 3, OIIO::TypeDesc::UINT8},   {"rgb16.png", 61, 47, 3, OIIO::TypeDesc::UINT16},
        {"grey8.png", 64, 40, 1, OIIO::TypeDesc::UINT8},   {"greya16.png", 33, 65, 2, OIIO::TypeDesc::UINT16},
        {"rgba8.png", 270, 260, 4, OIIO::TypeDesc::UINT8}, {"rgba16.tif", 40, 30, 4, OIIO::TypeDesc::UINT16},
    };
    unsigned seed = 3;
    for (const Layout& l : layouts)
        writeRaw(path(std::string("in/") + l.name), picture(l.width, l.height, l.channels, l.type, seed++));

    // A run of apply first, so that the batch without settings options has a last run to repeat.
    ASSERT_EQ(run({"apply", path("in/grey8.png"), path("first.png"), "--set", "glue=difference", "--set", "zoom=30",
                   "--seed", "77", "--quiet"})
                  .status,
              0);
    // The row without options must come first: it repeats the apply above, and a later row's batch
    // would replace that last run. The reference applies of that row get no options either, so
    // they too need the last run still to hold seed 77.
    struct Settings {
        const char* what;
        std::vector<std::string> options;
        const char* format;  // the outputs' extension, or nullptr for the inputs' own
    } settings[] = {
        {"the last run's", {}, nullptr},
        {"values given", {"--set", "glue=multiply", "--set", "stripes=60", "--seed", "1234"}, nullptr},
        {"defaults as TIFF", {"--defaults", "--seed", "0", "--compression", "9"}, "tif"},
        {"a seed per file", {"--set", "glue=screen", "--seed-per-file"}, "png"},
        {"JPEG at a quality", {"--set", "glue=overlay", "--seed", "3", "--quality", "80"}, "jpg"},
    };
    for (const Settings& s : settings) {
        SCOPED_TRACE(s.what);
        // Emptied for each row, so that an output left by the previous row cannot pass for one of
        // this row.
        fs::remove_all(dir_ / "out");
        fs::create_directory(dir_ / "out");
        std::vector<std::string> args = {"batch", path("in"), "--out-dir", path("out"), "--jobs", "3"};
        args.insert(args.end(), s.options.begin(), s.options.end());
        if (s.format)
            args.insert(args.end(), {"--format", s.format});
        const RunResult r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(summary(r), "6/0/0");
        // Without a terminal, a line at each quarter of the pictures.
        EXPECT_NE(r.err.find("progress: 25%\nprogress: 50%\nprogress: 75%\nprogress: 100%\n"), std::string::npos)
            << r.err;
        if (s.options.empty()) {
            const std::string said = "repeating the last run's settings (seed 77)";
            EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
            // The first and last occurrence coincide only if the line appears exactly once,
            // however many pictures and workers there are.
            EXPECT_EQ(r.err.find(said), r.err.rfind(said)) << "said more than once: " << r.err;
        }
        std::map<std::string, std::string> seeds;
        // Words are taken three at a time, which stays in step with lines of the form "seed:
        // <seed> <output>" only while no line of another length comes before them and no path
        // holds a space. The trailing read after the last word leaves word empty and is ignored.
        for (std::istringstream lines(r.out); !lines.eof();) {
            std::string word, seedText, output;
            lines >> word >> seedText >> output;
            if (word == "seed:")
                seeds[fs::path(output).filename().string()] = seedText;
        }
        for (const Layout& l : layouts) {
            const std::string stem = fs::path(l.name).stem().string();
            // With the format "png", rgba16.tif is expected as rgba16.png; without a format it
            // stays rgba16.tif.
            const std::string ext = s.format ? std::string(".") + s.format : fs::path(l.name).extension().string();
            std::vector<std::string> apply = {"apply", path(std::string("in/") + l.name), path("ref/" + stem + ext),
                                              "--quiet"};
            std::vector<std::string> options = s.options;
            // The seed the batch printed for this output replaces the per-file option: "--set
            // glue=screen --seed-per-file" becomes "--set glue=screen --seed N". Equal files then
            // prove that the printed seed is the one that was used.
            if (std::find(options.begin(), options.end(), "--seed-per-file") != options.end()) {
                options.erase(std::find(options.begin(), options.end(), "--seed-per-file"));
                // Checked before the lookup, since operator[] would insert an empty seed for a
                // name that was never printed.
                ASSERT_EQ(seeds.count(stem + ext), 1u) << r.out;
                options.insert(options.end(), {"--seed", seeds[stem + ext]});
            }
            apply.insert(apply.end(), options.begin(), options.end());
            ASSERT_EQ(run(apply).status, 0) << l.name;
            expectSameFile(dir_ / "out" / (stem + ext), dir_ / "ref" / (stem + ext));
        }
        if (std::string(s.what) == "a seed per file") {
            // Different names give different seeds, and each is one of the 2048 patterns.
            std::set<std::string> distinct;
            for (const auto& [name, seedText] : seeds) {
                distinct.insert(seedText);
                EXPECT_LT(std::stoi(seedText), 2048);
            }
            EXPECT_EQ(distinct.size(), 6u);
        }
    }
}

// Mixes three kinds of failure in one batch: an input that is no picture, an input that does not
// exist, and an output path occupied by a folder.
TEST_F(Batch, FailuresAreNamedAndTheRestIsWritten)
{
    writePictures(3, 40, 30);
    std::ofstream(path("in/damaged.png")) << "not a picture";
    std::ofstream(path("in/notes.txt")) << "not a picture either, and not taken from the folder";
    fs::create_directory(dir_ / "out" / "p01.png");  // a folder where an output goes
    const RunResult r = run(
        {"batch", path("in"), path("missing.png"), "--out-dir", path("out"), "--set", "glue=multiply", "--seed", "9"});
    EXPECT_EQ(r.status, 1) << r.err;
    // p00 and p02 are written; damaged.png, missing.png and p01 fail. notes.txt appears in none of
    // the counts, because a folder contributes only its pictures.
    EXPECT_EQ(summary(r), "2/0/3");
    for (const char* failed : {"in/damaged.png: ", "missing.png: ", "out/p01.png: "})
        EXPECT_NE(r.err.find(std::string("prismatoria: error: ") + path(failed)), std::string::npos) << failed << r.err;
    EXPECT_TRUE(fs::exists(dir_ / "out" / "p00.png"));
    EXPECT_TRUE(fs::exists(dir_ / "out" / "p02.png"));
    EXPECT_FALSE(fs::exists(dir_ / "out" / "notes.txt"));
    // The batch's settings became the last run's: apply without options repeats them.
    const RunResult again = run({"apply", path("in/p00.png"), path("ref/p00.png")});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.err.find("repeating the last run's settings (seed 9)"), std::string::npos) << again.err;
    expectSameFile(dir_ / "out" / "p00.png", dir_ / "ref" / "p00.png");
}

TEST_F(Batch, TheLastRunIsKeptOnlyWhenAPictureWasWritten)
{
    // The damaged file is the only input at first, so nothing is written and no settings may be
    // stored. It stays in the folder for the second batch, which therefore still exits with 1
    // although its two written pictures are enough for the settings to be kept.
    std::ofstream(path("in/damaged.png")) << "not a picture";
    const RunResult failed = run({"batch", path("in"), "--out-dir", path("out"), "--seed", "5"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(summary(failed), "0/0/1");
    EXPECT_FALSE(fs::exists(dir_ / "state" / kCachedSettings));

    writePictures(2, 20, 20);
    const RunResult written = run({"batch", path("in"), "--out-dir", path("out"), "--seed", "5"});
    EXPECT_EQ(written.status, 1);
    EXPECT_EQ(summary(written), "2/0/1");
    EXPECT_TRUE(fs::exists(dir_ / "state" / kCachedSettings));
    // As after one apply with the same settings.
    const std::string afterBatch = readText(dir_ / "state" / kCachedSettings);
    // afterBatch has to be read before this run, because apply stores its own settings in the same
    // file.
    ASSERT_EQ(run({"apply", path("in/p00.png"), path("ref/p00.png"), "--seed", "5"}).status, 0);
    EXPECT_EQ(readText(dir_ / "state" / kCachedSettings), afterBatch);
    // The workers' scratch folders are gone.
    EXPECT_EQ(names("tmp"), std::vector<std::string>{});
}

// Starts prismatoria with args, standard output and error into files; returns its process id.
pid_t spawnPrismatoria(const std::vector<std::string>& args, const fs::path& out, const fs::path& err)
{
    // Returns as soon as the child is started, so the caller can signal it while it works. The
    // caller has to collect it with waitpid.
    const std::string program = std::string(PRISMATORIA_BINARY_DIR) + "/bin/prismatoria";
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    const pid_t pid = fork();
    if (pid == 0) {
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Descriptors 1 and 2 are replaced in the child only; they survive execv, so the program
        // writes into the two files.
        dup2(o, 1);
        dup2(e, 2);
        std::vector<char*> argv;
        // The pointers refer to the strings in all, which must stay unchanged until execv has
        // copied them. The list has to end with a null pointer.
        for (std::string& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and the buffered output
        // that the child inherited from the test process. The caller then sees a normal exit
        // instead of a signal, and its WIFSIGNALED check fails.
        _exit(127);
    }
    return pid;
}

// An uninterrupted batch fills ref first. Then, for each signal, a batch is stopped midway, what
// it left is compared with ref, and a second run with --skip-existing completes the folder.
TEST_F(Batch, AnInterruptedBatchLeavesWholeOutputsAndSkipExistingFinishesIt)
{
    // The signal has to arrive after the fourth output and before the fortieth, so the number and
    // size of the pictures must keep two jobs busy for long enough. Much less work could let the
    // batch finish first and fail the checks.
    writePictures(40, 512, 384);
    const std::vector<std::string> settings = {"--set", "glue=overlay", "--seed", "21"};
    std::vector<std::string> whole = {"batch", path("in"), "--out-dir", path("ref"), "--quiet"};
    whole.insert(whole.end(), settings.begin(), settings.end());
    const RunResult quiet = run(whole);
    ASSERT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "") << "--quiet leaves errors only";
    // The reference batch stored its settings; without this removal, the check that an interrupted
    // batch leaves none would fail.
    fs::remove(dir_ / "state" / kCachedSettings);

    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal == SIGTERM ? "TERM" : "INT");
        fs::remove_all(dir_ / "out");
        fs::create_directory(dir_ / "out");
        std::vector<std::string> args = {"batch", path("in"), "--out-dir", path("out"), "--jobs", "2"};
        args.insert(args.end(), settings.begin(), settings.end());
        const pid_t pid = spawnPrismatoria(args, dir_ / "stdout.txt", dir_ / "stderr.txt");
        ASSERT_GT(pid, 0);
        // Interrupted once a few pictures are written, with others in progress.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        const auto written = [&] {
            const std::vector<std::string> all = names("out");
            // Names with a leading dot are temporary files of outputs in progress and do not count
            // as written.
            return std::count_if(all.begin(), all.end(), [](const std::string& n) { return n[0] != '.'; });
        };
        // The deadline ends the wait if the program stops producing files. Until waitpid collects
        // the child its process id cannot be reused, so the kill below cannot hit another process
        // even if the child has already ended.
        while (written() < 4 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        kill(pid, signal);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // The program has to die from the signal itself. Cleaning up and then exiting with a code
        // such as 143 would not pass, even though a shell shows the same number.
        ASSERT_TRUE(WIFSIGNALED(status)) << readText(dir_ / "stderr.txt");
        EXPECT_EQ(WTERMSIG(status), signal);  // a shell shows it as 128 + the signal: 143, 130

        // Temporary files are listed too, so one left behind is named in the loop below.
        const std::vector<std::string> kept = names("out");
        EXPECT_GE(kept.size(), 4u);
        EXPECT_LT(kept.size(), 40u);
        for (const std::string& name : kept) {
            EXPECT_NE(name[0], '.') << "a temporary file stayed: " << name;
            // A half-written picture under its final name would differ from the reference, so this
            // shows that an output is complete once its name appears.
            expectSameFile(dir_ / "out" / name, dir_ / "ref" / name);
        }
        EXPECT_EQ(names("tmp"), std::vector<std::string>{}) << "a worker's scratch folder stayed";
        EXPECT_FALSE(fs::exists(dir_ / "state" / kCachedSettings)) << "an interrupted batch is no last run";

        args.push_back("--skip-existing");
        const RunResult rest = run(args);
        ASSERT_EQ(rest.status, 0) << rest.err;
        // If 7 pictures were kept, the summary must read "33/7/0": the kept files are skipped, not
        // rendered again.
        EXPECT_EQ(summary(rest), std::to_string(40 - kept.size()) + "/" + std::to_string(kept.size()) + "/0");
        ASSERT_EQ(names("out").size(), 40u);
        for (const std::string& name : names("out"))
            expectSameFile(dir_ / "out" / name, dir_ / "ref" / name);
        // The finished run stored its settings, which would make the absence check fail in the
        // pass for the next signal.
        fs::remove(dir_ / "state" / kCachedSettings);
    }
}

// Four processes share one folder without talking to each other; each has to pick its own pictures
// from the same sorted list.
TEST_F(Batch, ShardsThroughGnuParallelWriteEveryPictureOnce)
{
    if (std::system("command -v parallel >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "GNU parallel is not installed (scripts/install-deps installs it)";
    // 23 pictures here and one in the subfolder make 24 inputs. The hidden one must not be
    // counted, as it would also shift the positions of the others.
    writePictures(23, 30, 20);
    fs::create_directory(dir_ / "in" / "sub");
    writeRaw(path("in/sub/deep.png"), picture(20, 20, 3, OIIO::TypeDesc::UINT8, 1));
    writeRaw(path("in/.hidden.png"), picture(20, 20, 3, OIIO::TypeDesc::UINT8, 2));
    const std::string program = std::string(PRISMATORIA_BINARY_DIR) + "/bin/prismatoria";
    // The cd makes the input and output paths relative, so the printed outputs read "out/p00.png",
    // as the checks below expect. parallel puts each value after ::: in place of {} and, through
    // --tag, at the start of each line of that job.
    const std::string command = "cd " + quoted(dir_.string()) + " && parallel -j 4 --tag " + quoted(program) +
                                " batch in --recursive --out-dir out --seed-per-file --set glue=multiply --quiet "
                                "--shard {}/4 ::: 0 1 2 3 >shards.txt 2>shards-err.txt";
    ASSERT_EQ(std::system(command.c_str()), 0) << readText(dir_ / "shards-err.txt");

    // Every shard's pictures are those at its positions modulo 4 in the sorted list, and none is twice.
    std::vector<std::string> sorted;
    for (int i = 0; i < 23; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "in/p%02d.png", i);
        sorted.push_back(name);
    }
    sorted.push_back("in/sub/deep.png");
    std::sort(sorted.begin(), sorted.end());
    std::map<std::string, std::string> shardOf;
    int written = 0;
    for (std::istringstream lines(readText(dir_ / "shards.txt")); !lines.eof();) {
        std::string line;
        std::getline(lines, line);
        std::istringstream words(line);
        std::string shard, word, seed, output, count;
        // A tagged line reads like "2 seed: 512 out/p02.png", so the first word is the shard and
        // the second tells a seed line from a summary.
        words >> shard >> word;
        if (word == "seed:") {
            words >> seed >> output;
            // emplace reports false when the output is already in the map, which means that two
            // shards, or one shard twice, wrote it.
            EXPECT_TRUE(shardOf.emplace(output, shard).second) << output << " written twice";
        } else if (word == "batch:") {
            words >> count;
            // Each shard prints its own summary, so the written counts are added up over all of
            // them.
            written += std::stoi(count);
        }
    }
    EXPECT_EQ(written, 24);
    ASSERT_EQ(shardOf.size(), 24u) << readText(dir_ / "shards.txt");
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        const std::string output = "out/" + fs::path(sorted[i]).stem().string() + ".png";
        // in/p05.png is at position 5 and belongs to shard 5 % 4 = 1. in/sub/deep.png sorts last,
        // at position 23, and belongs to shard 3; its output is out/deep.png, without the
        // subfolder.
        EXPECT_EQ(shardOf[output], std::to_string(i % 4)) << output;
        EXPECT_TRUE(fs::exists(dir_ / output)) << output;
    }
    EXPECT_FALSE(fs::exists(dir_ / "out" / ".hidden.png"));
    EXPECT_FALSE(fs::exists(dir_ / "out" / "hidden.png"));
}

TEST_F(Batch, ListsAddInputsFromAFileAndStandardInput)
{
    writePictures(3, 20, 20);
    // The list has an empty line and a line ending in a carriage return. The first must not count
    // as an input, and the second must not become part of the file name, or the batch below would
    // not report 3 written and 0 failed.
    std::ofstream(path("list.txt")) << path("in/p00.png") << "\n\n" << path("in/p01.png") << "\r\n";
    const std::string program = std::string(PRISMATORIA_BINARY_DIR) + "/bin/prismatoria";
    // Run through the shell for the pipe, with "--list -" reading the third name from standard
    // input. The status of a pipeline is that of its last command, here the program itself.
    const std::string command = "echo " + quoted(path("in/p02.png")) + " | " + quoted(program) + " batch --list " +
                                quoted(path("list.txt")) + " --list - --out-dir " + quoted(path("out")) +
                                " --seed 3 --quiet >" + quoted(path("list-out.txt"));
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_NE(readText(dir_ / "list-out.txt").find("batch: 3 written, 0 skipped, 0 failed"), std::string::npos);
    EXPECT_EQ(names("out"), (std::vector<std::string>{"p00.png", "p01.png", "p02.png"}));
}

TEST_F(Batch, InputsThatWouldShareAnOutputAreRefusedBeforeAnyWork)
{
    writePictures(2, 20, 20);
    fs::create_directory(dir_ / "other");
    writeRaw(path("other/p01.png"), picture(20, 20, 3, OIIO::TypeDesc::UINT8, 5));
    // p00.tif and p00.png share an output only once --format gives both one extension. In the
    // first case they keep their own, so the clash reported there is p01.png, found in both
    // folders.
    writeRaw(path("in/p00.tif"), picture(20, 20, 3, OIIO::TypeDesc::UINT8, 6));
    struct Case {
        const char* what;
        std::vector<std::string> args;
        // The message has to name the output and then both inputs in this order, so the order in
        // which the program lists its inputs is tested as well.
        std::string fragment;
        int status;
    } cases[] = {
        {"one name in two folders",
         {path("in"), path("other"), "--out-dir", path("out")},
         path("out/p01.png") + ": both " + path("in/p01.png") + " and " + path("other/p01.png"),
         2},
        {"two extensions made one",
         {path("in"), "--out-dir", path("out"), "--format", "png"},
         path("out/p00.png") + ": both " + path("in/p00.png") + " and " + path("in/p00.tif"),
         2},
        {"an output onto its input",
         {path("in"), "--out-dir", path("in")},
         path("in/p00.png") + ": would replace its own input",
         2},
        {"a mask", {path("in"), "--out-dir", path("out"), "--mask", path("in/p00.png")}, "--mask: ", 2},
        {"--seed with --seed-per-file",
         {path("in"), "--out-dir", path("out"), "--seed", "1", "--seed-per-file"},
         "--seed-per-file: ",
         2},
        {"a shard out of range", {path("in"), "--out-dir", path("out"), "--shard", "4/4"}, "--shard: ", 2},
        {"a quality without JPEG output", {path("in"), "--out-dir", path("out"), "--quality", "80"}, "--quality: ", 2},
        {"no output folder", {path("in"), "--out-dir", path("nowhere")}, "--out-dir: there is no folder", 1},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"batch"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"--seed", "2"});
        if (std::string(c.what) == "--seed with --seed-per-file")
            args.resize(args.size() - 2);
        const RunResult r = run(args);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find("prismatoria: error: " + c.fragment), std::string::npos) << c.what << ": " << r.err;
        // The folders are not reset between cases, so a case that writes an output or stores
        // settings makes the later ones fail too; the first failure is the one to look at.
        EXPECT_EQ(names("out"), std::vector<std::string>{}) << c.what;
        EXPECT_FALSE(fs::exists(dir_ / "state" / kCachedSettings)) << c.what;
    }
}

}  // namespace
