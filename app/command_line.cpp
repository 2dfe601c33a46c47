// Parsing the command line: one table of options says which subcommands take each and whether it has a value.
#include "app/command_line.h"

#include <algorithm>
#include <charconv>

#include "app/commands.h"
#include "hostkit/errors.h"

namespace app {

namespace {

using hostkit::UsageError;

constexpr const char* kCommands = "apply, edit, describe, demo, psd, gallery, preset";

bool isCommand(const std::string& name)
{
    return name == "apply" || name == "edit" || name == "describe" || name == "demo" || name == "psd" ||
           name == "gallery" || name == "preset";
}

struct OptionSpec {
    const char* name;
    bool takesValue;
    const char* commands;  // space-separated subcommands that accept it
};

constexpr OptionSpec kOptions[] = {
    {"--help", false, "apply edit describe demo psd gallery preset"},
    {"--json", false, "describe preset"},
    {"--plugins", true, "apply edit describe demo psd gallery preset"},
    {"--mask", true, "apply edit"},
    {"--threads", true, "apply edit demo psd gallery preset"},
    {"--progress", false, "apply edit demo psd gallery"},
    {"--quiet", false, "apply edit demo psd gallery"},
    {"--timing", false, "apply edit demo"},
    {"--action", true, "apply edit demo psd"},
    {"--record", true, "apply edit demo"},
    {"--set", true, "apply edit demo psd preset"},
    {"--seed", true, "apply edit demo psd preset"},
    {"--defaults", false, "apply edit demo psd preset"},
    {"--preset", true, "apply edit demo psd"},
    {"--size", true, "psd"},
    {"--same-proportions", true, "psd"},
    {"--thumbnail-from", true, "preset"},
};

bool allDigits(const std::string& text, std::size_t from, std::size_t to)
{
    if (from >= to || to - from > 9)
        return false;
    for (std::size_t i = from; i < to; ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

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
        line.preset = value;
    else if (name == "--size") {
        const std::size_t x = value.find('x');
        if (x == std::string::npos || !allDigits(value, 0, x) || !allDigits(value, x + 1, value.size()))
            throw UsageError("--size", "'" + value + "' is not WIDTHxHEIGHT in pixels (e.g. 1200x800)");
        line.size = value;
    } else if (name == "--same-proportions") {
        if (!allDigits(value, 0, value.size()))
            throw UsageError("--same-proportions", "'" + value + "' is not a width in pixels");
        line.sameProportions = value;
    } else if (name == "--thumbnail-from")
        line.thumbnailFrom = value;
}

// The subcommands of gallery and preset, and what each takes.
void checkSubcommand(const CommandLine& line)
{
    const std::size_t n = line.positional.size();
    const std::string sub = n > 0 ? line.positional[0] : "";
    const auto needs = [&](std::size_t count, const char* what) {
        if (n != count + 1)
            throw UsageError(line.command + " " + sub, std::string("needs ") + what + ", got " +
                                                           std::to_string(n - 1) + " file name" + (n == 2 ? "" : "s"));
    };
    const auto refuse = [&](bool given, const char* option) {
        if (given)
            throw UsageError(option, "the " + line.command + " " + sub + " command does not take this option");
    };
    if (line.command == "gallery") {
        if (sub == "presets")
            needs(2, "FOLDER and PAGE.html");
        else if (sub == "dots")
            needs(2, "INPUT and PAGE.html");
        else
            throw UsageError("gallery", sub.empty() ? "needs presets or dots"
                                                    : "'" + sub + "' is not one of presets, dots");
        return;
    }
    const bool values = !line.sets.empty() || line.seed || line.defaults;
    if (sub == "show") {
        needs(1, "FILE.sa9");
        refuse(values, !line.sets.empty() ? "--set" : line.seed ? "--seed" : "--defaults");
        refuse(line.thumbnailFrom.has_value(), "--thumbnail-from");
    } else if (sub == "save") {
        needs(1, "FILE.sa9");
        refuse(line.json, "--json");
    } else if (sub == "thumbnail") {
        needs(2, "FILE.sa9 and OUT.png");
        refuse(values, !line.sets.empty() ? "--set" : line.seed ? "--seed" : "--defaults");
        refuse(line.thumbnailFrom.has_value(), "--thumbnail-from");
        refuse(line.json, "--json");
    } else {
        throw UsageError("preset", sub.empty() ? "needs show, save or thumbnail"
                                               : "'" + sub + "' is not one of show, save, thumbnail");
    }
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
        if (!line.command.empty() && !isCommand(line.command))
            throw UsageError(line.command, std::string("unknown command; the commands are ") + kCommands);
        return line;
    }
    if (!isCommand(first)) {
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
    if ((line.command == "apply" || line.command == "edit") && n != 2)
        throw UsageError(line.command, "needs INPUT and OUTPUT, got " + std::to_string(n) + " file name" + (n == 1 ? "" : "s"));
    if (line.command == "describe" && n != 0)
        throw UsageError("describe", "takes no file names");
    if (line.command == "demo" && n > 1)
        throw UsageError("demo", "takes at most one file name, OUTPUT");
    if (line.command == "psd" && n != 2)
        throw UsageError("psd", "needs INPUT and OUTPUT.psd, got " + std::to_string(n) + " file name" + (n == 1 ? "" : "s"));
    if (line.command == "gallery" || line.command == "preset")
        checkSubcommand(line);
    if (line.size && line.sameProportions)
        throw UsageError("--size", "cannot be combined with --same-proportions");
    if (line.action && line.defaults)
        throw UsageError("--defaults", "cannot be combined with --action, which gives all the values");
    if (line.preset && (line.action || line.defaults))
        throw UsageError("--preset", std::string("cannot be combined with ") + (line.action ? "--action" : "--defaults") +
                                         "; the preset gives all the values");
    return line;
}

std::string helpText(const std::string& command)
{
    static const std::string scripting =
        "Scripting options (any of them makes the filter take its values from the command line instead of\n"
        "repeating the settings of its last successful run):\n"
        "  --action FILE.json   replay an action: all values from the file (as --record writes it); an\n"
        "                       action whose play mode asks for the dialog opens it (see edit --help)\n"
        "  --set NAME=VALUE     set one parameter; repeatable. NAME as 'prismatoria describe' lists it, with\n"
        "                       dashes or without spaces ('stripe kind', stripe-kind, stripeKind) or its key;\n"
        "                       VALUE a number within the parameter's range, or an enumeration name or code\n"
        "                       (glue=multiply, glue=GL09). Parameters not set take their defaults.\n"
        "  --seed N             the random seed\n"
        "  --defaults           every parameter at its default\n"
        "  --record FILE.json   write what the filter recorded at the end of the run as an action file\n"
        "  --preset FILE.sa9    all values from a preset file (--set and --seed then change single values)\n"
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
    if (command == "edit")
        return editHelpText();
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
    static const std::string values =
        "Values (without them the command uses the settings of the filter's last successful run):\n"
        "  --preset FILE.sa9    all values from a preset file\n"
        "  --action FILE.json   all values from an action file\n"
        "  --set NAME=VALUE     set one parameter; repeatable (see prismatoria apply --help)\n"
        "  --seed N             the random seed; chosen and printed when values are given without one\n"
        "  --defaults           every parameter at its default\n";
    static const std::string common =
        "  --plugins DIR        the folder of filter modules\n"
        "  --threads N          at most N worker threads (1 to 100)\n";
    static const std::string progress =
        "  --progress           show progress: a bar on a terminal, lines otherwise\n"
        "  --quiet              show no progress (by default a bar appears when standard error is a terminal)\n";
    if (command == "psd")
        return "Usage: prismatoria psd INPUT OUTPUT.psd [--size WxH | --same-proportions WIDTH] [options]\n\n"
               "Renders the filter onto INPUT and writes a Photoshop document with one layer, \"layer 1\", with\n"
               "transparency, a flattened composite over a checkerboard, INPUT's colour profile and keywords\n"
               "naming the settings. The document has INPUT's depth: 8 or 16 bits, or 32-bit float. OUTPUT.psd\n"
               "is written through a temporary file beside it and appears only when complete.\n\n"
               "  --size WxH           the document's size in pixels (each side 2 to 30000; others are clamped)\n"
               "  --same-proportions WIDTH\n"
               "                       WIDTH pixels wide, the height in INPUT's proportions\n"
               "                       Without either the document has INPUT's size. The pattern keeps its scale;\n"
               "                       a larger document repeats INPUT's edge pixels beneath it, a smaller one\n"
               "                       holds INPUT's top-left part.\n\n" +
               values + "\n" + common + progress +
               "\nExit status: 0 success, 1 failure, 2 usage error.\n";
    if (command == "gallery")
        return "Usage: prismatoria gallery presets FOLDER PAGE.html [options]\n"
               "       prismatoria gallery dots INPUT PAGE.html [options]\n\n"
               "Writes an HTML page and, in a folder web_images beside it, its JPEG pictures and frame images,\n"
               "then opens the page with $BROWSER (or xdg-open).\n"
               "  presets   one cell per .sa9 file in FOLDER, showing its thumbnail (presets without a picture\n"
               "            show a grey ramp)\n"
               "  dots      one cell per permanent memory dot, its settings rendered on INPUT at 300 pixels\n"
               "            on the longer side\n\n" +
               common + progress +
               "\nExit status: 0 success, 1 failure, 2 usage error.\n";
    if (command == "preset")
        return "Usage: prismatoria preset show FILE.sa9 [--json]\n"
               "       prismatoria preset save FILE.sa9 [--set NAME=VALUE ... --seed N --defaults]\n"
               "                                        [--thumbnail-from INPUT]\n"
               "       prismatoria preset thumbnail FILE.sa9 OUT.png\n\n"
               "  show        print the preset's settings by the names 'prismatoria describe' lists\n"
               "              (--json: as one JSON object)\n"
               "  save        write a preset: the values given (parameters not set take their defaults), or\n"
               "              without values the settings of the filter's last successful run. Its thumbnail\n"
               "              is a grey ramp, or with --thumbnail-from the settings rendered onto INPUT\n"
               "  thumbnail   write the preset's 128 x 128 thumbnail as an image file (RGBA)\n\n" +
               common +
               "\nExit status: 0 success, 1 failure (a missing or damaged preset file), 2 usage error.\n";
    return "Usage: prismatoria COMMAND [options]\n\n"
           "Commands:\n"
           "  apply INPUT OUTPUT [options]   run the filter on an image file without its dialog\n"
           "  edit INPUT OUTPUT [options]    open the filter's dialog on an image file; OK writes OUTPUT\n"
           "  psd INPUT OUTPUT.psd [options] the filter's result as a layered Photoshop document\n"
           "  gallery presets FOLDER PAGE.html\n"
           "                                 a web page of the presets in a folder\n"
           "  gallery dots INPUT PAGE.html   a web page of the memory dots, rendered on INPUT\n"
           "  preset show|save|thumbnail ... read, write and picture a .sa9 preset file\n"
           "  describe [--json]              the filter module's property list and scripting terminology\n"
           "  demo [OUTPUT]                  run the filter on a built-in picture (prismatoria-demo.png)\n\n"
           "prismatoria COMMAND --help tells the options of a command.\n"
           "Exit status: 0 success, 1 failure, 2 usage error, 3 cancelled. Errors are one line on standard\n"
           "error: \"prismatoria: error: WHERE: WHAT\".\n";
}

}  // namespace app
