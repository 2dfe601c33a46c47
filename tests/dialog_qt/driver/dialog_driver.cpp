// Opens the main dialog on an image file (or a built-in test picture) on whatever display Qt finds, and
// prints how it closed and the settings it closed with: for looking at the dialog and using it by hand.
#include <cstdio>
#include <exception>
#include <string>

#include "hostkit/image_file.h"
#include "settings/settings_ops.h"
#include "tests/dialog_qt/dialog_harness.h"

int main(int argc, char** argv)
{
    try {
        hostkit::HostImage image = argc > 1 ? hostkit::readImageFile(argv[1]).image : dialogtest::testImage(1000, 800);
        Settings settings{};
        resetSettingsToDefaults(settings);
        const dialogtest::DialogOutcome outcome = dialogtest::runDialog(image, settings, nullptr);
        if (outcome.result < 0) {
            std::fprintf(stderr, "dialog_qt_driver: %s\n", outcome.message.c_str());
            return 1;
        }
        const Settings& s = outcome.settings;
        std::printf("%s renders=%d glue=%d overlap=%d softness=%d warping=%d complexity=%d zoom=%d color=%d hue=%d "
                    "stripes=%d doublure=%d shape=%d stripeKind=%d merge=%d seed=%d name=\"%s\"\n",
                    outcome.result == 1 ? "ok" : "cancel", outcome.renders, s.glue, s.overlap, s.softness, s.warping,
                    s.complexity, s.zoom, s.color, s.hue, s.stripes, s.doublure, s.shape, s.stripeKind, s.merge,
                    s.randomSeed, s.settingsName);
        return outcome.result == 1 ? 0 : 3;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "dialog_qt_driver: %s\n", error.what());
        return 1;
    }
}
