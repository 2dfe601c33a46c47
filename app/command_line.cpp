// Parsing the command line: one table of options says which subcommands take each and whether it has a value.
#include "app/command_line.h"

#include <algorithm>
#include <charconv>

#include "hostkit/errors.h"

namespace app {

namespace {

using hostkit::UsageError;

constexpr const char* kCommands = "apply, describe, demo";

struct OptionSpec {
    const char* name;
    bool takesValue;
    const char* commands;  // space-separated subcommands that accept it
};

constexpr OptionSpec kOptions[] = {
    {"--help", false, "apply describe demo"},
    {"--json", false, "describe"},
    {"--plugins", true, "apply describe demo"},
    {"--mask", true, "apply"},
    {"--threads", true, "apply demo"},
    {"--progress", false, "apply demo"},
    {"--quiet", false, "apply demo"},
    {"--timing", false, "apply demo"},
    {"--action", true, "apply demo"},
    {"--record", true, "apply demo"},
    {"--set", true, "apply demo"},
    {"--seed", true, "apply demo"},
    {"--defaults", false, "apply demo"},
    {"--preset", true, "apply demo"},
};

bool commandTakes(const OptionSpec& spec, const std::string& command)
{
    const std::string list = std::string(" ") + spec.commands + " ";
    return list.find(" " + command + " ") != std::string::npos;
}

void store(CommandLine& line, const std::string& name, const std::string& value)
{
    if (name == "--help")
        line.help = true;
    else if (name == "--json")
        line.json = true;
    else if (name == "--plugins")
        line.plugins = value;
    else if (name == "--mask")
        line.mask = value;
    else if (name == "--threads") {
        int n = 0;
        const auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
        if (ec != std::errc() || p != value.data() + value.size() || n < 1 || n > 100)
            throw UsageError("--threads", "'" + value + "' is not a thread count from 1 to 100");
        line.threads = n;
    } else if (name == "--progress")
        line.progress = ProgressMode::Always;
    else if (name == "--quiet")
        line.progress = ProgressMode::Never;
    else if (name == "--timing")
        line.timing = true;
    else if (name == "--action")
        line.action = value;
    else if (name == "--record")
        line.record = value;
    else if (name == "--set")
        line.sets.push_back(value);
    else if (name == "--seed")
        line.seed = value;
    else if (name == "--defaults")
        line.defaults = true;
    else if (name == "--preset")
        throw UsageError("--preset", "reading preset files is not available yet; use --action FILE.json or --set NAME=VALUE");
}

}  // namespace

CommandLine parseCommandLine(const std::vector<std::string>& args)
{
    CommandLine line;
    if (args.empty())
        throw UsageError("prismatoria", std::string("no command given; the commands are ") + kCommands +
                                            " (prismatoria --help tells more)");
    const std::string& first = args[0];
    if (first == "--help" || first == "-h" || first == "help") {
        line.help = true;
        if (first == "help" && args.size() > 1)
            line.command = args[1];
        if (!line.command.empty() && line.command != "apply" && line.command != "describe" && line.command != "demo")
            throw UsageError(line.command, std::string("unknown command; the commands are ") + kCommands);
        return line;
    }
    if (first == "edit" || first == "psd" || first == "gallery" || first == "preset")
        throw UsageError(first, std::string("this command is not available yet; the commands are ") + kCommands);
    if (first != "apply" && first != "describe" && first != "demo") {
        if (!first.empty() && first[0] == '-')
            throw UsageError(first, std::string("unknown option; give a command first: ") + kCommands);
        throw UsageError(first, std::string("unknown command; the commands are ") + kCommands);
    }
    line.command = first;

    bool onlyPositional = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (onlyPositional || arg.size() < 2 || arg[0] != '-') {
            line.positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            onlyPositional = true;
            continue;
        }
        const std::string name = arg == "-h" ? "--help" : arg.substr(0, arg.find('='));
        const auto spec = std::find_if(std::begin(kOptions), std::end(kOptions),
                                       [&](const OptionSpec& s) { return name == s.name; });
        if (spec == std::end(kOptions))
            throw UsageError(name, "unknown option (prismatoria " + line.command + " --help lists the options)");
        if (!commandTakes(*spec, line.command))
            throw UsageError(name, "the " + line.command + " command does not take this option");
        std::string value;
        if (spec->takesValue) {
            if (arg.find('=') != std::string::npos)
                value = arg.substr(arg.find('=') + 1);
            else if (i + 1 < args.size())
                value = args[++i];
            else
                throw UsageError(name, "needs a value");
        } else if (arg.find('=') != std::string::npos) {
            throw UsageError(name, "takes no value");
        }
        store(line, name, value);
    }
    if (line.help)
        return line;

    const std::size_t n = line.positional.size();
    if (line.command == "apply" && n != 2)
        throw UsageError("apply", "needs INPUT and OUTPUT, got " + std::to_string(n) + " file name" + (n == 1 ? "" : "s"));
    if (line.command == "describe" && n != 0)
        throw UsageError("describe", "takes no file names");
    if (line.command == "demo" && n > 1)
        throw UsageError("demo", "takes at most one file name, OUTPUT");
    if (line.action && line.defaults)
        throw UsageError("--defaults", "cannot be combined with --action, which gives all the values");
    return line;
}

std::string helpText(const std::string& command)
{
    static const std::string scripting =
        "Scripting options (any of them makes the filter take its values from the command line instead of\n"
        "repeating the settings of its last successful run):\n"
        "  --action FILE.json   replay an action: all values from the file (as --record writes it)\n"
        "  --set NAME=VALUE     set one parameter; repeatable. NAME as 'prismatoria describe' lists it, with\n"
        "                       dashes or without spaces ('stripe kind', stripe-kind, stripeKind) or its key;\n"
        "                       VALUE a number within the parameter's range, or an enumeration name or code\n"
        "                       (glue=multiply, glue=GL09). Parameters not set take their defaults.\n"
        "  --seed N             the random seed\n"
        "  --defaults           every parameter at its default\n"
        "  --record FILE.json   write what the filter recorded at the end of the run as an action file\n"
        "  --preset FILE.sa9    not available yet\n"
        "When values are given but no seed, the program chooses one and prints it (\"seed: N\").\n";
    static const std::string running =
        "Running options:\n"
        "  --plugins DIR        the folder of filter modules (default: $PRISMATORIA_PLUGINS, else the\n"
        "                       plugins folder beside the program)\n"
        "  --threads N          at most N worker threads (1 to 100): the filter runs on N processors\n"
        "  --progress           show progress: a bar on a terminal, lines otherwise\n"
        "  --quiet              show no progress (by default a bar appears when standard error is a terminal)\n"
        "  --timing             print how long reading, rendering and writing took, and the\n"
        "                       megapixels rendered per second, on standard error\n";
    if (command == "apply")
        return "Usage: prismatoria apply INPUT OUTPUT [options]\n\n"
               "Runs the filter on INPUT without its dialog and writes the result to OUTPUT. The file format\n"
               "follows OUTPUT's extension (PNG, TIFF, OpenEXR, JPEG, ...); grey, grey with alpha, RGB and RGBA\n"
               "images at 8 bits, 16 bits and 32-bit float are read. OUTPUT is written through a temporary file\n"
               "and appears only when complete.\n\n"
               "  --mask FILE          a grey 8-bit image of INPUT's size: the selection the filter fades by\n\n" +
               scripting + "\n" + running +
               "\nExit status: 0 success, 1 failure, 2 usage error, 3 cancelled.\n";
    if (command == "describe")
        return "Usage: prismatoria describe [--json] [--plugins DIR]\n\n"
               "Prints what the filter module publishes: its menu name, category, version, entry point, the\n"
               "image modes it accepts, its enable rules and filter case information, and every scripting\n"
               "parameter with its name, key, type, enumeration values and range.\n\n"
               "  --json               print it as one JSON object\n"
               "  --plugins DIR        the folder of filter modules\n";
    if (command == "demo")
        return "Usage: prismatoria demo [OUTPUT] [options]\n\n"
               "Runs the filter, as apply does, on a built-in test picture (colour gradients, colour patches and\n"
               "a grey ramp, 512 x 384 RGB) and writes the result to OUTPUT, by default prismatoria-demo.png.\n\n" +
               scripting + "\n" + running;
    return "Usage: prismatoria COMMAND [options]\n\n"
           "Commands:\n"
           "  apply INPUT OUTPUT [options]   run the filter on an image file without its dialog\n"
           "  describe [--json]              the filter module's property list and scripting terminology\n"
           "  demo [OUTPUT]                  run the filter on a built-in picture (prismatoria-demo.png)\n\n"
           "Not available yet: edit, psd, gallery, preset.\n\n"
           "prismatoria COMMAND --help tells the options of a command.\n"
           "Exit status: 0 success, 1 failure, 2 usage error, 3 cancelled. Errors are one line on standard\n"
           "error: \"prismatoria: error: WHERE: WHAT\".\n";
}

}  // namespace app
