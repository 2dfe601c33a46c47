// The subcommands of prismatoria; each returns the exit status or throws a HostError or UsageError.
#pragma once
#include <string>

#include "app/command_line.h"
#include "hostkit/run.h"

namespace app {

int runApply(const CommandLine& line, const std::string& programPath);
int runEdit(const CommandLine& line, const std::string& programPath);
int runDescribe(const CommandLine& line, const std::string& programPath);
int runAbout(const CommandLine& line, const std::string& programPath);
int runDemo(const CommandLine& line, const std::string& programPath);
int runPsd(const CommandLine& line, const std::string& programPath);
int runGallery(const CommandLine& line, const std::string& programPath);
int runPreset(const CommandLine& line, const std::string& programPath);
int runBatch(const CommandLine& line, const std::string& programPath);  // batch_command.cpp

// The body of apply and edit: INPUT filtered into OUTPUT; openDialog opens the filter's dialog whatever the
// values say (edit), otherwise only an action whose play mode asks for it does.
int filterImageFile(const CommandLine& line, const std::string& programPath, bool openDialog);

// The end of a run that showed or tried to show the dialog and did not finish: 3 after Cancel, else the
// error, named by the filter's own reason when it gave one (edit_command.cpp).
int dialogRunFailed(const CommandLine& line, const hostkit::RunOutcome& outcome, const std::string& output);

}  // namespace app
