// The batch case: 200 pictures of 512 x 384 PNG by default. The program runs as a person would run it; the
// one-thread figure does in this process what apply does for each picture (read, the module's run through
// the host, write), on one processor, so that dividing it by the processors gives what perfect use of them
// would take.
#include "batch_case.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "hostkit/errors.h"
#include "hostkit/filter_host.h"
#include "hostkit/image_file.h"
#include "hostkit/module.h"
#include "hostkit/processors.h"
#include "hostkit/run.h"
#include "hostkit/scripting.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The steady clock never steps back, so a change of the system time during a run cannot distort a
// figure.
double since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Wraps text as one shell word. Within single quotes the shell takes everything literally except
// the quote itself, so each one closes the word, adds an escaped quote and opens it again: it's
// becomes 'it'\''s'.
std::string quoted(const std::string& text)
{
    std::string q = "'";
    for (char c : text)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// A file that cannot be opened gives an empty string, so an output missing from one folder differs
// from its non-empty counterpart.
std::string fileBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A photograph-like picture, different for every index: ramps with a little grain.
hostkit::HostImage picture(int width, int height, int index)
{
    hostkit::HostImage image = hostkit::makeImage(width, height, 3, false, 8);
    // The index seeds the sequence, and the state carries on from sample to sample through the
    // whole picture, so the same index gives the same picture in every run.
    std::uint32_t hash = 1 + static_cast<std::uint32_t>(index);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int p = 0; p < 3; ++p) {
                hash = hash * 1664525u + 1013904223u;
                // The sine and cosine product stays within -1 and 1, so the ramp stays within 0.05
                // and 0.95. The frequency factor repeats every 7 pictures, but the phase moves
                // with the index itself, so pictures 0 and 7 still differ.
                const double ramp = 0.5 + 0.45 * std::sin((x * (p + 1) + 2 * y) * 0.003 * (1 + index % 7) + p + index) *
                                              std::cos(y * 0.002 * (3 - p));
                const double v = std::clamp(ramp + ((hash >> 24) % 7 - 3) / 255.0, 0.0, 1.0);
                hostkit::setSample(image, x, y, p, std::round(v * 255));
            }
    return image;
}

// Used both for the run in this process and for the command lines. The outputs can only be
// compared byte for byte while all three ways get the same settings and seed.
const char* const kSettings[] = {"glue=multiply", "stripes=40"};
constexpr const char* kSeed = "5";

}  // namespace

// Writes the inputs once, then takes them through the three ways in turn, each into its own folder
// under the same file names, and compares the results at the end. Any failure on the way gives up
// the whole case, so figures are never returned half filled.
std::optional<BatchFigures> measureBatchCase(int count, int width, int height)
{
    BatchFigures f;
    f.pictures = count;
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    const fs::path program = self.parent_path() / "prismatoria";
    if (ec || !fs::exists(program)) {
        std::fprintf(stderr, "batch: no prismatoria program beside %s\n", self.c_str());
        return std::nullopt;
    }
    // mkdtemp writes the chosen name over the X characters, so it needs a string it may change.
    std::string pattern = (fs::temp_directory_path() / "prismatoria-bench-batch-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        return std::nullopt;
    const fs::path scratch = pattern;
    // Deletes the scratch folder on every way out of the function, the early returns included.
    struct Remove {
        fs::path path;
        ~Remove() { fs::remove_all(path); }
    } remove{scratch};
    for (const char* sub : {"in", "batch", "loop", "one"})
        fs::create_directory(scratch / sub);
    for (int i = 0; i < count; ++i) {
        char name[32];
        // Zero padding keeps name order and number order the same up to 1000 pictures: p007.png
        // comes before p010.png.
        std::snprintf(name, sizeof name, "p%03d.png", i);
        hostkit::writeImageFile((scratch / "in" / name).string(), picture(width, height, i));
    }

    try {
        // Each picture as apply does it, on one processor.
        const std::unique_ptr<hostkit::FilterModule> module =
            hostkit::findFilterModule(hostkit::pluginsFolder(std::nullopt, self.string()));
        const hostkit::ModuleInfo& info = module->info();
        hostkit::Descriptor descriptor;
        for (const char* s : kSettings)
            hostkit::setItem(descriptor, hostkit::parseSetting(info, s));
        if (const PITermParameter* seed = hostkit::seedParameter(info))
            hostkit::setItem(descriptor, hostkit::makeSetting(info, *seed, kSeed));
        // Lives until the end of the try block, so it is gone before the batch and the loop start;
        // those are meant to have all processors.
        hostkit::ScopedProcessorLimit one(1);
        std::vector<fs::path> inputs;
        for (const auto& e : fs::directory_iterator(scratch / "in"))
            inputs.push_back(e.path());
        // A directory is listed in no particular order.
        std::sort(inputs.begin(), inputs.end());
        for (const fs::path& input : inputs) {
            Clock::time_point t = Clock::now();
            hostkit::ImageFile file = hostkit::readImageFile(input.string());
            f.readSeconds += since(t);
            t = Clock::now();
            hostkit::HostSetup setup;
            std::array<PIFilterCaseInfo, 7> cases{};
            std::copy(std::begin(info.properties.filterCases), std::end(info.properties.filterCases), cases.begin());
            setup.filterCases = cases;
            hostkit::RunOutcome outcome;
            {
                // The host ends with this inner block, so its teardown counts as render time and
                // is over before the image is written.
                hostkit::FilterHost host(file.image, setup);
                hostkit::RunOptions options;
                options.descriptor = descriptor;
                outcome = hostkit::runFilter(module->entry(), host, options);
            }
            (void)module->takeNotices();
            f.renderSeconds += since(t);
            if (outcome.result != noErr) {
                std::fprintf(stderr, "batch: the filter failed on %s\n", input.c_str());
                return std::nullopt;
            }
            t = Clock::now();
            hostkit::ImageWriteOptions write;
            write.threads = 1;
            hostkit::writeImageFile((scratch / "one" / input.filename()).string(), file.image, file.format, write);
            f.writeSeconds += since(t);
        }
    } catch (const hostkit::HostError& e) {
        std::fprintf(stderr, "batch: %s: %s\n", e.where().c_str(), e.message().c_str());
        return std::nullopt;
    }
    // Finding the module, parsing the settings and listing the folder lie outside the three timed
    // phases and are not in this sum.
    f.oneThreadSeconds = f.readSeconds + f.renderSeconds + f.writeSeconds;

    std::string settings;
    for (const char* s : kSettings)
        settings += std::string(" --set ") + s;
    settings += std::string(" --seed ") + kSeed + " --quiet";
    const std::string batch = quoted(program.string()) + " batch " + quoted((scratch / "in").string()) + " --out-dir " +
                              quoted((scratch / "batch").string()) + settings + " >/dev/null";
    // The median of three batches, each into an empty folder: one run is at the mercy of the machine's others.
    std::vector<double> batches;
    for (int run = 0; run < 3; ++run) {
        // Emptying the folder comes before the clock starts and is not part of the figure.
        fs::remove_all(scratch / "batch");
        fs::create_directory(scratch / "batch");
        const Clock::time_point start = Clock::now();
        if (std::system(batch.c_str()) != 0) {
            std::fprintf(stderr, "batch: the batch run failed\n");
            return std::nullopt;
        }
        batches.push_back(since(start));
        std::fprintf(stderr, "batch: run %d of 3: %.3f s\n", run + 1, batches.back());
    }
    std::sort(batches.begin(), batches.end());
    // The middle of three sorted values: 2.6, 1.9 and 2.1 s give 2.1.
    f.batchSeconds = batches[1];
    Clock::time_point t;
    // The *.png stands outside the quotes so that the shell expands it. Without the exit, the
    // loop's status would be that of its last picture alone, and an earlier failure would go
    // unnoticed.
    const std::string loop = "for f in " + quoted((scratch / "in").string()) + "/*.png; do " +
                             quoted(program.string()) + " apply \"$f\" " + quoted((scratch / "loop").string()) +
                             "/\"$(basename \"$f\")\"" + settings + " >/dev/null || exit 1; done";
    t = Clock::now();
    if (std::system(loop.c_str()) != 0) {
        std::fprintf(stderr, "batch: the loop of apply failed\n");
        return std::nullopt;
    }
    f.loopSeconds = since(t);

    // The batch folder holds the third run's files, as each run starts by emptying it. After the
    // first difference no more files are read.
    f.identical = true;
    for (const auto& e : fs::directory_iterator(scratch / "loop"))
        f.identical = f.identical && fileBytes(e.path()) == fileBytes(scratch / "batch" / e.path().filename()) &&
                      fileBytes(e.path()) == fileBytes(scratch / "one" / e.path().filename());
    cpu_set_t set;
    CPU_ZERO(&set);
    // Counts the processors this process may run on, not those of the machine. At least 1 even
    // when the call fails, since the caller divides by it.
    f.processors = sched_getaffinity(0, sizeof set, &set) == 0 ? std::max(CPU_COUNT(&set), 1) : 1;
    return f;
}
