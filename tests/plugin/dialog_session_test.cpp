// The module's side of the dialog over its own working files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "plugin/dialog_session.h"
#include "settings/settings_ops.h"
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

}  // namespace
