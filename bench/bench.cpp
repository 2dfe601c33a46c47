// prismatoria-bench: throughput of the pattern pass, the composite of every glue mode, and a whole final
// render through the host library, at one thread and at all threads; prints JSON.
#include <sched.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/pixel_render.h"
#include "engine/tables.h"
#include "glue/glue_modes.h"
#include "hostkit/filter_host.h"
#include "render/render.h"
#include "render/tile_job.h"
#include "settings/settings_ops.h"

namespace {

struct Case {
    std::string name;
    int threads;
    double megapixelsPerSecond;
};

double secondsOf(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Limits this thread, and the workers it creates, to the first n processors the process may use.
class Affinity {
public:
    explicit Affinity(int n)
    {
        sched_getaffinity(0, sizeof saved_, &saved_);
        cpu_set_t limited;
        CPU_ZERO(&limited);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < n; ++cpu)
            if (CPU_ISSET(cpu, &saved_)) {
                CPU_SET(cpu, &limited);
                ++taken;
            }
        sched_setaffinity(0, sizeof limited, &limited);
    }
    ~Affinity() { sched_setaffinity(0, sizeof saved_, &saved_); }

private:
    cpu_set_t saved_;
};

Settings defaultSettings()
{
    Settings s;
    std::memset(&s, 0, sizeof s);
    resetSettingsToDefaults(s);
    return s;
}

// The pattern pass alone: a pattern job whose tiles are computed and not composited.
double patternPass(const Settings& settings, std::int32_t side, std::int32_t processors)
{
    auto state = std::make_unique<PatternState>();
    preparePattern(settings, *state);
    PatternJob job;
    job.state = state.get();
    job.composite.target = kTargetImage;
    job.composites = false;
    TileJobArguments arguments;
    arguments.pattern = &job;
    return secondsOf([&] { runTileJob(TileJobKind::Pattern, {0, 0, side, side}, arguments, processors); });
}

// The composite of one glue mode over a side x side 8-bit RGB host tile.
double composite(int mode, std::int32_t side, const std::vector<Rgba>& pattern, std::vector<unsigned char>& in,
                 std::vector<unsigned char>& out)
{
    CompositeTile tile;
    tile.target = kTargetHost;
    tile.rect = {0, 0, side, side};
    tile.depth = 8;
    tile.planes = 3;
    tile.source = HostPixels{in.data(), 3 * side};
    tile.output = out.data();
    tile.outputRowBytes = 3 * side;
    tile.filterWidth = tile.filterHeight = side;
    tile.glue = glueFunctionFor(mode);
    tile.glueTables = builtInGlueTables();
    return secondsOf([&] { compositeTile(tile, pattern.data()); });
}

struct RenderRecords {
    ParameterBlock parameters;
    PluginGlobals globals;
    PatternState state;
};
RenderRecords* activeRecords = nullptr;

extern "C" void renderEntry(int16, void* block, std::intptr_t* data, int16* result)
{
    HostCall call{static_cast<FilterRecord*>(block), &activeRecords->parameters, &activeRecords->globals, data,
                  result};
    renderToHost(call, activeRecords->state);
}

// A whole final render of a side x side 8-bit RGB image through the host library.
double hostRender(std::int32_t side, int threads)
{
    hostkit::HostImage image = hostkit::makeImage(side, side, 3, false, 8);
    for (std::size_t i = 0; i < image.samples.size(); ++i)
        image.samples[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 24);
    hostkit::FilterHost host(image);
    auto records = std::make_unique<RenderRecords>();
    std::memset(static_cast<void*>(&records->parameters), 0, sizeof records->parameters);
    std::memset(static_cast<void*>(&records->globals), 0, sizeof records->globals);
    resetSettingsToDefaults(records->parameters.settings);
    records->parameters.previewScale = 1;
    activeRecords = records.get();
    Affinity affinity(threads);
    const double seconds = secondsOf([&] { host.call(renderEntry, filterSelectorStart); });
    activeRecords = nullptr;
    return seconds;
}

double megapixels(std::int64_t pixels, double seconds) { return static_cast<double>(pixels) / 1e6 / seconds; }

}  // namespace

int main(int argc, char** argv)
{
    std::int32_t patternSide = 1024, renderSide = 4096;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--quick") == 0) {
            patternSide = 256;
            renderSide = 512;
        }
    const int cpus = availableProcessors();
    std::vector<Case> cases;
    const std::int64_t patternPixels = std::int64_t(patternSide) * patternSide;

    Settings complex = defaultSettings();
    complex.complexity = 100;
    for (int threads : {1, cpus}) {
        cases.push_back({"pattern/default", threads,
                         megapixels(patternPixels, patternPass(defaultSettings(), patternSide, threads))});
        cases.push_back(
            {"pattern/complexity-100", threads, megapixels(patternPixels, patternPass(complex, patternSide, threads))});
    }

    std::vector<Rgba> pattern(patternBufferCells({0, 0, patternSide, patternSide}));
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const auto v = static_cast<std::uint32_t>(i * 2654435761u);
        pattern[i] = Rgba{(v & 255) / 255.0f, ((v >> 8) & 255) / 255.0f, ((v >> 16) & 255) / 255.0f, 1.0f};
    }
    std::vector<unsigned char> in(static_cast<std::size_t>(patternPixels) * 3), out(in.size());
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<unsigned char>((i * 40503u) >> 7);
    for (int mode = 1; mode <= kGlueModeCount; ++mode)
        cases.push_back({"composite/" + std::string(glueModeName(mode)), 1,
                         megapixels(patternPixels, composite(mode, patternSide, pattern, in, out))});

    const std::int64_t renderPixels = std::int64_t(renderSide) * renderSide;
    for (int threads : {1, cpus})
        cases.push_back({"render-to-host/rgb8-" + std::to_string(renderSide), threads,
                         megapixels(renderPixels, hostRender(renderSide, threads))});

    std::printf("{\"cpus\": %d, \"simd\": \"scalar\", \"cases\": [", cpus);
    for (std::size_t i = 0; i < cases.size(); ++i)
        std::printf("%s\n  {\"name\": \"%s\", \"form\": \"scalar\", \"threads\": %d, \"megapixels_per_second\": %.3f}",
                    i == 0 ? "" : ",", cases[i].name.c_str(), cases[i].threads, cases[i].megapixelsPerSecond);
    std::printf("\n]}\n");
    return 0;
}
