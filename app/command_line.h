// The prismatoria command line: subcommands, their options, and the help texts that describe them.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace app {

enum class ProgressMode {
    Auto,
    Always,
    Never
};

struct CommandLine {
    std::string command;  // apply, describe, demo, psd, gallery, preset; empty for the program's own --help
    std::vector<std::string> positional;  // for gallery and preset the first is the subcommand
    bool help = false;
    bool version = false;  // prismatoria --version
    bool bare = false;     // no arguments at all: the usage goes to standard error, status 2
    bool json = false;
    std::optional<std::string> mask;
    std::optional<std::string> plugins;
    std::optional<std::string> action;
    std::optional<std::string> record;
    std::vector<std::string> sets;
    std::optional<std::string> seed;
    bool defaults = false;    // the default settings with seed 0, unless a seed option chooses another
    bool randomSeed = false;  // --random-seed: a seed the program chooses
    std::optional<int> threads;
    ProgressMode progress = ProgressMode::Auto;
    bool quiet = false;  // nothing on standard error but errors
    bool timing = false;
    std::optional<int> compression;  // 0..9 for PNG and TIFF output
    std::optional<int> quality;      // 1..100 for JPEG output
    std::optional<std::string> preset;
    std::optional<std::string> size;             // psd --size WxH
    std::optional<std::string> sameProportions;  // psd --same-proportions WIDTH
    std::optional<std::string> thumbnailFrom;    // preset save --thumbnail-from INPUT
    std::optional<std::string> outDir;           // batch --out-dir DIR
    std::optional<std::string> format;           // batch --format EXT
    std::vector<std::string> lists;              // batch --list FILE (- for standard input), repeatable
    bool recursive = false;                      // batch --recursive
    bool skipExisting = false;                   // batch --skip-existing
    bool seedPerFile = false;                    // batch --seed-per-file
    std::optional<int> jobs;                     // batch --jobs N
    std::optional<std::pair<int, int>> shard;    // batch --shard K/N

    // Whether any option makes a scripting descriptor instead of repeating the cached settings.
    bool makesDescriptor() const { return action || preset || !sets.empty() || seed || defaults || randomSeed; }
};

// Parses argv; throws hostkit::UsageError for unknown commands and options, missing values and wrong counts.
CommandLine parseCommandLine(const std::vector<std::string>& args);

// The help of the program (command empty) or of one subcommand, made from the tables of commands and options.
std::string helpText(const std::string& command);

// Whether path's file name ends in extension (given in lower case), in any case, after a name of its own.
bool hasExtension(const std::string& path, std::string_view extension);

// The program's version, as --version prints it.
std::string versionText();

// The sides a PSD document may have, in pixels.
inline constexpr int kPsdSideMin = 2;
inline constexpr int kPsdSideMax = 30000;
// The most pixels a PSD document holds at 16 and 32 bits: its layer section's length is a 32-bit field
// (at 8 bits any pair of sides fits). The module refuses the same sizes.
inline constexpr long long kPsdMostPixels16 = 536870892;
inline constexpr long long kPsdMostPixels32 = 268435443;

}  // namespace app
