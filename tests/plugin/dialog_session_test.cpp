// The module's side of the dialog over its own working files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "dialog/dialog_host.h"
#include "plugin/dialog_session.h"
#include "plugin/working_memory.h"
#include "settings/settings_ops.h"
#include "tests/render/render_fixtures.h"
#include "tests/support/scratch_folder.h"

namespace {

// A snapshot with file keeps every field the preset file can hold, so that Undo over it brings back the
// settings as they were, the vectors too (which the file keeps to two decimals).
TEST(ModuleDialogHost, UndoFilesKeepTheWholeSettings)
{
    ScratchFolder state;
    setenv("PRISMATORIA_STATE_DIR", state.path.c_str(), 1);
    FilterRecord record{};
    ParameterBlock parameters{};
    PluginGlobals globals{};
    std::intptr_t data = 0;
    int16 result = 0;
    HostCall call{&record, &parameters, &globals, &data, &result};
    ModuleDialogHost host(call);

    Settings stored{};
    resetSettingsToDefaults(stored);
    stored.overlap = 37;
    stored.auxVector1[0] = 0.25f;
    stored.auxVector1[2] = -0.5f;
    host.writeUndoFile(1, stored);

    Settings read{};
    resetSettingsToDefaults(read);
    host.readUndoFile(1, read);
    EXPECT_EQ(read.overlap, 37);
    EXPECT_FLOAT_EQ(read.auxVector1[0], 0.25f);
    EXPECT_FLOAT_EQ(read.auxVector1[2], -0.5f);
    unsetenv("PRISMATORIA_STATE_DIR");
}

// A stop said while the layer renders ends the export with nothing written, even when the question would
// say yes again afterwards.
TEST(ModuleDialogHost, APsdExportStoppedWhileItRendersWritesNothing)
{
    ScratchFolder folder;
    hostkit::HostImage image = hostkit::makeImage(600, 300, 3, false, 8);
    hostkit::FilterHost filterHost(image);
    rendertest::ModuleRecords records;
    records.parameters.psdWidth = 600;
    records.parameters.psdHeight = 300;
    ASSERT_TRUE(allocateWorkingMemory(records.globals));
    const std::string path = folder.file("stopped.psd");
    int asked = 0;
    std::int32_t result = 0;
    rendertest::runInHost(filterHost, records, [&](HostCall& call) {
        ModuleDialogHost host(call);
        // Yes before the render, no at its first tile, yes ever after.
        result = host.exportPsd(path, [&asked] { return ++asked != 2; });
    });
    releaseWorkingMemory(records.globals);
    EXPECT_EQ(result, kPsdExportStopped);
    EXPECT_EQ(asked, 2) << "nothing is asked once it said no";
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
