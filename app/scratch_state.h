// A private working-file folder for one run that must leave the filter's state as it was (the demo).
#pragma once
#include <optional>
#include <string>
#include <vector>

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

// The filter's state folder for a run whose files count only when its output is written whole (apply, edit,
// psd). While it lives, $PRISMATORIA_STATE_DIR names a staging folder inside the state folder that holds hard
// links to the state's files (".run-HOST-PID-XXXXXX"; one left by a run that was killed outright goes at the
// next run on that machine), so the filter reads them as they are; what it writes replaces the links there
// (its files are written through a temporary file and a rename) and leaves the state's own files alone. keep()
// moves the files the run wrote into the state folder; without keep() the run leaves the state as it was.
// When no staging folder can be made (a state folder that takes no new entries), the run uses the state
// folder itself, as without staging.
class StagedState {
public:
    StagedState();
    ~StagedState();
    StagedState(const StagedState&) = delete;
    StagedState& operator=(const StagedState&) = delete;

    // Moves every file the run wrote into the state folder; returns the paths (in the state folder) that
    // could not be replaced there, whose older files stay.
    std::vector<std::string> keep();
    // text with the staging folder's path replaced by the state folder's, for the filter's messages.
    std::string stateText(std::string text) const;

private:
    std::string state_;  // the state folder, with its final "/"
    std::string stage_;  // the staging folder, with its final "/"; empty when the run uses state_ directly
    std::optional<std::string> previous_;
};

// Removes the scratch folder of a run in progress and the files in it; safe to call from a signal handler.
void removeScratchState();

}  // namespace app
