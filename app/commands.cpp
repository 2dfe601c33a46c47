// The subcommands: load the module, make the descriptor the options ask for, run the filter or one of the
// module's commands, write what it answered.
#include "app/commands.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>

#include "app/demo_picture.h"
#include "app/filter_run.h"
#include "app/progress_bar.h"
#include "app/scratch_state.h"
#include "hostkit/atomic_file.h"
#include "hostkit/errors.h"
#include "hostkit/image_file.h"
#include "hostkit/memory.h"
#include "hostkit/output_path.h"
#include "hostkit/processors.h"
#include "hostkit/run.h"
#include "hostkit/scripting.h"

namespace app {

namespace {

using hostkit::HostError;
using hostkit::UsageError;
using Clock = std::chrono::steady_clock;

// Only the seed modulo this number changes the picture, so a seed the program chooses is one of these.
constexpr std::int64_t kDistinctSeeds = 2048;
// The share of the progress bar that the render fills; writing the file fills the rest.
constexpr int kRenderShare = 90;

}  // namespace

// The pieces that apply and batch share (app/filter_run.h).

// A line on standard error that is neither data nor an error; --quiet silences it.
void note(const CommandLine& line, const std::string& text)
{
    if (!line.quiet)
        std::fprintf(stderr, "prismatoria: %s\n", text.c_str());
}

std::unique_ptr<hostkit::FilterModule> loadModule(const CommandLine& line, const std::string& programPath)
{
    if (line.threads)
        hostkit::limitProcessors(*line.threads);
    return hostkit::findFilterModule(hostkit::pluginsFolder(line.plugins, programPath));
}

// A white 1 x 1 picture for commands that need no image of the user's but a record prepared as for a run.
hostkit::HostImage blankImage()
{
    hostkit::HostImage image = hostkit::makeImage(1, 1, 3, false, 8);
    std::fill(image.samples.begin(), image.samples.end(), std::uint8_t{255});
    return image;
}

namespace {

// The staging folder of the run in progress, whose name the module's notices may carry.
const StagedState* activeStage = nullptr;

}  // namespace

// What the module reported without failing (its working files could not be saved), one warning line each.
// The module's warnings (a working folder it cannot write); --quiet leaves only errors on standard error.
void printNotices(const CommandLine& line, const hostkit::FilterModule& module)
{
    for (const std::string& notice : module.takeNotices())
        if (!line.quiet)
            std::fprintf(stderr, "prismatoria: warning: %s\n",
                         (activeStage != nullptr ? activeStage->stateText(notice) : notice).c_str());
}

namespace {

// A run whose working files count only once its output is whole: the files it wrote are kept by keep(),
// after the output is written; a run that fails before leaves the state as it was.
class RunState {
public:
    RunState() { activeStage = &stage_; }
    ~RunState() { activeStage = nullptr; }
    RunState(const RunState&) = delete;
    RunState& operator=(const RunState&) = delete;

    void keep(const CommandLine& line)
    {
        for (const std::string& path : stage_.keep())
            if (!line.quiet)
                std::fprintf(stderr,
                             "prismatoria: warning: %s: this run's file could not replace it; the file kept "
                             "before stays\n",
                             path.c_str());
    }

private:
    StagedState stage_;
};

// The failure a module's command answered, as one error line: its message names where it happened.
[[noreturn]] void throwCommandFailure(const hostkit::CommandOutcome& outcome, const std::string& command)
{
    const std::string& m = outcome.message;
    if (m.empty())
        throw HostError(command, "the filter answered " + hostkit::resultCodeText(outcome.result));
    const std::size_t colon = m.find(": ");
    if (colon == std::string::npos)
        throw HostError(command, m);
    throw HostError(m.substr(0, colon), m.substr(colon + 2));
}

}  // namespace

// The host a module's command runs on: the image read-only, with the module's own filter cases.
hostkit::HostSetup commandHostSetup(const hostkit::FilterModule& module, const hostkit::HostImage& image)
{
    hostkit::HostSetup setup;
    setup.useBigDocument = image.width > INT16_MAX || image.height > INT16_MAX;
    setup.readOnly = true;
    std::array<PIFilterCaseInfo, 7> cases{};
    std::copy(std::begin(module.info().properties.filterCases), std::end(module.info().properties.filterCases),
              cases.begin());
    setup.filterCases = cases;
    return setup;
}

// Runs one of the module's commands on image; failures throw.
hostkit::CommandOutcome runModuleCommand(const CommandLine& line, const hostkit::FilterModule& module,
                                         hostkit::HostImage& image, const std::string& command,
                                         const std::vector<std::string>& arguments, const Script& script,
                                         bool showProgress)
{
    hostkit::HostSetup setup = commandHostSetup(module, image);
    hostkit::CommandOutcome outcome;
    {
        hostkit::FilterHost host(image, setup);
        // The module's commands write their files while they report progress, so their reports fill the bar.
        ProgressBar bar(showProgress ? line.progress : ProgressMode::Never);
        host.onProgress = [&](int32 done, int32 total) { bar.update(done, total); };
        hostkit::RunOptions options;
        options.descriptor = script.descriptor;
        options.playMode = script.playMode;
        outcome = hostkit::runCommand(module, host, command, arguments, options, command);
        if (outcome.result == noErr)
            bar.complete();
    }
    printNotices(line, module);
    if (outcome.result != noErr)
        throwCommandFailure(outcome, command);
    // On success the module's one line is a note (an empty gallery, damaged presets).
    if (!outcome.message.empty())
        note(line, outcome.message);
    return outcome;
}

// Every value of a preset file as a descriptor, read by the module.
hostkit::Descriptor presetDescriptor(const CommandLine& line, const hostkit::FilterModule& module,
                                     const std::string& path)
{
    hostkit::HostImage blank = blankImage();
    const hostkit::CommandOutcome outcome =
        runModuleCommand(line, module, blank, "preset show", {path}, Script{}, false);
    if (!outcome.written)
        throw HostError(path, "the filter answered no settings for the preset");
    return *outcome.written;
}

// The seed parameter's default (0 when the module publishes none): the seed of --defaults.
std::int32_t defaultSeed(const hostkit::ModuleInfo& info)
{
    if (const PITermParameter* seed = hostkit::seedParameter(info))
        if (const PIParameterRange* range = info.range(seed->key); range && range->hasDefault)
            return range->defaultValue;
    return 0;
}

// The descriptor the options make: the action's keys, then --set, then --seed. --defaults without a seed
// option takes the default seed; --random-seed, or values given without a seed, a seed chosen and printed.
Script makeScript(const CommandLine& line, const hostkit::FilterModule& module)
{
    const hostkit::ModuleInfo& info = module.info();
    Script script;
    if (!line.makesDescriptor())
        return script;
    hostkit::Descriptor descriptor;
    if (line.preset)
        descriptor = presetDescriptor(line, module, *line.preset);
    if (line.action) {
        hostkit::Action action = hostkit::readActionFile(*line.action, info);
        descriptor = std::move(action.descriptor);
        // An action that asks for the dialog opens it, as the filter does when a paint program replays it.
        script.playMode = action.playMode;
        script.showsDialog = action.playMode == plugInDialogDisplay;
    }
    for (const std::string& assignment : line.sets)
        hostkit::setItem(descriptor, hostkit::parseSetting(info, assignment));
    const PITermParameter* seed = hostkit::seedParameter(info);
    if (line.seed) {
        if (!seed)
            throw UsageError("--seed", "the filter has no seed parameter");
        try {
            hostkit::setItem(descriptor, hostkit::makeSetting(info, *seed, *line.seed));
        } catch (const UsageError& e) {
            throw UsageError("--seed", e.message());
        }
    }
    if (line.randomSeed && !seed)
        throw UsageError("--random-seed", "the filter has no seed parameter");
    if (seed && (line.randomSeed || !hostkit::findItem(descriptor, seed->key))) {
        std::int32_t chosen = 0;
        if (line.defaults && !line.randomSeed) {
            chosen = defaultSeed(info);
        } else {
            // Seeds beyond the 2048 distinct ones would only repeat their pictures under larger numbers.
            const PIParameterRange* range = info.range(seed->key);
            const std::int64_t lo = range ? std::max<std::int64_t>(range->lo, 0) : 0;
            const std::int64_t hi = range ? std::min<std::int64_t>(range->hi, kDistinctSeeds - 1) : kDistinctSeeds - 1;
            std::random_device device;
            std::uniform_int_distribution<std::int64_t> pick(lo, std::max(lo, hi));
            chosen = static_cast<std::int32_t>(pick(device));
            std::printf("seed: %d\n", chosen);
            std::fflush(stdout);
        }
        hostkit::setItem(descriptor, hostkit::DescriptorItem{seed->key, hostkit::DescriptorValue::makeInteger(chosen)});
    }
    script.descriptor = std::move(descriptor);
    return script;
}

hostkit::HostSetup renderSetup(const hostkit::ModuleInfo& info, const hostkit::HostImage& image,
                               const hostkit::HostImage* mask)
{
    hostkit::HostSetup setup;
    setup.mask = mask;
    // The 16-bit rectangle fields reach 32767; larger images need the 32-bit forms.
    setup.useBigDocument = image.width > INT16_MAX || image.height > INT16_MAX;
    std::array<PIFilterCaseInfo, 7> cases{};
    std::copy(std::begin(info.properties.filterCases), std::end(info.properties.filterCases), cases.begin());
    setup.filterCases = cases;
    return setup;
}

namespace {

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Runs the module on the image in place and writes OUTPUT (and the recorded action); returns the exit status.
// ORIGINAL gives the image as it was again, so that the host need not keep a copy of it while the module runs.
int filterAndWrite(const CommandLine& line, const hostkit::FilterModule& module, hostkit::HostImage& image,
                   const hostkit::HostImage* mask, const hostkit::ImageFileFormat& format, const std::string& output,
                   const Script& script, const std::function<hostkit::HostImage()>& original, double readMs,
                   RunState* state, const std::function<hostkit::HostImage(const hostkit::HostImage&)>& toWrite = {},
                   std::optional<hostkit::Descriptor>* used = nullptr)
{
    const hostkit::ModuleInfo& info = module.info();
    hostkit::HostSetup setup = renderSetup(info, image, mask);
    setup.rereadOriginal = original;

    const Clock::time_point filterStart = Clock::now();
    hostkit::RunOutcome outcome;
    std::string hostFailure;
    ProgressBar bar(line.progress, kRenderShare);
    {
        hostkit::FilterHost host(image, setup);
        host.onProgress = [&](int32 done, int32 total) { bar.update(done, total); };
        host.onOutputProgress = host.onProgress;
        hostkit::RunOptions options;
        options.descriptor = script.descriptor;
        options.playMode = script.playMode;
        options.mayShowDialog = script.showsDialog;
        outcome = hostkit::runFilter(module.entry(), host, options);
        hostFailure = host.hostFailure();
    }
    // The tile memory the host kept for later runs goes before the output is made.
    hostkit::releaseCachedBuffers();
    printNotices(line, module);
    if (!hostFailure.empty()) {
        bar.finish();
        std::fprintf(stderr, "prismatoria: error: %s; nothing was written\n", hostFailure.c_str());
        return 1;
    }
    const double filterMs = millisecondsSince(filterStart);
    if (script.showsDialog && outcome.result != noErr) {
        // A cancelled dialog keeps what the filter keeps on Cancel (the memory dots); a failure keeps nothing.
        if (outcome.result == userCanceledErr && state != nullptr)
            state->keep(line);
        return dialogRunFailed(line, outcome, output);
    }
    if (outcome.result != noErr) {
        bar.finish();
        std::fprintf(stderr, "prismatoria: error: filter: the %s step answered %s\n",
                     hostkit::selectorName(outcome.failedSelector).c_str(),
                     hostkit::resultCodeText(outcome.result).c_str());
        return outcome.result == userCanceledErr ? 3 : 1;
    }

    const Clock::time_point writeStart = Clock::now();
    hostkit::ImageWriteOptions writeOptions;
    writeOptions.compression = line.compression;
    writeOptions.jpegQuality = line.quality;
    if (toWrite)
        hostkit::writeImageFile(output, toWrite(image), format, writeOptions);
    else
        hostkit::writeImageFile(output, image, format, writeOptions);
    if (line.record) {
        if (!outcome.written)
            throw HostError(*line.record, "the filter wrote no scripting descriptor to record");
        hostkit::Action action = hostkit::makeAction(info, *outcome.written);
        action.recordMode = outcome.recordMode;
        hostkit::writeTextFileAtomically(*line.record, hostkit::actionToJson(action, info));
    }
    if (used != nullptr)
        *used = outcome.written;
    // Only now is the run a successful one whose settings (and memory dots, and undo files) are remembered.
    if (state != nullptr)
        state->keep(line);
    bar.complete();
    if (line.timing) {
        const double megapixels = static_cast<double>(image.width) * image.height / 1e6;
        std::fprintf(stderr, "timing: read %.3f ms, render %.3f ms (%.3f megapixels per second), write %.3f ms\n",
                     readMs, filterMs, filterMs > 0 ? megapixels / (filterMs / 1000.0) : 0.0,
                     millisecondsSince(writeStart));
    }
    return 0;
}

std::string versionText(std::uint32_t version)
{
    return std::to_string(version >> 16) + "." + std::to_string(version & 0xFFFF);
}

const char* kCaseNames[7] = {"flat image",
                             "flat image with selection",
                             "floating selection",
                             "editable transparency",
                             "editable transparency with selection",
                             "protected transparency",
                             "protected transparency with selection"};

std::string handlingName(int handling)
{
    static const char* names[] = {"cannot filter", "straight data",     "black matted",     "grey matted",
                                  "white matted",  "defringed",         "black zapped",     "grey zapped",
                                  "white zapped",  "background zapped", "foreground zapped"};
    return handling >= 0 && handling <= 10 ? names[handling] : "handling " + std::to_string(handling);
}

nlohmann::json describeJson(const hostkit::FilterModule& module)
{
    using hostkit::codeText;
    using nlohmann::json;
    const hostkit::ModuleInfo& info = module.info();
    const PIPropertyListInfo& p = info.properties;
    json j;
    j["file"] = module.path();
    j["kind"] = codeText(p.kind);
    j["name"] = p.name;
    j["category"] = p.category;
    j["version"] = versionText(p.version);
    j["entryPoint"] = p.entryPoint;
    json modes = json::array();
    for (int m : hostkit::acceptedModes(p))
        modes.push_back(json{{"mode", m}, {"name", hostkit::imageModeName(m)}});
    j["imageModes"] = modes;
    json mask = json::array();
    for (int m = 0; m < 32; ++m)
        if ((p.modeMask >> m) & 1u)
            mask.push_back(m);
    j["modeMask"] = mask;
    j["enableRules"] = p.enableRules;
    json cases = json::array();
    for (int c = 0; c < 7; ++c) {
        const PIFilterCaseInfo& f = p.filterCases[c];
        cases.push_back(json{{"case", c + 1},
                             {"name", kCaseNames[c]},
                             {"inputHandling", f.inputHandling},
                             {"outputHandling", f.outputHandling},
                             {"flags1", f.flags1},
                             {"flags2", f.flags2}});
    }
    j["filterCases"] = cases;
    json scripting;
    scripting["scope"] = p.hasTerminology.scope;
    if (const PITermEvent* event = info.event()) {
        scripting["event"] = json{{"name", event->name},
                                  {"description", event->description},
                                  {"class", codeText(event->eventClass)},
                                  {"id", codeText(event->eventID)}};
        json params = json::array();
        for (const PITermParameter& q : event->parameters) {
            json param{{"name", q.name}, {"key", codeText(q.key)}, {"type", codeText(q.type)}, {"flags", q.flags}};
            if (const PITermEnumeration* en = info.enumeration(q.type)) {
                json values = json::array();
                for (const PITermEnumEntry& e : en->entries)
                    values.push_back(json{{"name", e.name}, {"code", codeText(e.code)}});
                param["enumeration"] = values;
            }
            if (const PIParameterRange* r = info.range(q.key)) {
                param["range"] = json{{"min", r->lo}, {"max", r->hi}};
                if (r->hasDefault)
                    param["default"] = r->defaultValue;
            }
            params.push_back(param);
        }
        scripting["parameters"] = params;
    }
    j["scripting"] = scripting;
    return j;
}

// An enumeration's default is numbered from 1 in the order of its values, as --set glue=9 takes it.
std::string enumDefaultName(const PITermEnumeration& en, std::int64_t number)
{
    if (number < 1 || number > static_cast<std::int64_t>(en.entries.size()))
        return "";
    const PITermEnumEntry& e = en.entries[static_cast<std::size_t>(number - 1)];
    return " (" + e.name + ", " + hostkit::codeText(e.code) + ")";
}

std::string describeText(const hostkit::FilterModule& module)
{
    using hostkit::codeText;
    const hostkit::ModuleInfo& info = module.info();
    const PIPropertyListInfo& p = info.properties;
    std::string out;
    out += p.name + "\n";
    out += "  file:         " + module.path() + "\n";
    out += "  kind:         " + codeText(p.kind) + "\n";
    out += "  category:     " + p.category + "\n";
    out += "  version:      " + versionText(p.version) + "\n";
    out += "  entry point:  " + p.entryPoint + "\n";
    out += "  image modes:  ";
    bool first = true;
    for (int m : hostkit::acceptedModes(p)) {
        out += (first ? "" : ", ") + hostkit::imageModeName(m);
        first = false;
    }
    out += "\n  enable rules:\n";
    for (const std::string& rule : p.enableRules)
        out += "    " + rule + "\n";
    out += "  filter cases (input handling, output handling, flags1, flags2):\n";
    for (int c = 0; c < 7; ++c) {
        const PIFilterCaseInfo& f = p.filterCases[c];
        out += "    " + std::to_string(c + 1) + " " + kCaseNames[c] + ": " + handlingName(f.inputHandling) + ", " +
               handlingName(f.outputHandling) + ", " + std::to_string(f.flags1) + ", " + std::to_string(f.flags2) +
               "\n";
    }
    const PITermEvent* event = info.event();
    if (!event)
        return out + "  scripting:    none\n";
    out += "  scripting:    event \"" + event->name + "\" (" + codeText(event->eventClass) + "/" +
           codeText(event->eventID) + "): " + event->description + "\n";
    out += "  parameters (name, key, type, values):\n";
    for (const PITermParameter& q : event->parameters) {
        std::string line = "    " + q.name;
        line.resize(std::max<std::size_t>(line.size() + 1, 20), ' ');
        line += codeText(q.key) + "  " + codeText(q.type) + "  ";
        if (const PITermEnumeration* en = info.enumeration(q.type)) {
            std::string values;
            for (const PITermEnumEntry& e : en->entries)
                values += (values.empty() ? "" : ", ") + e.name + " (" + codeText(e.code) + ")";
            line += values;
            if (const PIParameterRange* r = info.range(q.key); r && r->hasDefault)
                line += "; default " + std::to_string(r->defaultValue) + enumDefaultName(*en, r->defaultValue);
        } else if (const PIParameterRange* r = info.range(q.key)) {
            line += std::to_string(r->lo) + " to " + std::to_string(r->hi);
            if (r->hasDefault)
                line += ", default " + std::to_string(r->defaultValue);
        } else {
            line += "integer";
        }
        out += line + "\n";
    }
    return out;
}

// The outputs of a run that renders, checked before the module loads: a run that cannot write its result
// fails before any work and before the filter's working files change.
void checkRenderOutputs(const CommandLine& line, const std::string& output, const std::string& command)
{
    hostkit::checkImageOutputPath(output, command);
    if (line.quality && !hostkit::isJpegPath(output))
        throw hostkit::UsageError("--quality",
                                  "only JPEG output takes a quality, and " + output + " is not a JPEG file name");
    if (line.record)
        hostkit::checkOutputPath(*line.record, "--record");
}

}  // namespace

// A run without settings options takes the filter's cached settings; say which, so that a person knows what
// the picture will show. The module answers the settings it would use and whether they are a last run's, the
// defaults (no last run yet) or the defaults in place of a cache that could not be read.
hostkit::CommandOutcome askLastSettings(const hostkit::FilterModule& module)
{
    hostkit::HostImage blank = blankImage();
    const hostkit::HostSetup setup = commandHostSetup(module, blank);
    hostkit::CommandOutcome outcome;
    {
        hostkit::FilterHost host(blank, setup);
        outcome = hostkit::runCommand(module, host, "last settings", {}, hostkit::RunOptions{}, "last settings");
    }
    return outcome;
}

void noteRepeatedSettings(const CommandLine& line, const hostkit::FilterModule& module, SettingsUse use)
{
    if (line.makesDescriptor() || line.quiet)
        return;
    const hostkit::CommandOutcome outcome = askLastSettings(module);
    // A module without this command still runs; it only goes without the note.
    if (outcome.result != noErr || !outcome.written)
        return;
    std::string seed;
    if (const PITermParameter* p = hostkit::seedParameter(module.info()))
        if (const hostkit::DescriptorItem* item = hostkit::findItem(*outcome.written, p->key))
            seed = " (seed " + std::to_string(item->value.integer) + ")";
    const std::string lastRun = use == SettingsUse::Repeat ? "repeating the last run's settings"
                                : use == SettingsUse::Save ? "saving the last run's settings"
                                                           : "the dialog starts from the last run's settings";
    const std::string defaults = use == SettingsUse::Repeat ? "using the default settings"
                                 : use == SettingsUse::Save ? "saving the default settings"
                                                            : "the dialog starts from the default settings";
    const std::string damaged = "damaged ";
    if (outcome.message == "last run")
        note(line, lastRun + seed);
    else if (outcome.message.rfind(damaged, 0) == 0)
        std::fprintf(stderr,
                     "prismatoria: warning: %s: the last run's settings could not be read (the file is damaged); "
                     "%s%s\n",
                     outcome.message.substr(damaged.size()).c_str(), defaults.c_str(), seed.c_str());
    else
        note(line, "no last run yet: " + defaults + seed);
}

namespace {

// On 32-bit images the filter puts the pattern in place of the picture, so a glue mode asked for has no effect.
void noteGlueOnFloatImage(const CommandLine& line, const hostkit::ModuleInfo& info, const hostkit::HostImage& image)
{
    if (image.depth != 32)
        return;
    for (const std::string& assignment : line.sets) {
        const hostkit::DescriptorItem item = hostkit::parseSetting(info, assignment);
        const PITermParameter* p = hostkit::findParameter(info, hostkit::codeText(item.key));
        if (p != nullptr && p->name == "glue") {
            note(line, "glue: 32-bit images take no glue mode; the pattern replaces the picture, faded by the mask");
            return;
        }
    }
}

}  // namespace

int runApply(const CommandLine& line, const std::string& programPath)
{
    return filterImageFile(line, programPath, false);
}

int filterImageFile(const CommandLine& line, const std::string& programPath, bool openDialog)
{
    const std::string& input = line.positional[0];
    const std::string& output = line.positional[1];
    checkRenderOutputs(line, output, "apply");
    hostkit::watchOutput(output);
    const std::unique_ptr<hostkit::FilterModule> module = loadModule(line, programPath);
    Script script = makeScript(line, *module);
    if (openDialog) {
        script.playMode = plugInDialogDisplay;
        script.showsDialog = true;
    }

    const Clock::time_point readStart = Clock::now();
    // With a selection, the samples the filter leaves alone go back exactly as the file held them.
    hostkit::ImageReadOptions readOptions;
    readOptions.keepFileSamples16 = line.mask.has_value();
    const std::function<hostkit::HostImage()> original = hostkit::imageFileRereader(input, readOptions);
    hostkit::ImageFile file = hostkit::readImageFile(input, readOptions);
    std::optional<hostkit::HostImage> mask;
    if (line.mask)
        mask = hostkit::readMaskFile(*line.mask, file.image.width, file.image.height);
    const double readMs = millisecondsSince(readStart);
    hostkit::checkImageAccepted(module->info(), file.image, mask.has_value(), input);
    hostkit::checkImageFormatTakes(output, file.image, file.format);
    noteGlueOnFloatImage(line, module->info(), file.image);
    // A note says which settings the run repeats, or which ones the dialog opens with.
    noteRepeatedSettings(line, *module, script.showsDialog ? SettingsUse::OpenDialog : SettingsUse::Repeat);
    RunState state;
    return filterAndWrite(line, *module, file.image, mask ? &*mask : nullptr, file.format, output, script, original,
                          readMs, &state);
}

int runDescribe(const CommandLine& line, const std::string& programPath)
{
    const std::unique_ptr<hostkit::FilterModule> module = loadModule(line, programPath);
    if (line.json)
        std::printf("%s\n", describeJson(*module).dump(2).c_str());
    else
        std::printf("%s", describeText(*module).c_str());
    return 0;
}

int runAbout(const CommandLine& line, const std::string& programPath)
{
    const std::unique_ptr<hostkit::FilterModule> module = loadModule(line, programPath);
    // The About selector comes with an AboutRecord instead of a FilterRecord, and may come at any time.
    AboutRecord about{};
    std::intptr_t data = 0;
    int16 result = noErr;
    module->entry()(filterSelectorAbout, &about, &data, &result);
    if (result != noErr)
        throw hostkit::HostError("about", "the filter answered " + std::to_string(result));
    return 0;
}

namespace {

// A value of a descriptor as the terminology names it: an enumeration's name, or the number.
nlohmann::json settingValue(const hostkit::ModuleInfo& info, const hostkit::DescriptorItem& item)
{
    const hostkit::DescriptorValue& v = item.value;
    if (v.type == typeEnumerated) {
        if (const PITermEnumeration* en = info.enumeration(v.enumType))
            for (const PITermEnumEntry& e : en->entries)
                if (e.code == v.code)
                    return e.name;
        return hostkit::codeText(v.code);
    }
    return v.integer;
}

std::string settingName(const hostkit::ModuleInfo& info, const hostkit::DescriptorItem& item)
{
    if (const PITermEvent* event = info.event())
        for (const PITermParameter& q : event->parameters)
            if (q.key == item.key)
                return q.name;
    return hostkit::codeText(item.key);
}

// Two pictures of one size and layout side by side, with a dark grey gap of kDemoGap pixels between them.
constexpr std::int32_t kDemoGap = 8;

hostkit::HostImage sideBySide(const hostkit::HostImage& left, const hostkit::HostImage& right)
{
    hostkit::HostImage both =
        hostkit::makeImage(left.width * 2 + kDemoGap, left.height, left.colourPlanes, left.hasAlpha, left.depth);
    std::fill(both.samples.begin(), both.samples.end(), std::uint8_t{64});
    for (std::int32_t y = 0; y < left.height; ++y) {
        std::copy_n(left.pixel(0, y), left.rowBytes(), both.pixel(0, y));
        std::copy_n(right.pixel(0, y), right.rowBytes(), both.pixel(left.width + kDemoGap, y));
    }
    return both;
}

// "the default settings (glue normal, seed 0)", or "the settings given (...)": the glue and the seed the run used.
std::string settingsSummary(const hostkit::ModuleInfo& info, const std::optional<hostkit::Descriptor>& used, bool given)
{
    std::string parts;
    if (used)
        for (const hostkit::DescriptorItem& item : *used) {
            const std::string name = settingName(info, item);
            if (name != "glue" &&
                (hostkit::seedParameter(info) == nullptr || item.key != hostkit::seedParameter(info)->key))
                continue;
            const nlohmann::json v = settingValue(info, item);
            parts += (parts.empty() ? "" : ", ") + (name == "glue" ? std::string("glue ") : std::string("seed ")) +
                     (v.is_string() ? v.get<std::string>() : v.dump());
        }
    return std::string(given ? "the settings given" : "the default settings") +
           (parts.empty() ? "" : " (" + parts + ")");
}

std::vector<std::string> psdArguments(const CommandLine& line)
{
    const std::string& out = line.positional[1];
    if (line.size) {
        const std::size_t x = line.size->find('x');
        return {out, "3", line.size->substr(0, x), line.size->substr(x + 1)};
    }
    if (line.sameProportions)
        return {out, "2", *line.sameProportions};
    return {out, "1"};
}

// The height --same-proportions gives must be a side a PSD document can have; clamping it would change
// the proportions the option promises.
void checkProportionalHeight(const hostkit::HostImage& image, std::int64_t width)
{
    const std::int64_t height = image.width > 0 ? std::int64_t{image.height} * width / image.width : 0;
    if (height >= kPsdSideMin && height <= kPsdSideMax)
        return;
    // The widths whose heights, as the document computes them, stay within the limits.
    const std::int64_t w = image.width, h = std::max<std::int64_t>(image.height, 1);
    const std::int64_t lo = std::max<std::int64_t>(kPsdSideMin, (kPsdSideMin * w + h - 1) / h);
    const std::int64_t hi = std::min<std::int64_t>(kPsdSideMax, ((kPsdSideMax + 1) * w - 1) / h);
    const std::string fits = lo <= hi ? "; for an image of " + std::to_string(image.width) + " x " +
                                            std::to_string(image.height) + " the width must be " + std::to_string(lo) +
                                            " to " + std::to_string(hi)
                                      : "; no width keeps both sides of this image within the limits";
    throw UsageError("--same-proportions", "a width of " + std::to_string(width) + " makes the document's height " +
                                               std::to_string(height) + "; each side of a PSD document must be " +
                                               std::to_string(kPsdSideMin) + " to " + std::to_string(kPsdSideMax) +
                                               " pixels" + fits);
}

// The document a psd run writes for an input of this size and depth must fit that depth's limit; refused
// before the filter starts, so before anything is rendered or written.
void checkPsdDocument(const CommandLine& line, const hostkit::HostImage& header)
{
    const auto side = [](std::int64_t v) { return std::clamp<std::int64_t>(v, kPsdSideMin, kPsdSideMax); };
    std::int64_t width = side(header.width), height = side(header.height);
    if (line.size) {
        const std::size_t x = line.size->find('x');
        width = std::stoll(line.size->substr(0, x));
        height = std::stoll(line.size->substr(x + 1));
    } else if (line.sameProportions) {
        const std::int64_t w = std::stoll(*line.sameProportions);
        width = side(w);
        height = side(header.width > 0 ? std::int64_t{header.height} * w / header.width : 0);
    }
    const long long most = header.depth == 16 ? kPsdMostPixels16 : header.depth == 32 ? kPsdMostPixels32 : 0;
    if (most == 0 || width * height <= most)
        return;
    long long square = 1;
    while ((square + 1) * (square + 1) <= most)
        ++square;
    throw HostError(line.positional[1], "a " + std::to_string(header.depth) + "-bit PSD document holds at most " +
                                            std::to_string(most) + " pixels (" + std::to_string(square) + " x " +
                                            std::to_string(square) + "); " + std::to_string(width) + " x " +
                                            std::to_string(height) + " is " + std::to_string(width * height));
}

hostkit::HostImage readInput(const hostkit::FilterModule& module, const std::string& path)
{
    hostkit::ImageFile file = hostkit::readImageFile(path);
    hostkit::checkImageAccepted(module.info(), file.image, false, path);
    return std::move(file.image);
}

}  // namespace

int runDemo(const CommandLine& line, const std::string& programPath)
{
    const std::string output = line.positional.empty() ? "prismatoria-demo.png" : line.positional[0];
    checkRenderOutputs(line, output, "demo");
    hostkit::watchOutput(output);
    // The demo is no run of the user's: it leaves the last run's settings and the memory dots as they are.
    const ScratchState scratch;
    const std::unique_ptr<hostkit::FilterModule> module = loadModule(line, programPath);
    // Parameters not given take their defaults, and the seed is 0 unless a seed option chooses another.
    CommandLine demoLine = line;
    if (!demoLine.seed && !demoLine.randomSeed)
        demoLine.defaults = true;
    const Script script = makeScript(demoLine, *module);
    hostkit::HostImage picture = makeDemoPicture();
    hostkit::checkImageAccepted(module->info(), picture, false, "demo picture");
    // The file shows the built-in picture beside the result, so that what the filter did can be seen.
    const hostkit::HostImage original = picture;
    hostkit::checkImageFormatTakes(output, sideBySide(original, original));
    std::optional<hostkit::Descriptor> used;
    const int status = filterAndWrite(
        line, *module, picture, nullptr, {}, output, script, [&original] { return original; }, 0.0, nullptr,
        [&original](const hostkit::HostImage& result) { return sideBySide(original, result); }, &used);
    if (status == 0 && !line.quiet)
        std::printf("wrote %s: the built-in picture (left) and the filter's result on it (right), %s\n", output.c_str(),
                    settingsSummary(module->info(), used, line.makesDescriptor()).c_str());
    return status;
}

int runPsd(const CommandLine& line, const std::string& programPath)
{
    hostkit::checkOutputPath(line.positional[1], "psd");
    if (!hasExtension(line.positional[1], ".psd"))
        throw UsageError(line.positional[1], "the psd command writes a Photoshop document; its name must end in .psd");
    hostkit::watchOutput(line.positional[1]);
    const std::unique_ptr<hostkit::FilterModule> module = loadModule(line, programPath);
    const Script script = makeScript(line, *module);
    hostkit::HostImage image = readInput(*module, line.positional[0]);
    checkPsdDocument(line, image);
    if (line.sameProportions)
        checkProportionalHeight(image, std::stoi(*line.sameProportions));
    noteGlueOnFloatImage(line, module->info(), image);
    noteRepeatedSettings(line, *module, SettingsUse::Repeat);
    RunState state;
    runModuleCommand(line, *module, image, "psd", psdArguments(line), script, true);
    state.keep(line);
    return 0;
}

int runGallery(const CommandLine& line, const std::string& programPath)
{
    const std::string& sub = line.positional[0];
    hostkit::checkOutputPath(line.positional[2], "gallery " + sub);
    hostkit::watchOutput(line.positional[2]);
    const std::unique_ptr<hostkit::FilterModule> module = loadModule(line, programPath);
    const std::string& page = line.positional[2];
    if (sub == "presets") {
        hostkit::HostImage blank = blankImage();
        runModuleCommand(line, *module, blank, "gallery presets", {line.positional[1], page}, Script{}, true);
    } else {
        hostkit::HostImage image = readInput(*module, line.positional[1]);
        runModuleCommand(line, *module, image, "gallery dots", {page}, Script{}, true);
    }
    // The page's pictures are in the folder web_images beside it.
    if (!line.quiet) {
        const std::filesystem::path beside = std::filesystem::path(page).parent_path();
        const std::filesystem::path folder =
            beside.empty() ? std::filesystem::path("web_images") : beside / "web_images";
        std::printf("wrote %s and its pictures in %s/\n", page.c_str(), folder.string().c_str());
    }
    return 0;
}

int runPreset(const CommandLine& line, const std::string& programPath)
{
    const std::string& sub = line.positional[0];
    const std::string& file = line.positional[1];
    if (sub == "save") {
        hostkit::checkOutputPath(file, "preset save");
        hostkit::watchOutput(file);
    } else if (sub == "thumbnail") {
        hostkit::checkImageOutputPath(line.positional[2], "preset thumbnail");
        hostkit::watchOutput(line.positional[2]);
    }
    const std::unique_ptr<hostkit::FilterModule> module = loadModule(line, programPath);
    const hostkit::ModuleInfo& info = module->info();
    if (sub == "show") {
        const hostkit::Descriptor settings = presetDescriptor(line, *module, file);
        if (line.json) {
            nlohmann::ordered_json j;
            for (const hostkit::DescriptorItem& item : settings)
                j[settingName(info, item)] = settingValue(info, item);
            std::printf("%s\n", j.dump(2).c_str());
        } else {
            for (const hostkit::DescriptorItem& item : settings) {
                const nlohmann::json v = settingValue(info, item);
                std::printf("%s: %s\n", settingName(info, item).c_str(),
                            v.is_string() ? v.get<std::string>().c_str() : v.dump().c_str());
            }
        }
        return 0;
    }
    if (sub == "save") {
        const Script script = makeScript(line, *module);
        hostkit::HostImage image = line.thumbnailFrom ? readInput(*module, *line.thumbnailFrom) : blankImage();
        noteRepeatedSettings(line, *module, SettingsUse::Save);
        runModuleCommand(line, *module, image, "preset save", {file, line.thumbnailFrom ? "1" : "0"}, script, false);
        return 0;
    }
    hostkit::HostImage blank = blankImage();
    const hostkit::CommandOutcome outcome =
        runModuleCommand(line, *module, blank, "preset thumbnail", {file}, Script{}, false);
    if (!outcome.picture)
        throw HostError(file, "the filter answered no picture for the preset");
    hostkit::writeImageFile(line.positional[2], *outcome.picture);
    return 0;
}

}  // namespace app
