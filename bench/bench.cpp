// prismatoria-bench: throughput of the pattern pass, the composite of every glue mode, a whole final
// render and the first preview through the host library, and the pyramid build, each at one thread and at
// all threads and in the scalar and the fast form, as medians of repeated runs; prints JSON and the ratios.
#include <OpenImageIO/imageio.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "batch_case.h"
#include "dialog/dialog_controller.h"
#include "engine/pattern_simd.h"
#include "engine/pixel_render.h"
#include "engine/tables.h"
#include "files/gallery_export.h"
#include "resources/glue_modes.h"
#include "plugin/dialog_session.h"
#include "plugin/host_render.h"
#include "plugin/host_services.h"
#include "hostkit/filter_host.h"
#include "hostkit/processors.h"
#include "hostkit/image_file.h"
#include "hostkit/memory.h"
#include "image/pyramid.h"
#include "image/tiled_image.h"
#include "render/tile_job.h"
#include "settings/settings_ops.h"

namespace {

struct Options {
    std::int32_t patternSide = 1024;
    std::int32_t renderSide = 4096;
    std::int32_t previewWidth = 4096, previewHeight = 3072;
    std::int32_t dialogWidth = 6000, dialogHeight = 4000;
    std::int32_t psdSide = 8000;
    int runs = 5;
    bool scalar = true, fast = true;
    bool json = false;
    std::string only;  // measure just this case
    int batchPictures = 200;
    bool coldHost = false;  // every host call finds the host's tile memory fresh, as a process's first does
};

struct Result {
    std::string name;
    const char* form;
    int threads;
    double megapixelsPerSecond;
    double milliseconds;  // the median run
    bool showMilliseconds;
    double hostMilliseconds;  // median time inside the host's advanceState, -1 for cases without a host
    double stealPercent;  // of the machine's busy processor time during the case, what the hypervisor took; -1 unknown
};

// The machine's processor time so far from /proc/stat: busy (user, nice, system, irq, softirq, steal) and
// steal, in clock ticks. A virtual machine whose processors are shared loses the steal part, which makes
// figures on all threads lower than the code allows.
struct ProcessorTime {
    unsigned long long busy = 0;
    unsigned long long steal = 0;
    bool known = false;
};

// Reads the first line of /proc/stat, the sum over all processors. known becomes true only if all
// eight fields were read, so on a system without that file or without the steal field the caller
// reports -1 instead of a made-up share.
ProcessorTime processorTime()
{
    ProcessorTime t;
    if (std::FILE* stat = std::fopen("/proc/stat", "r")) {
        // idle and iowait are read only to reach the fields behind them; they stay out of busy.
        unsigned long long user, nice, system, idle, iowait, irq, softirq, steal;
        if (std::fscanf(stat, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &user, &nice, &system, &idle, &iowait,
                        &irq, &softirq, &steal) == 8) {
            // Steal is part of busy, so the steal share computed from two readings is a share of a
            // total that contains it.
            t.busy = user + nice + system + irq + softirq + steal;
            t.steal = steal;
            t.known = true;
        }
        std::fclose(stat);
    }
    return t;
}

// Time the main thread spends inside the host's advanceState during one timed call; -1 outside one.
double hostSeconds = -1;
// The host's own advanceState, saved by timedHostCall before it puts timedAdvance in its place;
// timedAdvance calls on through it.
AdvanceStateProc hostAdvance = nullptr;

// Stands in for the host's advanceState during a timed call. It adds to hostSeconds, so many calls
// in one render sum up, and hands the host's error code back unchanged so that the render behaves
// as it would without the timing.
OSErr timedAdvance()
{
    const auto start = std::chrono::steady_clock::now();
    const OSErr err = hostAdvance();
    hostSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return err;
}

// Uses the steady clock, so a change of the system time during a run cannot distort the figure.
// Setup that should not count has to happen before the call, outside work.
double secondsOf(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The block is zeroed first so that whatever resetSettingsToDefaults does not write has a fixed
// value and every run starts from the same settings.
Settings defaultSettings()
{
    Settings s;
    std::memset(&s, 0, sizeof s);
    resetSettingsToDefaults(s);
    return s;
}

// The pattern pass alone: a pattern job whose tiles are computed and not composited.
std::function<void()> patternPass(const Settings& settings, PixelRect area, std::int32_t previewScale)
{
    // The state is prepared once, outside the returned function, so its cost is not timed. Shared
    // ownership keeps it alive for as long as any copy of the returned std::function exists.
    auto state = std::make_shared<PatternState>();
    preparePattern(settings, *state);
    return [state, area, previewScale] {
        PatternJob job;
        job.state = state.get();
        // choosePatternRow is called anew in each run, not once at set-up, because measure
        // switches between the scalar and the fast form just before it calls the run.
        job.view = PatternView{previewScale, 0, 0, choosePatternRow()};
        job.composite.target = kTargetImage;
        job.composites = false;
        TileJobArguments arguments;
        arguments.pattern = &job;
        runTileJob(TileJobKind::Pattern, area, arguments);
    };
}

// Every glue mode in turn over a side x side 8-bit RGB host tile; each thread has its own buffers.
std::function<void()> compositeAllModes(std::int32_t side)
{
    // The widening comes before the multiplication, so the product is formed in size_t and not in
    // 32 bits.
    const std::size_t pixels = static_cast<std::size_t>(side) * side;
    auto pattern = std::make_shared<std::vector<Rgba>>(patternBufferCells({0, 0, side, side}));
    for (std::size_t i = 0; i < pattern->size(); ++i) {
        // A multiplicative hash cut to 32 bits, whose three low bytes become the colour. For i = 1
        // it is 0x9E3779B1, so the bytes 177, 121 and 55 give about 0.69, 0.47 and 0.22. The input
        // is the same on every run, which keeps runs comparable.
        const auto v = static_cast<std::uint32_t>(i * 2654435761u);
        (*pattern)[i] = Rgba{(v & 255) / 255.0f, ((v >> 8) & 255) / 255.0f, ((v >> 16) & 255) / 255.0f, 1.0f};
    }
    // Three bytes a pixel with no padding, which is why the row length below is 3 * side. Sample 1
    // is 40503 >> 7 = 316, cut to a byte: 60.
    auto in = std::make_shared<std::vector<unsigned char>>(pixels * 3);
    for (std::size_t i = 0; i < in->size(); ++i)
        (*in)[i] = static_cast<unsigned char>((i * 40503u) >> 7);
    // The capture copies the shared pointers, so all threads read the same two input buffers. Only
    // the output is made inside the call; moving it out would let the threads of onEveryThread
    // write over one another. Its allocation is therefore part of the timed work.
    return [=] {
        std::vector<unsigned char> out(in->size());
        CompositeTile tile;
        tile.target = kTargetHost;
        tile.rect = {0, 0, side, side};
        tile.depth = 8;
        tile.planes = 3;
        tile.source = HostPixels{in->data(), 3 * side};
        tile.output = out.data();
        tile.outputRowBytes = 3 * side;
        tile.filterWidth = tile.filterHeight = side;
        tile.glueTables = builtInGlueTables();
        // Modes are numbered from 1, and the last one is kGlueModeCount itself. One call thus
        // composites side x side pixels kGlueModeCount times, a factor that main puts into the
        // pixel count of this case.
        for (int mode = 1; mode <= kGlueModeCount; ++mode) {
            tile.glue = glueFunctionFor(mode);
            tile.glueMode = mode;
            compositeTile(tile, pattern->data());
        }
    };
}

// The composite has no workers of its own; at all threads every processor runs the same work at once.
std::function<void()> onEveryThread(int threads, std::function<void()> work)
{
    // Starts threads - 1 workers and does the last share on the calling thread, so one thread
    // means no worker at all. Each thread does the full work rather than a part of it, so the
    // pixel count given to measure has to be multiplied by threads. Starting and joining the
    // workers falls inside the timing.
    return [threads, work] {
        std::vector<std::thread> pool;
        for (int i = 1; i < threads; ++i)
            pool.emplace_back(work);
        work();
        for (std::thread& t : pool)
            t.join();
    };
}

// What one filter call works on besides the host's own record. It is made afresh for each call, so
// no settings, pattern state or preview buffer carry over from one run to the next.
struct Records {
    ParameterBlock parameters;
    PluginGlobals globals;
    PatternState state;
    std::vector<std::uint8_t> previewBuffer;
};
// The entry functions have a fixed signature with no room for a context pointer, so their records
// reach them through this global. It must be set before host.call, since the entries use it
// without a check, and it is cleared after the call because the records die with the caller.
Records* activeRecords = nullptr;

extern "C" void renderEntry(int16, void* block, std::intptr_t* data, int16* result)
{
    HostCall call{static_cast<FilterRecord*>(block), &activeRecords->parameters, &activeRecords->globals, data, result};
    renderToHost(call, activeRecords->state);
}

// The dialog's first preview: the fit scale of the filter rectangle in the 546 x 447 area, the preview
// rectangle and buffer for it, and the filtered render.
extern "C" void previewEntry(int16, void* block, std::intptr_t* data, int16* result)
{
    Records& r = *activeRecords;
    HostCall call{static_cast<FilterRecord*>(block), &r.parameters, &r.globals, data, result};
    const PixelRect filter = getFilterRect(*call.record);
    const std::int32_t fw = filter.width(), fh = filter.height();
    const std::int32_t cw = std::min(fw, 546), ch = std::min(fh, 447);
    // Division rounded up, taking the larger of the two directions so that both fit. For 4096 x
    // 3072 the width gives 4641 / 546 = 8 and the height 3518 / 447 = 7, so the scale is 8. An
    // image within the area gets 1.
    const std::int32_t fit = std::max((fw + cw - 1) / cw, (fh + ch - 1) / ch);
    // The area is four pixels smaller each way than the one the scale is computed for, 542 x 443
    // against 546 x 447, and never larger than the filter rectangle. The height bound is given
    // before the width bound.
    r.globals.previewArea = {0, 0, std::min(fh, 443), std::min(fw, 542)};
    r.parameters.previewScale = fit;
    r.parameters.viewOriginX = r.parameters.viewOriginY = 0;
    r.parameters.renderTarget = kTargetPreview;
    // Has to follow the assignments of area, scale and origin and to come before the sizes below,
    // which are read from the rectangle it sets.
    setPreviewRect(call, fit);
    PluginGlobals& g = r.globals;
    g.previewWidth = g.previewRect.width();
    g.previewHeight = g.previewRect.height();
    g.previewPlanes = 3;
    // The size of one plane; the buffer holds three of them, hence the factor 3 in the assign
    // below.
    g.previewPlaneSize = g.previewWidth * g.previewHeight;
    r.previewBuffer.assign(3 * static_cast<std::size_t>(g.previewPlaneSize), 0);
    // A plain pointer into the vector owned by the records. It is taken after assign, because
    // assign may move the storage, and it stays good only until the vector is resized again.
    g.previewBuffer = r.previewBuffer.data();
    renderToPreviewBuffer(call, r.state);
}

// The PSD export of the whole filter rectangle at its own size, as the psd command writes it, to psdPath.
std::string psdPath;

extern "C" void psdEntry(int16, void* block, std::intptr_t* data, int16* result)
{
    Records& r = *activeRecords;
    HostCall call{static_cast<FilterRecord*>(block), &r.parameters, &r.globals, data, result};
    auto engine = std::make_unique<EngineBlock>();
    r.globals.engineMemory = engine.get();
    const PixelRect filter = getFilterRect(*call.record);
    r.parameters.psdSizeMode = 1;
    r.parameters.psdWidth = filter.width();
    r.parameters.psdHeight = filter.height();
    PsdDocumentSources sources;
    sources.render = imageRenderStep(call);
    sources.runBands = workerBandRunner();
    if (exportPsd(r.parameters, exportDepth(*call.record), psdPath.c_str(), sources) != kFileOk)
        std::fprintf(stderr, "prismatoria-bench: error: psd_8000: the document could not be written\n");
    r.globals.engineMemory = nullptr;
}

// A field of /proc/self/status in bytes (VmRSS, VmHWM); -1 when the kernel does not give it.
double statusBytes(const char* field)
{
    double bytes = -1;
    if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        const std::size_t length = std::strlen(field);
        while (std::fgets(line, sizeof line, status) != nullptr)
            if (std::strncmp(line, field, length) == 0 && line[length] == ':')
                bytes = std::atof(line + length + 1) * 1024.0;
        std::fclose(status);
    }
    return bytes;
}

// The most memory the process held during work above what it held before it, from the kernel's high-water
// mark reset just before; -1 when the kernel cannot reset it.
double peakBytesOf(const std::function<void()>& work)
{
    bool reset = false;
    if (std::FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {
        reset = std::fputs("5", refs) >= 0;
        reset = std::fclose(refs) == 0 && reset;
    }
    const double before = statusBytes("VmRSS");
    work();
    const double peak = statusBytes("VmHWM");
    return reset && before >= 0 && peak >= 0 ? peak - before : -1;
}

// A view that shows nothing, so that the dialog case times the controller, the render and the host's display
// call into the drawing surface; the toolkit's own painting of that surface is one image copy on top.
class SilentView final : public DialogView {
public:
    void layOutWindow() override {}
    void centreWindow() override {}
    void repaintControl(int) override {}
    void repaintAll() override {}
    void setFieldText(int, std::string_view) override {}
    std::string fieldText(int) const override { return {}; }
    void fillList(int, std::span<const std::string_view>) override {}
    void selectListItem(int, int) override {}
    void setControlEnabled(int, bool) override {}
    void setButtonText(int, std::string_view) override {}
    void setButtonIcon(int, IconId) override {}
    void startTimer(int) override {}
    void stopTimer() override {}
    void captureMouse() override {}
    void releaseMouse() override {}
    void setCursor(CursorKind) override {}
    void previewUpdated() override {}
    std::string runFileDialog(const FileDialogRequest&) override { return {}; }
    void showAboutBox() override {}
    void showInfoBox() override {}
    void showPsdSizeDialog(const PsdSizeForm&) override {}
    void raiseCompanionWindow(CompanionWindow) override {}
    void closeCompanionWindow(CompanionWindow) override {}
    bool runProgressWindow(const ProgressJob&) override { return false; }
    void createTooltips() override {}
    void closeDialog(DialogResult) override {}
};

// The dialog opened over the host's image at its fit scale (not timed), then either a press and release on
// the Overlap bar, which re-renders and displays the preview (dialogRelease), or renderToPreviewBuffer
// alone for the same preview rectangle (dialogPreviewRender). Each timed step alternates two bar positions so
// that every release changes the settings.
bool dialogRelease = true;
// The number of timed steps in one opening, and also the divisor in timedDialogSteps, so the two
// stay in agreement when it changes.
int dialogSteps = 3;
// Carries the summed step time out of dialogEntry, whose signature returns nothing to the caller.
double dialogStepSeconds = 0;

extern "C" void dialogEntry(int16, void* block, std::intptr_t* data, int16* result)
{
    Records& r = *activeRecords;
    HostCall call{static_cast<FilterRecord*>(block), &r.parameters, &r.globals, data, result};
    r.parameters.hostCanPreview = true;
    auto engine = std::make_unique<EngineBlock>();
    r.globals.engineMemory = engine.get();
    ModuleDialogHost host(call);
    SilentView view;
    {
        DialogRecords records{
            r.parameters,
            PreviewRecords{r.globals.previewRect, r.globals.previewBuffer, r.globals.previewWidth,
                           r.globals.previewHeight, r.globals.previewPlaneSize, r.globals.previewPlanes,
                           r.globals.previewArea, r.globals.fitScale, r.globals.effectiveFitScale},
            r.globals.undoSlots, engine->undoSnapshots};
        DialogController controller(records, host);
        controller.attachView(&view);
        controller.open();
        const PixelRect bar = controlRect(kIdOverlapBar);
        const int y = (bar.top + bar.bottom) / 2;
        dialogStepSeconds = 0;
        for (int i = 0; i < dialogSteps; ++i) {
            const int x = bar.left + (i % 2 == 0 ? 40 : 90);
            dialogStepSeconds += secondsOf([&] {
                if (dialogRelease) {
                    controller.mousePress(x, y, MouseButton::Left, false);
                    controller.mouseRelease(x, y, MouseButton::Left);
                } else {
                    r.parameters.settings.overlap = i % 2 == 0 ? 20 : 60;
                    renderToPreviewBuffer(call, engine->pattern);
                }
            });
        }
        controller.attachView(nullptr);
    }
    r.globals.engineMemory = nullptr;
}

// The median-friendly time of one dialog step: the mean over the steps of one opening.
double timedDialogSteps(const hostkit::HostImage& source, bool release)
{
    // Tells dialogEntry which of its two steps to time; it has to be set before host.call.
    dialogRelease = release;
    hostkit::HostImage image = source;
    hostkit::FilterHost host(image);
    auto records = std::make_unique<Records>();
    std::memset(static_cast<void*>(&records->parameters), 0, sizeof records->parameters);
    std::memset(static_cast<void*>(&records->globals), 0, sizeof records->globals);
    resetSettingsToDefaults(records->parameters.settings);
    records->parameters.previewScale = 1;
    activeRecords = records.get();
    host.call(dialogEntry, filterSelectorStart);
    activeRecords = nullptr;
    return dialogStepSeconds / dialogSteps;
}

// An RGB image of hashed samples: bytes, 16-bit samples on the host's 0..32768 scale, or floats in 0..1.
hostkit::HostImage noiseImage(std::int32_t width, std::int32_t height, int depth = 8)
{
    hostkit::HostImage image = hostkit::makeImage(width, height, 3, false, depth);
    // Counts samples, not bytes, because samples is a byte array at every depth. The loop below
    // scales its index by 2 or 4 for the deeper formats.
    const std::size_t count = image.samples.size() / image.bytesPerSample();
    for (std::size_t i = 0; i < count; ++i) {
        // Depends only on the index, so two images of the same size and depth are identical.
        // Sample 1 hashes to 2654435761, which gives 158 at 8 bits, 15685 at 16 bits and about
        // 0.618 as a float.
        const std::uint32_t hash = static_cast<std::uint32_t>(i * 2654435761u);
        if (depth == 16) {
            // The modulus is 32769 and not 32768, because the top value 32768 belongs to the
            // scale.
            const auto v = static_cast<std::uint16_t>(hash % 32769u);
            std::memcpy(&image.samples[2 * i], &v, sizeof v);
        } else if (depth == 32) {
            // Keeps 24 bits, which a float holds exactly, and divides by 2 to the 24th, so the
            // result stays below 1.
            const float v = static_cast<float>(hash >> 8) / 16777216.0f;
            std::memcpy(&image.samples[4 * i], &v, sizeof v);
        } else {
            image.samples[i] = static_cast<std::uint8_t>(hash >> 24);
        }
    }
    return image;
}

// One filter call through the host library over a fresh copy of source; only the call is timed.
bool coldHostCalls = false;

double timedHostCall(const hostkit::HostImage& source, void (*entry)(int16, void*, std::intptr_t*, int16*),
                     PixelRect* previewRect = nullptr, hostkit::HostImage* rendered = nullptr)
{
    if (coldHostCalls)
        hostkit::releaseCachedBuffers();
    hostkit::HostImage image = source;
    hostkit::FilterHost host(image);
    auto records = std::make_unique<Records>();
    std::memset(static_cast<void*>(&records->parameters), 0, sizeof records->parameters);
    std::memset(static_cast<void*>(&records->globals), 0, sizeof records->globals);
    resetSettingsToDefaults(records->parameters.settings);
    records->parameters.previewScale = 1;
    activeRecords = records.get();
    hostAdvance = host.record.advanceState;
    host.record.advanceState = timedAdvance;
    hostSeconds = 0;
    const double seconds = secondsOf([&] { host.call(entry, filterSelectorStart); });
    if (previewRect != nullptr)
        *previewRect = records->globals.previewRect;
    activeRecords = nullptr;
    if (rendered != nullptr)
        *rendered = std::move(image);
    return seconds;
}

// A photograph-like RGB picture: smooth ramps with a little grain, so that its files compress as real ones
// do (hashed noise would not); bytes, 16-bit samples on the 0..32768 scale, or floats in 0..1.
hostkit::HostImage photoImage(std::int32_t side, int depth)
{
    hostkit::HostImage image = hostkit::makeImage(side, side, 3, false, depth);
    std::uint32_t hash = 1;
    for (std::int32_t y = 0; y < side; ++y)
        for (std::int32_t x = 0; x < side; ++x)
            for (int p = 0; p < 3; ++p) {
                hash = hash * 1664525u + 1013904223u;
                const double ramp =
                    0.5 + 0.45 * std::sin((x * (p + 1) + 2 * y) * 0.0021 + p) * std::cos(y * 0.0013 * (3 - p));
                const double v = std::clamp(ramp + ((hash >> 24) % 7 - 3) / 255.0, 0.0, 1.0);
                hostkit::setSample(image, x, y, p,
                                   depth == 8    ? std::round(v * 255)
                                   : depth == 16 ? std::round(v * 32768)
                                                 : v);
            }
    return image;
}

// The phases of apply_FORMAT runs: reading the file, the render through the host, writing the result.
struct ApplyTimes {
    // One entry per run in each, pushed together by applyOnce, so the same index means the same
    // run.
    std::vector<double> read, render, write;
};

// One run of what `prismatoria apply` does: read input, render it through the host, write output.
double applyOnce(const std::string& input, const std::string& output, ApplyTimes& times)
{
    // Declared outside the timed lambda because its format is needed again for writing, after its
    // pixels are gone.
    hostkit::ImageFile file;
    const double read = secondsOf([&] { file = hostkit::readImageFile(input); });
    hostkit::HostImage rendered;
    const double render = timedHostCall(file.image, renderEntry, nullptr, &rendered);
    // Releases the input pixels before the write, so that the input and the result are not both
    // held in memory. The file's format is left alone.
    file.image = hostkit::HostImage{};
    const double write = secondsOf([&] { hostkit::writeImageFile(output, rendered, file.format); });
    times.read.push_back(read);
    times.render.push_back(render);
    times.write.push_back(write);
    // Only the three timed phases are added up; the image copy inside timedHostCall and the
    // release above do not count.
    return read + render + write;
}

// The forms a case is timed in: both, or only one (a case with no fast form; a case too slow in scalar form).
enum class Forms {
    Both,
    Scalar,
    Fast
};

// Takes its own copy, since sorting would reorder the caller's list. The list must not be empty;
// --runs is held to at least 1 for that reason. {3, 1, 2} gives 2, and {4, 1, 2, 3} gives the mean
// of the middle two, 2.5.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

class Bench {
public:
    explicit Bench(const Options& options) : options_(options) {}

    // Runs work `runs` times for each form, the forms taking turns, under the thread limit.
    // A case measured beside another (its ratio's other half) also runs when --only names that one.
    void measure(const std::string& name, int threads, std::int64_t pixels, Forms which,
                 const std::function<double()>& run, bool showMilliseconds = false, const char* beside = nullptr)
    {
        if (!options_.only.empty() && options_.only != name && (beside == nullptr || options_.only != beside))
            return;
        std::vector<const char*> forms;
        if ((options_.scalar && which != Forms::Fast) || which == Forms::Scalar)
            forms.push_back("scalar");
        if (options_.fast && which != Forms::Scalar)
            forms.push_back("fast");
        std::vector<std::vector<double>> seconds(forms.size()), host(forms.size());
        hostkit::ScopedProcessorLimit affinity(threads);
        const ProcessorTime before = processorTime();
        for (int i = 0; i < options_.runs; ++i)
            for (std::size_t f = 0; f < forms.size(); ++f) {
                setPatternSimdEnabled(std::strcmp(forms[f], "fast") == 0);
                hostSeconds = -1;
                seconds[f].push_back(run());
                host[f].push_back(hostSeconds);
            }
        setPatternSimdEnabled(true);
        const ProcessorTime after = processorTime();
        const double steal = before.known && after.known && after.busy > before.busy
                                 ? 100.0 * static_cast<double>(after.steal - before.steal) /
                                       static_cast<double>(after.busy - before.busy)
                                 : -1.0;
        for (std::size_t f = 0; f < forms.size(); ++f) {
            const double s = median(seconds[f]);
            const double h = median(host[f]);
            results_.push_back({name, forms[f], threads, static_cast<double>(pixels) / 1e6 / s, s * 1e3,
                                showMilliseconds, h >= 0 ? h * 1e3 : -1, steal});
            std::fprintf(stderr, "%-26s %-6s %3d threads %10.2f Mpx/s %10.2f ms", name.c_str(), forms[f], threads,
                         results_.back().megapixelsPerSecond, results_.back().milliseconds);
            if (h >= 0)
                std::fprintf(stderr, " (host %.2f ms)", h * 1e3);
            if (steal >= 0)
                std::fprintf(stderr, " (steal %.0f %%)", steal);
            std::fprintf(stderr, "\n");
        }
    }

    // Returns null for a case that was filtered out or not run in this form, so callers must
    // check. The form is compared by its text, not by its pointer.
    const Result* find(const std::string& name, const char* form, int threads) const
    {
        for (const Result& r : results_)
            if (r.name == name && std::strcmp(r.form, form) == 0 && r.threads == threads)
                return &r;
        return nullptr;
    }

    const std::vector<Result>& results() const { return results_; }

private:
    const Options& options_;
    std::vector<Result> results_;
};

// What the machine itself allows: a plain integer loop with no memory traffic and no hand-over, run on one
// thread and then on n threads at once (each with the same work), started together as a job's workers are.
// Its n-thread rate over n times its one-thread rate is the most any job of that length can reach here;
// on a virtual machine whose processors are shared it stays well below 1.
std::uint64_t arithmeticLoop(std::uint64_t rounds)
{
    // Four chains that do not depend on each other, so the processor can work on them side by
    // side. Unsigned overflow wraps, so the length of the loop has no limit from the values.
    std::uint64_t a = 1, b = 2, c = 3, d = 4;
    for (std::uint64_t i = 0; i < rounds; ++i) {
        a = a * 6364136223846793005ull + 1442695040888963407ull;
        b = b * 6364136223846793005ull + 1442695040888963407ull;
        c = c * 6364136223846793005ull + 1442695040888963407ull;
        d = d * 6364136223846793005ull + 1442695040888963407ull;
    }
    // Every chain enters the result, which gives the compiler no reason to drop one of them.
    return a ^ b ^ c ^ d;
}

// Runs the same number of rounds on each of the threads and returns the time until the last one
// ends. The calling thread does no rounds itself, and creating the threads lies before the clock.
double arithmeticSeconds(int threads, std::uint64_t rounds)
{
    std::atomic<bool> go{false};
    std::atomic<std::uint64_t> sink{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            // Blocks while go is still false and returns at once if it is already true, so a
            // thread that gets here late does not hang.
            go.wait(false);
            // Collects the results so that the loops have a visible effect; the value itself is
            // not used.
            sink.fetch_xor(arithmeticLoop(rounds));
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // let every thread reach its wait
    const auto start = std::chrono::steady_clock::now();
    // The value must change before the notification: a thread woken while go is still false would
    // go back to waiting.
    go.store(true);
    go.notify_all();
    for (std::thread& thread : pool)
        thread.join();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct MachineScaling {
    double milliseconds;  // one thread's work
    double perProcessor;  // n-thread rate / (n x one-thread rate), median of the runs
};

// Finds how many rounds take targetSeconds on one thread, then compares one thread with cpus
// threads at that length. The length matters because starting and ending the threads weighs more
// in a short job.
MachineScaling machineScaling(int cpus, double targetSeconds, int runs)
{
    const std::uint64_t probe = 1u << 20;
    // The floor of a microsecond keeps the division on the next line from a zero or tiny time. A
    // probe of 1 ms and a target of 50 ms give 50 times the probe, 52428800 rounds.
    const double probeSeconds = std::max(arithmeticSeconds(1, probe), 1e-6);
    const auto rounds = static_cast<std::uint64_t>(static_cast<double>(probe) * targetSeconds / probeSeconds);
    std::vector<double> one, all, ratio;
    for (int i = 0; i < runs; ++i) {
        one.push_back(arithmeticSeconds(1, rounds));
        all.push_back(arithmeticSeconds(cpus, rounds));
        // Each thread does the same work, so n threads do n times as much, and n cancels out: the
        // time alone over the time together is the rate per processor. 50 ms alone and 62.5 ms
        // together give 0.8. The pair is measured back to back, so both see a similar load.
        ratio.push_back(one.back() / all.back());
    }
    return {median(one) * 1e3, median(ratio)};
}

struct Ratio {
    std::string name;
    double value;
    double goal;
    bool atMost;  // the goal is an upper limit
};

}  // namespace

constexpr const char* kUsage =
    "usage: prismatoria-bench [--json] [--quick] [--cold-host] [--form scalar|fast|both] [--runs N] [--only CASE]\n";
constexpr const char* kHelp =
    "usage: prismatoria-bench [--json] [--quick] [--cold-host] [--form scalar|fast|both] [--runs N] [--only CASE]\n"
    "\n"
    "Times each case on one thread and on every processor the process may use, as the median of N runs\n"
    "(default 5), in the scalar and the fast form. The table and the ratios go to standard error, JSON to\n"
    "standard output.\n"
    "\n"
    "Cases: pattern (1024 x 1024 at the default settings), pattern_complexity100, render (a whole final\n"
    "render of a 4096 x 4096 8-bit RGB image through the host), render_16bit and render_float (the same\n"
    "render of 16-bit and of 32-bit float samples, fast form only), render_pattern (the pattern pass alone\n"
    "of the render's image, beside it), preview (the first preview of a\n"
    "4096 x 3072 image through a new host, which reuses the tile memory earlier hosts freed unless\n"
    "--cold-host), pattern_preview (the pattern pass of that preview alone, after the same untimed\n"
    "copies of the source as each preview run; pattern_preview_back_to_back without them), composite (every glue\n"
    "mode over a 1024 x 1024 tile), pyramid, dialog_release (the dialog's re-render after a bar release on a\n"
    "6000 x 4000 RGB image at its fit scale: controls read, preview rendered and drawn into the dialog's\n"
    "surface by the host's displayPixels), dialog_preview_render (renderToPreviewBuffer alone for the same\n"
    "rectangle), machine (a plain loop on one and on all threads, which shows how far the machine itself\n"
    "lets a job scale), and apply_png, apply_tiff and apply_exr (a 4096 x 4096 RGB picture, 8-bit for PNG\n"
    "and TIFF, half float for OpenEXR, read from a scratch folder, rendered on every processor and written\n"
    "back, with the ratios of writing and of the whole to the render, and the PNG's size against the\n"
    "library's own writer at its default level), psd_8000 (the PSD export of an 8000 x 8000 8-bit RGB\n"
    "picture at the default settings to a scratch folder, beside render_8000, the final render of the same\n"
    "picture, with the most memory the export took), and batch (200 pictures of 512 x 384 PNG to PNG\n"
    "through prismatoria batch (the median of three runs), through a shell loop of prismatoria apply over\n"
    "the same files, and picture by picture on one thread in this process, whose sum over the processors\n"
    "is what perfect use of them would take; 40 pictures with --quick).\n"
    "\n"
    "  --quick   smaller images and 3 runs\n"
    "  --cold-host  each call through the host finds none of the tile memory that the process's earlier\n"
    "            hosts freed (the first render or preview of a process); by default it is reused, as by\n"
    "            the dialog's later previews and batch's later pictures\n"
    "  --form    only the scalar or only the fast form\n"
    "  --runs N  runs per case\n"
    "  --only    just one case\n"
    "  --json    (accepted; the JSON is always printed)\n";

int main(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--json") {
            options.json = true;
        } else if (arg == "--quick") {
            options.patternSide = 256;
            options.renderSide = 512;
            options.previewWidth = 1024;
            options.previewHeight = 768;
            options.dialogWidth = 1500;
            options.psdSide = 1000;
            options.dialogHeight = 1000;
            options.runs = 3;
            options.batchPictures = 40;
        } else if (arg == "--form" && i + 1 < argc) {
            const std::string form = argv[++i];
            options.scalar = form != "fast";
            options.fast = form != "scalar";
        } else if (arg == "--cold-host") {
            options.coldHost = true;
        } else if (arg == "--only" && i + 1 < argc) {
            options.only = argv[++i];
        } else if (arg == "--runs" && i + 1 < argc) {
            options.runs = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--help" || arg == "-h") {
            std::printf("%s", kHelp);
            return 0;
        } else {
            std::fprintf(stderr, "%s", kUsage);
            return 2;
        }
    }
    // The dialog's openings write memory-dot and undo files: they go to a private working folder, never the
    // user's own.
    struct StateFolder {
        std::string path = (std::filesystem::temp_directory_path() / "prismatoria-bench-state-XXXXXX").string();
        StateFolder()
        {
            if (mkdtemp(path.data()) != nullptr)
                setenv("PRISMATORIA_STATE_DIR", path.c_str(), 1);
            else
                path.clear();
        }
        ~StateFolder()
        {
            if (!path.empty())
                std::filesystem::remove_all(path);
        }
    } stateFolder;
    const int cpus = availableProcessors();
    const std::vector<int> threadCounts = cpus > 1 ? std::vector<int>{1, cpus} : std::vector<int>{1};
    coldHostCalls = options.coldHost;
    Bench bench(options);
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);

    const std::int32_t ps = options.patternSide;
    const std::int64_t patternPixels = std::int64_t(ps) * ps;
    Settings complex = defaultSettings();
    complex.complexity = 100;
    const auto pattern = patternPass(defaultSettings(), {0, 0, ps, ps}, 1);
    const auto patternComplex = patternPass(complex, {0, 0, ps, ps}, 1);
    const auto composite = compositeAllModes(ps);

    // The first preview's rectangle, so that the pattern pass over the same pixels can be timed too.
    const hostkit::HostImage previewSource = noiseImage(options.previewWidth, options.previewHeight);
    PixelRect previewRect;
    timedHostCall(previewSource, previewEntry, &previewRect);
    const std::int32_t fitScale = std::max(
        (options.previewWidth + std::min(options.previewWidth, 546) - 1) / std::min(options.previewWidth, 546),
        (options.previewHeight + std::min(options.previewHeight, 447) - 1) / std::min(options.previewHeight, 447));
    const auto patternPreview = patternPass(defaultSettings(), previewRect, fitScale);
    const std::int64_t previewPixels = std::int64_t(previewRect.width()) * previewRect.height();

    // The dialog's re-render after a bar release, on a 6000 x 4000 image at its fit scale (11: 545 x 363).
    const bool dialogCases = options.only.empty() || options.only.rfind("dialog_", 0) == 0;
    const hostkit::HostImage dialogSource =
        dialogCases ? noiseImage(options.dialogWidth, options.dialogHeight) : hostkit::HostImage{};
    const std::int32_t dialogFit = std::max((options.dialogWidth + 545) / 546, (options.dialogHeight + 446) / 447);
    const std::int64_t dialogPreviewPixels =
        std::int64_t(std::min(options.dialogWidth / dialogFit, 542)) * std::min(options.dialogHeight / dialogFit, 443);

    const hostkit::HostImage renderSource = noiseImage(options.renderSide, options.renderSide);
    const bool deepRenders = options.only.empty() || options.only.rfind("render_", 0) == 0;
    const hostkit::HostImage render16Source =
        deepRenders ? noiseImage(options.renderSide, options.renderSide, 16) : hostkit::HostImage{};
    const hostkit::HostImage renderFloatSource =
        deepRenders ? noiseImage(options.renderSide, options.renderSide, 32) : hostkit::HostImage{};
    const std::int64_t renderPixels = std::int64_t(options.renderSide) * options.renderSide;
    const auto renderPattern = patternPass(defaultSettings(), {0, 0, options.renderSide, options.renderSide}, 1);

    // The PSD export of an 8000 x 8000 8-bit RGB picture, beside a final render of the same picture.
    const bool psdCases = options.only.empty() || options.only == "psd_8000" || options.only == "render_8000";
    const hostkit::HostImage psdSource = psdCases ? noiseImage(options.psdSide, options.psdSide) : hostkit::HostImage{};
    const std::int64_t psdPixels = std::int64_t(options.psdSide) * options.psdSide;
    double psdPeakBytes = -1;

    for (int threads : threadCounts) {
        bench.measure("pattern", threads, patternPixels, Forms::Both, [&] { return secondsOf(pattern); });
        bench.measure("pattern_complexity100", threads, patternPixels, Forms::Both,
                      [&] { return secondsOf(patternComplex); });
        bench.measure("render", threads, renderPixels, Forms::Both,
                      [&] { return timedHostCall(renderSource, renderEntry); });
        bench.measure(
            "render_pattern", threads, renderPixels, Forms::Both, [&] { return secondsOf(renderPattern); }, false,
            "render");
        bench.measure("render_16bit", threads, renderPixels, Forms::Fast,
                      [&] { return timedHostCall(render16Source, renderEntry); });
        bench.measure("render_float", threads, renderPixels, Forms::Fast,
                      [&] { return timedHostCall(renderFloatSource, renderEntry); });
        bench.measure(
            "preview", threads, previewPixels, Forms::Both, [&] { return timedHostCall(previewSource, previewEntry); },
            true);
        // Timed after the same untimed work as each preview run (the copies of its source that the host's call
        // makes), so that both start with the workers asleep and the caches as the copies leave them; run
        // back to back instead, the workers are still awake from the run before.
        bench.measure(
            "pattern_preview", threads, previewPixels, Forms::Both,
            [&] {
                hostkit::HostImage image = previewSource;
                const hostkit::FilterHost host(image);
                return secondsOf(patternPreview);
            },
            true, "preview");
        bench.measure(
            "pattern_preview_back_to_back", threads, previewPixels, Forms::Both,
            [&] { return secondsOf(patternPreview); }, true, "preview");
        bench.measure(
            "dialog_release", threads, dialogPreviewPixels, Forms::Fast,
            [&] { return timedDialogSteps(dialogSource, true); }, true);
        bench.measure(
            "dialog_preview_render", threads, dialogPreviewPixels, Forms::Fast,
            [&] { return timedDialogSteps(dialogSource, false); }, true);
        bench.measure("composite", threads, patternPixels * kGlueModeCount * threads, Forms::Both,
                      [&] { return secondsOf(onEveryThread(threads, composite)); });
        bench.measure("pyramid", threads, renderPixels, Forms::Scalar, [&] {
            TiledImage image;
            initTiledImage(image, nullptr);
            allocateTiledImage(image, options.renderSide, options.renderSide, PixelFormat::Rgba8, 0);
            const double s = secondsOf([&] { buildPyramid(image, runPyramidStepsOnWorkers); });
            releaseTiledImage(image);
            return s;
        });
    }

    // Whole runs of apply through files on a scratch folder, on every processor.
    struct ApplyCase {
        const char* name;
        const char* extension;
        int depth;
        bool half;
        ApplyTimes times;
    };
    std::vector<ApplyCase> applyCases = {{"apply_png", "png", 8, false, {}},
                                         {"apply_png16", "png", 16, false, {}},
                                         {"apply_tiff", "tif", 8, false, {}},
                                         {"apply_exr", "exr", 32, true, {}}};
    double pngBytes = 0, libraryPngBytes = 0, libraryPngSeconds = 0;
    std::string scratchPattern = (std::filesystem::temp_directory_path() / "prismatoria-bench-XXXXXX").string();
    const bool scratchMade = mkdtemp(scratchPattern.data()) != nullptr;
    const std::filesystem::path scratch = scratchPattern;
    for (ApplyCase& c : applyCases) {
        if (!scratchMade || (!options.only.empty() && options.only != c.name))
            continue;
        const std::string input = (scratch / (std::string("in.") + c.extension)).string();
        const std::string output = (scratch / (std::string("out.") + c.extension)).string();
        hostkit::ImageFileFormat format;
        format.halfFloat = c.half;
        hostkit::writeImageFile(input, photoImage(options.renderSide, c.depth), format);
        bench.measure(
            c.name, cpus, renderPixels, Forms::Fast, [&] { return applyOnce(input, output, c.times); }, true);
        if (std::strcmp(c.name, "apply_png") == 0) {
            // The size and time of the same result through the library's writer at its default level 6, as
            // the host wrote PNG files before.
            pngBytes = static_cast<double>(std::filesystem::file_size(output));
            const hostkit::ImageFile result = hostkit::readImageFile(output);
            const std::string library = (scratch / "library.png").string();
            OIIO::ImageSpec spec(result.image.width, result.image.height, 3, OIIO::TypeDesc::UINT8);
            spec.attribute("png:compressionLevel", 6);
            auto out = OIIO::ImageOutput::create(library);
            libraryPngSeconds = secondsOf([&] {
                if (out && out->open(library, spec) &&
                    out->write_image(OIIO::TypeDesc::UINT8, result.image.samples.data()))
                    out->close();
            });
            libraryPngBytes = static_cast<double>(std::filesystem::file_size(library));
        }
    }
    // The PSD export to the scratch folder, with the most memory it took above what the bench held.
    if (scratchMade && psdCases) {
        psdPath = (scratch / "export.psd").string();
        bench.measure(
            "render_8000", cpus, psdPixels, Forms::Fast, [&] { return timedHostCall(psdSource, renderEntry); }, true,
            "psd_8000");
        bench.measure(
            "psd_8000", cpus, psdPixels, Forms::Fast,
            [&] {
                double seconds = 0;
                const double peak = peakBytesOf([&] { seconds = timedHostCall(psdSource, psdEntry); });
                psdPeakBytes = std::max(psdPeakBytes, peak);
                return seconds;
            },
            true);
        std::filesystem::remove(psdPath);
    }
    if (scratchMade)
        std::filesystem::remove_all(scratch);

    // The goals, from the medians of this run.
    std::vector<Ratio> ratios;
    auto mpps = [&](const char* name, const char* form, int threads) {
        const Result* r = bench.find(name, form, threads);
        return r != nullptr ? r->megapixelsPerSecond : 0.0;
    };
    auto ms = [&](const char* name, const char* form, int threads) {
        const Result* r = bench.find(name, form, threads);
        return r != nullptr ? r->milliseconds : 0.0;
    };
    if (options.scalar && options.fast) {
        ratios.push_back(
            {"pattern fast / scalar, 1 thread", mpps("pattern", "fast", 1) / mpps("pattern", "scalar", 1), 6, false});
        ratios.push_back({"pattern_complexity100 fast / scalar, 1 thread",
                          mpps("pattern_complexity100", "fast", 1) / mpps("pattern_complexity100", "scalar", 1), 6,
                          false});
    }
    const char* form = options.fast ? "fast" : "scalar";
    ratios.push_back({"render all threads / 1 thread, per processor",
                      mpps("render", form, cpus) / mpps("render", form, 1) / cpus, 0.8, false});
    ratios.push_back(
        {"render / pattern, all threads", mpps("render", form, cpus) / mpps("pattern", form, cpus), 0.9, false});
    if (const Result* r = bench.find("render", form, cpus); r != nullptr && r->hostMilliseconds >= 0)
        ratios.push_back({"render without the host's advanceState time / pattern, all threads",
                          static_cast<double>(renderPixels) / 1e3 / (r->milliseconds - r->hostMilliseconds) /
                              mpps("pattern", form, cpus),
                          0.9, false});
    ratios.push_back(
        {"preview time / pattern time for its pixels, all threads",
         ms("preview", form, cpus) / (static_cast<double>(previewPixels) / 1e3 / mpps("pattern", form, cpus)), 1.3,
         true});
    ratios.push_back({"preview time / pattern pass at the preview's scale, all threads",
                      ms("preview", form, cpus) / ms("pattern_preview", form, cpus), 1.3, true});
    ratios.push_back({"preview time / that pattern pass back to back, all threads",
                      ms("preview", form, cpus) / ms("pattern_preview_back_to_back", form, cpus), 1.3, true});
    if (options.fast)
        ratios.push_back({"dialog bar release / renderToPreviewBuffer, all threads",
                          ms("dialog_release", "fast", cpus) / ms("dialog_preview_render", "fast", cpus), 1.3, true});

    ratios.push_back({"render / render_pattern time, all threads",
                      ms("render", form, cpus) / ms("render_pattern", form, cpus), 1.15, true});
    if (bench.find("psd_8000", "fast", cpus) != nullptr) {
        ratios.push_back(
            {"psd_8000 / render_8000 time", ms("psd_8000", "fast", cpus) / ms("render_8000", "fast", cpus), 6, true});
        if (psdPeakBytes >= 0)
            std::fprintf(stderr, "psd_8000: peak memory above the bench's own %.1f MiB\n", psdPeakBytes / 1048576.0);
    }
    for (const ApplyCase& c : applyCases) {
        if (c.times.render.empty())
            continue;
        const double read = median(c.times.read), render = median(c.times.render), write = median(c.times.write);
        std::fprintf(stderr, "%-26s read %.1f ms, render %.1f ms, write %.1f ms\n", c.name, read * 1e3, render * 1e3,
                     write * 1e3);
        // The whole run against the render: PNG files are read and written by the host itself.
        const std::string name = c.name;
        const double wholeGoal = name == "apply_png" ? 2.5 : name == "apply_png16" ? 3.5 : 5;
        if (name == "apply_png")
            ratios.push_back({"apply_png read / render", read / render, 1, true});
        ratios.push_back({name + " write / render", write / render, 2, true});
        ratios.push_back({name + " whole / render", (read + render + write) / render, wholeGoal, true});
    }
    if (libraryPngBytes > 0) {
        std::fprintf(stderr, "apply_png: %.0f bytes, the library's writer at level 6 %.0f bytes in %.1f ms\n", pngBytes,
                     libraryPngBytes, libraryPngSeconds * 1e3);
        ratios.push_back(
            {"apply_png size / the library writer's size at level 6", pngBytes / libraryPngBytes, 1.1, true});
    }

    // Many small pictures: the batch command against a loop of apply and against perfect use of the processors.
    if (options.only.empty() || options.only == "batch") {
        double before[3] = {0, 0, 0};
        getloadavg(before, 3);
        if (const std::optional<BatchFigures> b = measureBatchCase(options.batchPictures, 512, 384)) {
            const double perfect = b->oneThreadSeconds / b->processors;
            std::fprintf(stderr,
                         "batch: %d pictures of 512 x 384 PNG: batch %.2f s, a shell loop of apply %.2f s, one thread "
                         "%.2f s (read %.2f, render %.2f, write %.2f) / %d processors = %.2f s; outputs %s; load "
                         "average %.2f before\n",
                         b->pictures, b->batchSeconds, b->loopSeconds, b->oneThreadSeconds, b->readSeconds,
                         b->renderSeconds, b->writeSeconds, b->processors, perfect,
                         b->identical ? "identical" : "DIFFERENT", before[0]);
            ratios.push_back({"batch: a shell loop of apply / batch", b->loopSeconds / b->batchSeconds, 8, false});
            ratios.push_back(
                {"batch / (one-thread read + render + write / processors)", b->batchSeconds / perfect, 1.5, true});
        }
    }

    // The machine's own ceiling for jobs as long as the render and the pattern pass on all threads.
    std::vector<std::pair<double, MachineScaling>> machine;
    if (cpus > 1 && (options.only.empty() || options.only == "machine"))
        for (const char* name : {"render", "pattern"}) {
            const Result* r = bench.find(name, form, cpus);
            const double seconds = r != nullptr ? r->milliseconds / 1e3 : (name[0] == 'r' ? 0.05 : 0.005);
            machine.push_back({seconds, machineScaling(cpus, seconds, std::max(options.runs, 5))});
        }

    if (!machine.empty() && bench.find("render", form, cpus) != nullptr && bench.find("render", form, 1) != nullptr)
        ratios.push_back(
            {"render scaling per processor / the machine's own at that length",
             mpps("render", form, cpus) / mpps("render", form, 1) / cpus / machine.front().second.perProcessor, 0.9,
             false});
    // A ratio whose cases were not measured (--only, --form) is left out.
    ratios.erase(std::remove_if(ratios.begin(), ratios.end(),
                                [](const Ratio& r) { return !std::isfinite(r.value) || r.value <= 0.0; }),
                 ratios.end());
    std::fprintf(stderr, "\n%d processors, SIMD target %s, load average %.2f %.2f %.2f, preview %dx%d at scale %d\n",
                 cpus, patternSimdTargetName(), load[0], load[1], load[2], previewRect.width(), previewRect.height(),
                 fitScale);
    for (const Ratio& r : ratios)
        std::fprintf(stderr, "%-62s %7.3f  goal %s %.2f  %s\n", r.name.c_str(), r.value, r.atMost ? "<=" : ">=", r.goal,
                     (r.atMost ? r.value <= r.goal : r.value >= r.goal) ? "met" : "NOT MET");

    for (const auto& [seconds, m] : machine)
        std::fprintf(stderr, "machine: a plain loop on %d threads / 1 thread, per processor, %6.1f ms    %7.3f\n", cpus,
                     m.milliseconds, m.perProcessor);

    std::printf("{\"cpus\": %d, \"simd\": \"%s\", \"load_average\": %.2f, \"cases\": [", cpus, patternSimdTargetName(),
                load[0]);
    const std::vector<Result>& results = bench.results();
    for (std::size_t i = 0; i < results.size(); ++i) {
        const Result& r = results[i];
        std::printf("%s\n  {\"name\": \"%s\", \"form\": \"%s\", \"threads\": %d, \"megapixels_per_second\": %.3f",
                    i == 0 ? "" : ",", r.name.c_str(), r.form, r.threads, r.megapixelsPerSecond);
        if (r.showMilliseconds)
            std::printf(", \"milliseconds\": %.3f", r.milliseconds);
        if (r.hostMilliseconds >= 0)
            std::printf(", \"host_milliseconds\": %.3f", r.hostMilliseconds);
        if (r.stealPercent >= 0)
            std::printf(", \"steal_percent\": %.1f", r.stealPercent);
        std::printf("}");
    }
    std::printf("\n], \"ratios\": [");
    for (std::size_t i = 0; i < ratios.size(); ++i)
        std::printf("%s\n  {\"name\": \"%s\", \"value\": %.3f, \"goal\": %.2f, \"goal_is\": \"%s\"}", i == 0 ? "" : ",",
                    ratios[i].name.c_str(), ratios[i].value, ratios[i].goal, ratios[i].atMost ? "at most" : "at least");
    std::printf("\n], \"machine\": [");
    for (std::size_t i = 0; i < machine.size(); ++i)
        std::printf("%s\n  {\"milliseconds\": %.3f, \"threads\": %d, \"per_processor\": %.3f}", i == 0 ? "" : ",",
                    machine[i].second.milliseconds, cpus, machine[i].second.perProcessor);
    std::printf("\n]}\n");
    return 0;
}
