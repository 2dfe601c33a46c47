// Runs the real dialog over an in-memory image: the controller of the library, the Qt view library loaded
// from the plug-ins folder as the module loads it, and a host of the test's own that renders the preview
// through render/ inside a host call of hostkit's FilterHost.
#pragma once
#include <gtest/gtest.h>

#include <QDialog>
#include <QImage>
#include <QPoint>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dialog/dialog_controller.h"
#include "hostkit/image.h"
#include "settings/settings.h"
#include "tests/support/scratch_folder.h"

namespace dialogtest {

// One preview picture as the host drew it: planar 8-bit, planes one after another.
struct PreviewPicture {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t planes = 0;
    std::vector<std::uint8_t> samples;
};

// What the driver sees while the dialog is open.
struct OpenDialog {
    QDialog& window;
    DialogController& controller;
    int& renders;                 // filtered preview renders so far
    PreviewPicture& lastPreview;  // the buffer of the latest one
};

struct DialogOutcome {
    int result = 0;       // what prismatoriaDialogRun answered
    std::string message;  // its message when it answered -1
    Settings settings{};  // Settings when the dialog had closed
    int renders = 0;
};

// A view test under the offscreen platform. Every opening stores its settings in a memory dot's file of
// the working folder: here one of the test's own, never the person's.
class OffscreenViewTest : public ::testing::Test {
protected:
    void SetUp() override { setenv("QT_QPA_PLATFORM", "offscreen", 1); }
    ScratchFolder state;
    ScopedEnv stateDir{"PRISMATORIA_STATE_DIR", state.path.c_str()};
};

// The view library as the build puts it beside the module.
std::string dialogLibraryPath();

// Opens the dialog on image with settings; once its modal loop runs, drive is called with it, and the
// harness presses Escape if drive left the dialog open. Without drive the dialog is left to the person.
DialogOutcome runDialog(hostkit::HostImage& image, const Settings& settings,
                        const std::function<void(OpenDialog&)>& drive);

// The centre of a rectangle of client pixels, or of a control's rectangle.
QPoint centreOf(PixelRect r);
QPoint centreOf(int id);

// Runs the event loop until done() holds or ms milliseconds have passed; false when the time ran out.
bool waitFor(const std::function<bool()>& done, int ms);

// A grey-and-colour test picture with structure in every plane.
hostkit::HostImage testImage(std::int32_t width, std::int32_t height, int depth = 8, int colourPlanes = 3);

}  // namespace dialogtest
