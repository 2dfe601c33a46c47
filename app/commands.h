// The subcommands of prismatoria; each returns the exit status or throws a HostError or UsageError.
#pragma once
#include <string>

#include "app/command_line.h"

namespace app {

int runApply(const CommandLine& line, const std::string& programPath);
int runDescribe(const CommandLine& line, const std::string& programPath);
int runDemo(const CommandLine& line, const std::string& programPath);
int runPsd(const CommandLine& line, const std::string& programPath);
int runGallery(const CommandLine& line, const std::string& programPath);
int runPreset(const CommandLine& line, const std::string& programPath);

}  // namespace app
