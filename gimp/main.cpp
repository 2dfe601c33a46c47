// prismatoria-gimp: a GIMP 2.10 plug-in that hosts the Prismatoria filter module on the active drawable,
// through the same host library as the prismatoria program.
#include <gegl.h>
#include <libgimp/gimp.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gimp/drawable_pixels.h"
#include "gimp/procedure.h"
#include "hostkit/errors.h"
#include "hostkit/filter_host.h"
#include "hostkit/module.h"
#include "hostkit/run.h"
#include "hostkit/scripting.h"

namespace {

using namespace gimpbridge;

// Gives loadModule its starting point. The path comes from the process itself, so finding the
// module does not depend on the folder GIMP was started in.
std::string programPath()
{
    std::array<char, PATH_MAX> path{};
    // readlink adds no terminating null and returns the number of bytes written, so the string is
    // built from pointer and length. A result of 0 or -1 falls back to the bare program name.
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
    return n > 0 ? std::string(path.data(), static_cast<std::size_t>(n)) : std::string("prismatoria-gimp");
}

std::unique_ptr<hostkit::FilterModule> loadModule()
{
    return hostkit::findFilterModule(hostkit::pluginsFolder(std::nullopt, programPath()));
}

// Any exception while loading the module or describing its arguments is printed and ends the query
// before gimp_install_procedure, so GIMP then gets no procedure and no menu entry.
void query()
{
    std::unique_ptr<hostkit::FilterModule> module;
    // Declared outside the try block because params keeps raw pointers into these strings until
    // gimp_install_procedure has read them.
    std::vector<ProcedureArgument> arguments;
    try {
        module = loadModule();
        arguments = filterArguments(module->info());
    } catch (const std::exception& e) {
        g_printerr("prismatoria-gimp: %s\n", e.what());
        return;
    }
    std::vector<GimpParamDef> params = {
        {GIMP_PDB_INT32, const_cast<gchar*>("run-mode"),
         const_cast<gchar*>("The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1), RUN-WITH-LAST-VALS (2) }")},
        {GIMP_PDB_IMAGE, const_cast<gchar*>("image"), const_cast<gchar*>("Input image")},
        {GIMP_PDB_DRAWABLE, const_cast<gchar*>("drawable"), const_cast<gchar*>("Input drawable")},
    };
    // Each entry borrows the argument's characters, so the arguments vector must not be changed or
    // destroyed between this loop and the install call.
    for (const ProcedureArgument& a : arguments)
        params.push_back(
            {GIMP_PDB_INT32, const_cast<gchar*>(a.name.c_str()), const_cast<gchar*>(a.description.c_str())});

    const hostkit::ModuleInfo& info = module->info();
    const PITermEvent* event = info.event();
    // filterArguments has already thrown for a module without an event, so here the fallback to
    // the module's name serves an empty description.
    const std::string blurb = event && !event->description.empty() ? event->description : info.properties.name;
    const std::string help = "Runs the " + info.properties.name +
                             " filter module on the drawable, within its selection. Interactively it opens the "
                             "filter's dialog; from scripts it takes one argument per filter parameter; repeated, "
                             "it uses the settings of the last run.";
    // The type list leaves out indexed images, which readDrawable would refuse. The parameter
    // count is the three leading arguments plus one per filter parameter.
    gimp_install_procedure(kProcedureName, blurb.c_str(), help.c_str(), "Kestrel Works", "Kestrel Works", "2026",
                           kMenuLabel, "RGB*, GRAY*", GIMP_PLUGIN, static_cast<gint>(params.size()), 0, params.data(),
                           nullptr);
    gimp_plugin_menu_register(kProcedureName, kMenuPath);
}

// The return values of a run: the status and, when it failed, the message GIMP shows for it.
struct Reply {
    GimpParam values[2];
    std::string message;
};
// Has static storage because GIMP reads the returned array, and the string it points to, after run
// has returned.
Reply reply;

void answer(GimpPDBStatusType status, const std::string& message, GimpRunMode mode, gint* count, GimpParam** values)
{
    reply.values[0].type = GIMP_PDB_STATUS;
    reply.values[0].data.d_status = status;
    *count = 1;
    *values = reply.values;
    // Success, cancellation and an empty message answer with the status alone, so the count stays
    // 1.
    if (status == GIMP_PDB_SUCCESS || status == GIMP_PDB_CANCEL || message.empty())
        return;
    // The text is copied first because d_string must point into storage that outlives the caller's
    // string.
    reply.message = message;
    reply.values[1].type = GIMP_PDB_STRING;
    reply.values[1].data.d_string = const_cast<gchar*>(reply.message.c_str());
    *count = 2;
    // Only an interactive run shows the message here; other modes leave it to the caller through
    // the second return value.
    if (mode == GIMP_RUN_INTERACTIVE)
        gimp_message(reply.message.c_str());
}

// Runs the filter; the status to answer and, for a failure, its message.
std::pair<GimpPDBStatusType, std::string> filterDrawable(gint paramCount, const GimpParam* param)
{
    // Reads the first three parameters unchecked, so run must have tested paramCount against
    // kLeadingArguments.
    const auto mode = static_cast<GimpRunMode>(param[0].data.d_int32);
    const std::int32_t image = param[1].data.d_image;
    const std::int32_t drawable = param[2].data.d_drawable;
    // Before any work: the call must name a drawable of its image, and one GIMP lets be written.
    if (const std::string why = whyNotTogether(image, drawable); !why.empty())
        return {GIMP_PDB_CALLING_ERROR, std::string(kProcedureName) + ": " + why};
    if (const std::string why = whyNotModifiable(drawable); !why.empty())
        return {GIMP_PDB_EXECUTION_ERROR, std::string(kProcedureName) + ": " + why};
    const std::unique_ptr<hostkit::FilterModule> module = loadModule();
    const hostkit::ModuleInfo& info = module->info();

    hostkit::RunOptions options;
    // A run with the last values takes neither branch, so options stays as constructed, with no
    // descriptor and no request for a dialog.
    if (mode == GIMP_RUN_NONINTERACTIVE) {
        std::vector<std::int32_t> values;
        // With paramCount 8, indices 3 to 7 give five values; descriptorFromArguments checks that
        // count against the module's parameters.
        for (gint i = kLeadingArguments; i < paramCount; ++i)
            values.push_back(param[i].data.d_int32);
        try {
            options.descriptor = descriptorFromArguments(info, values);
        } catch (const hostkit::UsageError& e) {
            // Caught here so that a bad argument is answered as a calling error; the handler in
            // run would answer it as an execution error.
            return {GIMP_PDB_CALLING_ERROR, std::string(kProcedureName) + ": " + e.what()};
        }
    } else if (mode == GIMP_RUN_INTERACTIVE) {
        options.mayShowDialog = true;
        options.playMode = plugInDialogDisplay;
    }

    std::optional<DrawablePixels> pixels = readDrawable(image, drawable);
    // A selection that misses the drawable counts as success, with nothing run or written.
    if (!pixels)
        return {GIMP_PDB_SUCCESS, ""};
    hostkit::checkImageAccepted(info, pixels->image, pixels->mask.has_value(), "Prismatoria");

    hostkit::HostSetup setup;
    // The mask is passed as a pointer into pixels, so pixels must stay in place for as long as the
    // host uses it.
    setup.mask = pixels->mask ? &*pixels->mask : nullptr;
    // INT16_MAX is 32767: a side of 32767 leaves the flag off, and 32768 sets it.
    setup.useBigDocument = pixels->image.width > INT16_MAX || pixels->image.height > INT16_MAX;
    std::array<PIFilterCaseInfo, 7> cases{};
    std::copy(std::begin(info.properties.filterCases), std::end(info.properties.filterCases), cases.begin());
    setup.filterCases = cases;

    gimp_progress_init(info.properties.name.c_str());
    hostkit::RunOutcome outcome;
    {
        hostkit::FilterHost host(pixels->image, setup);
        // The dialog belongs to the image window the filter was started from, and is centred on it.
        if (mode == GIMP_RUN_INTERACTIVE)
            if (const gint32 display = gimp_default_display(); display > 0)
                host.platformData.hwnd = gimp_display_get_window_handle(display);
        // A total of zero or less is skipped to avoid dividing by it; 25 of 100 reports 0.25.
        host.onProgress = [](int32 done, int32 total) {
            if (total > 0)
                gimp_progress_update(static_cast<double>(done) / total);
        };
        outcome = hostkit::runFilter(module->entry(), host, options);
    }
    gimp_progress_end();
    // Cancellation is tested before the failures so that it carries no message. This and both
    // failure returns come before writeDrawable, which leaves the drawable untouched.
    if (outcome.result == userCanceledErr)
        return {GIMP_PDB_CANCEL, ""};
    if (outcome.result != noErr && !outcome.message.empty())
        return {GIMP_PDB_EXECUTION_ERROR, info.properties.name + ": " + outcome.message};
    // Without a message of its own, the failure is described by the step that failed and its
    // result code.
    if (outcome.result != noErr)
        return {GIMP_PDB_EXECUTION_ERROR, info.properties.name + ": the " +
                                              hostkit::selectorName(outcome.failedSelector) + " step answered " +
                                              hostkit::resultCodeText(outcome.result)};
    writeDrawable(image, *pixels);
    // A non-interactive caller decides for itself when to flush the displays, which lets a script
    // run several steps first.
    if (mode != GIMP_RUN_NONINTERACTIVE)
        gimp_displays_flush();
    return {GIMP_PDB_SUCCESS, ""};
}

void run(const gchar* /*name*/, gint paramCount, const GimpParam* param, gint* returnCount, GimpParam** returnValues)
{
    // GEGL must be initialised before readDrawable and writeDrawable use its buffers.
    gegl_init(nullptr, nullptr);
    // With no parameters there is no mode to read; taking it as non-interactive keeps answer from
    // showing a message.
    const auto mode = paramCount > 0 ? static_cast<GimpRunMode>(param[0].data.d_int32) : GIMP_RUN_NONINTERACTIVE;
    if (paramCount < kLeadingArguments) {
        answer(GIMP_PDB_CALLING_ERROR, std::string(kProcedureName) + ": needs the run mode, image and drawable", mode,
               returnCount, returnValues);
        return;
    }
    // GIMP calls run from C code, so exceptions are turned into an execution error here instead of
    // passing through it.
    try {
        const auto [status, message] = filterDrawable(paramCount, param);
        answer(status, message, mode, returnCount, returnValues);
    } catch (const std::exception& e) {
        answer(GIMP_PDB_EXECUTION_ERROR, e.what(), mode, returnCount, returnValues);
    }
}

}  // namespace

// The two null entries mean that no init or quit callback is wanted. MAIN refers to this structure
// by name, so the name must stay.
const GimpPlugInInfo PLUG_IN_INFO = {nullptr, nullptr, query, run};

MAIN()
