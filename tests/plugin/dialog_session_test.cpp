// The module's side of the dialog over its own working files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "dialog/dialog_host.h"
#include "files/working_files.h"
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

// The memory-dots page from the dialog leaves off the dots whose files cannot be read and names them; with
// no dot left, no page is written.
TEST(ModuleDialogHost, TheDotsPageLeavesOffUnreadableDotsAndNamesThem)
{
    ScratchFolder state;
    setenv("PRISMATORIA_STATE_DIR", state.path.c_str(), 1);
    hostkit::HostImage image = hostkit::makeImage(60, 40, 3, false, 8);
    hostkit::FilterHost filterHost(image);
    rendertest::ModuleRecords records;
    ASSERT_TRUE(allocateWorkingMemory(records.globals));
    PluginGlobals& g = records.globals;
    buildSamplingTable(g.engineMemory->sampling);
    g.presetThumbnail = createTiledImage(&g.engineMemory->sampling, kPresetThumbnailSide, kPresetThumbnailSide,
                                         PixelFormat::Rgba8, kEdgeModeClamp);
    ASSERT_NE(g.presetThumbnail, nullptr);
    std::array<bool, kMemoryDotCount> holds{};
    holds[0] = holds[1] = true;  // dot 1's file is missing, dot 2's is empty
    std::FILE* empty = std::fopen(dotFilePath(1).path, "wb");
    ASSERT_NE(empty, nullptr);
    std::fclose(empty);
    const std::string none = state.file("none.html"), some = state.file("some.html");
    bool noneWritten = true, someWritten = false;
    std::string noneLeftOff, someLeftOff;
    rendertest::runInHost(filterHost, records, [&](HostCall& call) {
        ModuleDialogHost host(call);
        noneWritten = host.writeMemoryDotsPage(none, holds, noneLeftOff);
        Settings s{};
        resetSettingsToDefaults(s);
        host.writeUndoFile(0, s);
        std::filesystem::copy_file(undoFilePath(0).path, dotFilePath(2).path);
        holds[2] = true;
        someWritten = host.writeMemoryDotsPage(some, holds, someLeftOff);
    });
    releaseWorkingMemory(records.globals);
    unsetenv("PRISMATORIA_STATE_DIR");
    EXPECT_FALSE(noneWritten);
    EXPECT_FALSE(std::filesystem::exists(none));
    EXPECT_EQ(noneLeftOff, "dot 1 (no such file); dot 2 (the file is empty)");
    EXPECT_TRUE(someWritten);
    EXPECT_TRUE(std::filesystem::exists(some));
    EXPECT_EQ(someLeftOff, noneLeftOff);
}

}  // namespace
