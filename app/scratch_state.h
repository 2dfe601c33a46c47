// A private working-file folder for one run that must leave the filter's state as it was (the demo).
#pragma once
#include <optional>
#include <string>

namespace app {

// While it lives, $PRISMATORIA_STATE_DIR names a fresh private folder, so that the filter neither reads nor
// replaces the last run's settings or the memory dots; the folder and its files go when it ends.
class ScratchState {
public:
    ScratchState();
    ~ScratchState();
    ScratchState(const ScratchState&) = delete;
    ScratchState& operator=(const ScratchState&) = delete;

private:
    std::string folder_;
    std::optional<std::string> previous_;
};

// Removes the scratch folder of a run in progress and the files in it; safe to call from a signal handler.
void removeScratchState();

}  // namespace app
