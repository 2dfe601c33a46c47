// Parsing the command line and writing its help from two tables: the commands, and the options with the
// commands that take each, so that what is accepted and what --help lists cannot drift apart.
#include "app/command_line.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstring>
#include <string_view>

#include "hostkit/errors.h"

#ifndef PRISMATORIA_VERSION
// Used when the build defines no version of its own. A definition from the build must be a quoted
// string literal, because versionText() appends it to a std::string.
#define PRISMATORIA_VERSION "unknown"
#endif

namespace app {

namespace {

using hostkit::UsageError;

// One row per command. findCommand() decides from these rows whether a word is a command, and the
// help texts are put together from the same rows, so a new row makes the command both accepted and
// listed. How many file names it takes is not in the table: that rule belongs in
// checkFileNamesAndCombinations().
struct CommandSpec {
    // Matched exactly and in its own case. It is also the word that OptionSpec::commands must
    // contain for the command to take an option.
    const char* name;
    // Followed one step only: commandTakes() looks up the named command's own options and does not
    // go on to that command's optionsLike. With "apply" here, edit takes --mask although the word
    // edit stands in no option's list.
    const char* optionsLike;  // another command whose options this one takes too, or nullptr
    // Lines are parted by '\n'. The help writes "prismatoria " before each one, so the program's
    // name does not belong here.
    const char* usage;        // the usage lines, each starting with the command's words
    // Paired with usage by line number in helpText(). With fewer lines here than in usage, the
    // last usage lines stand without a summary; surplus lines are never printed.
    const char* summary;      // the program's help: one line for each usage line, which stands before it
    // Must end with '\n': commandHelp() adds one more newline after it to make the blank line
    // before the next section.
    const char* description;  // what the command does, for its own help
    // Printed last in the command's help, after a blank line, and ends with its own newline.
    const char* exits;        // its exit statuses
};

// Also printed by the program's general help, so a change here shows in both places.
constexpr const char* kExits =
    "Exit status: 0 success, 1 failure, 2 usage error, 3 cancelled; an interrupted run (Ctrl-C, a TERM\n"
    "signal) ends with 130 or 143 and leaves no output and no temporary file behind.\n";
// For commands whose exit statuses do not include 3, the one for a cancelled dialog.
constexpr const char* kExitsNoCancel =
    "Exit status: 0 success, 1 failure, 2 usage error; an interrupted run (Ctrl-C, a TERM signal) ends with\n"
    "130 or 143 and leaves no output and no temporary file behind.\n";

// The order of the rows is the order of the commands in the general help and in the list that an
// unknown command's error gives. The usage and summary texts of gallery have two lines each and
// those of preset three, one for each subcommand.
constexpr CommandSpec kCommandSpecs[] = {
    {"apply", nullptr, "apply INPUT OUTPUT [options]", "run the filter on an image file without its dialog",
     "Runs the filter on INPUT without its dialog and writes the result to OUTPUT. The file format\n"
     "follows OUTPUT's extension (PNG, TIFF, OpenEXR, JPEG, ...); grey, grey with alpha, RGB and RGBA\n"
     "images at 8 bits, 16 bits and 32-bit float are read. OUTPUT is written through a temporary file\n"
     "and appears only when complete. Where the filter works, transparent pixels come back opaque. On\n"
     "32-bit images the glue modes do not apply: the pattern replaces the picture, faded by the mask.\n"
     "A format that cannot hold the picture (an .ico over 256 x 256) is refused before the filter runs.\n"
     "Without settings options it repeats the settings of the last successful run and says so; a run\n"
     "counts only once its output is written whole.\n",
     kExits},
    {"edit", "apply", "edit INPUT OUTPUT [options]", "open the filter's dialog on an image file; OK writes OUTPUT",
     "Opens the filter's dialog on INPUT: bars, number fields and lists for every parameter, the dice,\n"
     "a new seed, reset, next glue mode, two-step undo and a live preview with zoom and panning. OK\n"
     "renders the result and writes OUTPUT (through a temporary file, as apply does); Cancel, Escape or\n"
     "the window's close box writes nothing, leaves the filter's cached settings as they were and exits\n"
     "with status 3. The dialog starts from the values the options give (as for apply), or without them\n"
     "from the settings of the filter's last successful run; --record FILE.json records the settings\n"
     "the dialog was closed with.\n"
     "The dialog needs a display: an X server named by DISPLAY, a Wayland compositor named by\n"
     "WAYLAND_DISPLAY, or QT_QPA_PLATFORM=offscreen for a window that is never shown. Without one, edit\n"
     "says what is missing and exits with status 1. An apply --action whose play mode asks for the\n"
     "dialog opens it too.\n",
     "Exit status: 0 written after OK, 1 failure, 2 usage error, 3 cancelled in the dialog; an interrupted\n"
     "run (Ctrl-C, a TERM signal) ends with 130 or 143 and leaves no output and no temporary file behind.\n"},
    {"psd", nullptr, "psd INPUT OUTPUT.psd [--size WxH | --same-proportions WIDTH] [options]",
     "the filter's result as a layered Photoshop document",
     "Renders the filter onto INPUT and writes a Photoshop document with one layer, \"layer 1\", with\n"
     "transparency, a flattened composite over a checkerboard, INPUT's colour profile and keywords\n"
     "naming the settings. The document has INPUT's depth: 8 or 16 bits, or 32-bit float, and without\n"
     "--size or --same-proportions INPUT's size. The pattern keeps its scale; a larger document repeats\n"
     "INPUT's edge pixels beneath it, a smaller one holds INPUT's top-left part. OUTPUT.psd is written\n"
     "through a temporary file beside it and appears only when complete. Without settings options it\n"
     "repeats the settings of the last successful run and says so.\n",
     kExitsNoCancel},
    {"gallery", nullptr, "gallery presets FOLDER PAGE.html [options]\ngallery dots INPUT PAGE.html [options]",
     "a web page of the thumbnails of the presets in FOLDER\n"
     "a web page of the permanent memory dots, rendered on INPUT",
     "Writes an HTML page and, in a folder web_images beside it, its JPEG pictures and frame images,\n"
     "then opens the page with $BROWSER (or xdg-open).\n"
     "  presets   one cell per .sa9 file in FOLDER, showing its thumbnail (presets without a picture\n"
     "            show a grey ramp); damaged presets are named on standard error\n"
     "  dots      one cell per permanent memory dot, its settings rendered on INPUT at 300 pixels\n"
     "            on the longer side; a dot whose file cannot be read is left off and named on\n"
     "            standard error, and when none can be read no page is written (status 1)\n"
     "A folder without presets, or no permanent memory dots, is said on standard error.\n",
     kExitsNoCancel},
    {"preset", nullptr,
     "preset show FILE.sa9 [--json]\n"
     "preset save FILE.sa9 [--set NAME=VALUE ... --seed N --defaults] [--thumbnail-from INPUT]\n"
     "preset thumbnail FILE.sa9 OUT.png",
     "print a preset's settings by their names\n"
     "write a preset: the values given, else the last run's settings\n"
     "write a preset's 128 x 128 picture as an image file",
     "  show        print the preset's settings by the names 'prismatoria describe' lists\n"
     "              (--json: as one JSON object)\n"
     "  save        write a preset: the values given (parameters not set take their defaults), or\n"
     "              without values the settings of the filter's last successful run, which it says\n"
     "              on standard error. Its thumbnail is a grey ramp, or with --thumbnail-from the\n"
     "              settings rendered onto INPUT\n"
     "  thumbnail   write the preset's 128 x 128 thumbnail as an image file (RGBA)\n"
     "A file that is no preset file, ends before all its settings or holds a value outside its range\n"
     "is refused with the reason; whole settings with a damaged thumbnail are used, with a note.\n",
     "Exit status: 0 success, 1 failure (a missing or damaged preset file), 2 usage error.\n"},
    {"describe", nullptr, "describe [--json]", "the filter module's property list and scripting terminology",
     "Prints what the filter module publishes: its menu name, category, version, entry point, the\n"
     "image modes it accepts, its enable rules and filter case information, and every scripting\n"
     "parameter with its name, key, type, enumeration values, range and default.\n",
     "Exit status: 0 success, 1 failure, 2 usage error.\n"},
    {"about", nullptr, "about", "the filter's About box (on a display; else its two lines of text)",
     "Asks the filter module for its About box, as a paint program's About menu does: the box with the\n"
     "maker's website button opens on the display (an X server named by DISPLAY, a Wayland compositor\n"
     "named by WAYLAND_DISPLAY, or QT_QPA_PLATFORM); without one the filter prints its name and the\n"
     "maker's website address on standard output.\n",
     "Exit status: 0 success, 1 failure, 2 usage error.\n"},
    {"demo", nullptr, "demo [OUTPUT] [options]", "run the filter on a built-in picture (prismatoria-demo.png)",
     "Runs the filter, as apply does, on a built-in test picture (colour gradients, colour patches and\n"
     "a grey ramp, 512 x 384 RGB) and writes the result to OUTPUT, by default prismatoria-demo.png.\n"
     "The picture written shows the built-in picture and the filter's result side by side, and one\n"
     "line on standard output says what was done. Without options the demo uses the default settings\n"
     "with seed 0, so it is always the same picture; the options choose others. A demo never reads or\n"
     "changes the settings that apply and psd repeat, nor the memory dots.\n",
     kExits},
    {"batch", nullptr, "batch INPUT... --out-dir DIR [options]",
     "run the filter on many image files, several at a time",
     "Runs the filter, as apply does, on every INPUT and writes each result to DIR/NAME.EXT: NAME is\n"
     "the input's name without its extension, EXT the --format given, else the input's own. An INPUT\n"
     "is a file or a folder, whose pictures are its files named .png, .jpg, .jpeg, .tif, .tiff, .exr,\n"
     ".bmp, .tga or .webp, hidden ones excepted (and with --recursive its subfolders' too); --list adds\n"
     "paths, one a line. The pictures are taken in the order of their sorted paths; two that would\n"
     "give the same output, or an output that would replace its input, are refused before any work.\n"
     "The filter module is loaded once and the pictures go to worker processes, several at a time, on\n"
     "the processors --threads allows (by default all); each output is byte for byte what apply writes\n"
     "for that picture and those settings, and appears only when complete. A picture that fails is\n"
     "named with its reason on standard error and the batch goes on. Progress counts the pictures: a\n"
     "bar on a terminal, else a line at each quarter. The summary on standard output says how many\n"
     "were written, skipped and failed.\n"
     "Without settings options every picture takes the last run's settings (said once). At the end,\n"
     "when at least one picture was written, the batch's settings become the last run's settings, as\n"
     "after an apply with them; with --seed-per-file, with the seed of the last picture written in\n"
     "input order.\n"
     "Peak memory stays within about --jobs x (2 x the largest picture's samples + 64 MiB), plus\n"
     "64 MiB. By default --jobs is the number of processors, or fewer when half the available memory\n"
     "(or of the cgroup's limit, or of ulimit -v, when smaller) holds fewer of the largest picture (its\n"
     "size read from its PNG, JPEG or TIFF header, else counted as four times its file's size).\n",
     "Exit status: 0 when every picture was written or skipped, 1 when any failed, 2 usage error; an\n"
     "interrupted batch (Ctrl-C, a TERM signal) ends with 130 or 143: the outputs already finished stay,\n"
     "the ones in progress are not written and no temporary file stays behind (run it again with\n"
     "--skip-existing to finish).\n"},
};

// A whole number from lo to hi, else a usage error at option saying what it must be.
int parseCount(const std::string& text, const char* option, int lo, int hi, const std::string& what)
{
    // from_chars leaves n untouched when it finds no number, so it needs a value of its own.
    int n = 0;
    const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // The whole text must be the number: in "12abc" parsing stops at the a, p is not the end, and
    // the text is refused. A number too large for int sets ec and is refused as well. from_chars
    // skips no leading space and takes no plus sign, so " 5" and "+5" fail too. The message below
    // is built from what, unless what already starts with a quote: then it is a finished sentence,
    // as --shard passes to quote its whole K/N value.
    if (text.empty() || ec != std::errc() || p != text.data() + text.size() || n < lo || n > hi)
        throw UsageError(option, what.rfind("'", 0) == 0 ? what : "'" + text + "' is not " + what);
    // Here lo <= n <= hi holds, so callers need no further range check.
    return n;
}

// Sections of a command's option list, in the order its help shows them.
enum class Group {
    // Options that belong to the task of one command or a few, such as the document size of psd. A
    // command without such options shows no section for them.
    Own,
    // Options about the filter's parameter values: where they come from, the seed, and recording
    // them.
    Settings,
    // Options about how the run goes, such as threads, progress and compression. A group added to
    // this enum also needs a row in the sections array of commandHelp(), or its options would be
    // accepted but never shown.
    Running
};

// One row per option. readOptions() accepts an option only if it has a row here whose commands
// include the current one; store() then puts it into the CommandLine by name. A new row therefore
// needs a branch in store() as well, because store() passes over a name it does not know without
// an error.
struct OptionSpec {
    // With both leading dashes, compared exactly: there are no abbreviations, and -h is the one
    // short form, turned into --help before the lookup.
    const char* name;
    // More than help text: whether this is nullptr decides if readOptions() demands a value or
    // refuses one.
    const char* value;     // the value's placeholder, or nullptr for an option without one
    // Exactly one space between words, as listed() searches for the name with a space on either
    // side.
    const char* commands;  // space-separated commands that take it
    Group group;
    // No newline at the end, since indented() would turn it into an extra line holding only the
    // indent.
    const char* help;  // lines joined by '\n'; the help indents the later ones under the first
};

// Within a group the help shows the options in the order of these rows. The limits named in the
// help texts are written out by hand, while the checks stand in store() and parseSide(), so a
// changed limit must be changed in both places.
constexpr OptionSpec kOptions[] = {
    {"--json", nullptr, "describe preset", Group::Own, "print it as one JSON object"},
    {"--mask", "FILE", "apply", Group::Own, "a grey 8-bit image of INPUT's size: the selection the filter fades by"},
    {"--size", "WxH", "psd", Group::Own,
     "the document's size in pixels, each side 2 to 30000; a 16-bit document holds at most\n"
     "536870892 pixels (23170 x 23170), a 32-bit one 268435443 (16383 x 16383)"},
    {"--same-proportions", "WIDTH", "psd", Group::Own,
     "WIDTH pixels wide (2 to 30000), the height in INPUT's proportions;\n"
     "a width whose height would leave 2 to 30000 is refused, naming the widths that fit"},
    {"--thumbnail-from", "INPUT", "preset", Group::Own,
     "preset save: the thumbnail is the settings rendered onto INPUT"},
    {"--out-dir", "DIR", "batch", Group::Own, "the folder the outputs go to (it must exist)"},
    {"--format", "EXT", "batch", Group::Own,
     "the outputs' extension and so their file format (png, tif, jpg, exr, ...);\n"
     "by default each input's own"},
    {"--list", "FILE", "batch", Group::Own, "more inputs, one path a line; - reads them from standard input"},
    {"--recursive", nullptr, "batch", Group::Own, "a folder's subfolders too (hidden ones excepted)"},
    {"--jobs", "N", "batch", Group::Own,
     "at most N pictures at a time (1 to 1024); by default as many as the\n"
     "processors and the memory allow for the largest picture"},
    {"--skip-existing", nullptr, "batch", Group::Own,
     "leave outputs that exist as they are (to finish an interrupted batch)"},
    {"--shard", "K/N", "batch", Group::Own,
     "only the pictures whose position in the sorted input list is K modulo N\n"
     "(0 <= K < N): N runs, on any machines, together write every output once"},
    {"--seed-per-file", nullptr, "batch", Group::Own,
     "each picture its own seed, made from its file name (0 to 2047, the same\n"
     "on every machine), with the settings the options give or the last run's;\n"
     "printed in the summary (\"seed: N OUTPUT\")"},
    {"--preset", "FILE.sa9", "apply demo psd batch", Group::Settings,
     "all values from a preset file (--set and --seed then change single values)"},
    {"--action", "FILE.json", "apply demo psd batch", Group::Settings,
     "replay an action: all values from the file (as --record writes it)"},
    {"--set", "NAME=VALUE", "apply demo psd preset batch", Group::Settings,
     "set one parameter; repeatable. NAME as 'prismatoria describe' lists it, with\n"
     "dashes or without spaces ('stripe kind', stripe-kind, stripeKind) or its key;\n"
     "VALUE a number within the parameter's range, or for an enumeration its name,\n"
     "its code in any case or its number from 1 (glue=multiply, glue=GL09, glue=gl09,\n"
     "glue=9). Parameters not set take their defaults."},
    {"--seed", "N", "apply demo psd preset batch", Group::Settings,
     "the random seed, any integer. Only N modulo 2048 changes the pattern: each\n"
     "setting has 2048 patterns. When --set, --preset or --action values are given\n"
     "without a seed of their own, the program chooses one from 0 to 2047 and\n"
     "prints it (\"seed: N\") so that the run can be repeated; with --defaults\n"
     "the seed is 0"},
    {"--defaults", nullptr, "apply demo psd preset batch", Group::Settings,
     "the default settings with seed 0; --seed N or --random-seed choose\n"
     "another seed"},
    {"--random-seed", nullptr, "apply demo psd preset batch", Group::Settings,
     "a seed the program chooses from 0 to 2047 and prints (\"seed: N\")"},
    {"--record", "FILE.json", "apply demo", Group::Settings,
     "write what the filter recorded at the end of the run as an action file"},
    {"--plugins", "DIR", "apply describe about demo psd gallery preset batch", Group::Running,
     "the folder of filter modules (default: $PRISMATORIA_PLUGINS, else the\n"
     "plugins folder beside the program)"},
    {"--threads", "N", "apply demo psd gallery preset batch", Group::Running,
     "at most N worker threads (1 to 100): the filter runs on N processors"},
    {"--progress", nullptr, "apply demo psd gallery batch", Group::Running,
     "show progress to 100 %, writing included: a bar on a terminal, else a line\n"
     "at each quarter"},
    {"--quiet", nullptr, "apply demo psd gallery preset about batch", Group::Running,
     "nothing on standard error but errors: no progress, no notes (by default a bar\n"
     "appears when standard error is a terminal)"},
    {"--timing", nullptr, "apply demo", Group::Running,
     "print how long reading, rendering and writing took, and the megapixels\n"
     "rendered per second, on standard error"},
    {"--compression", "N", "apply demo batch", Group::Running,
     "how hard PNG and TIFF output are compressed, 0 (none, fastest) to 9\n"
     "(smallest); by default 4 for PNG, 6 for TIFF"},
    {"--quality", "N", "apply demo batch", Group::Running,
     "the quality of JPEG output, 1 (smallest file) to 100 (closest to the\n"
     "picture); by default 98, with colour at half resolution each way (4:2:0)"},
    {"--help", nullptr, "apply describe about demo psd gallery preset batch", Group::Running, "this help"},
};

// Returns a pointer into the constant table, valid for the whole run, or nullptr for an unknown
// name. Callers use it both as a yes-or-no test and to get the row. An empty name matches no row,
// which helpText() relies on to give the general help.
const CommandSpec* findCommand(std::string_view name)
{
    for (const CommandSpec& c : kCommandSpecs)
        if (name == c.name)
            return &c;
    return nullptr;
}

// The names in table order joined by ", ", beginning "apply, edit, psd", for the errors about an
// unknown first word.
std::string commandList()
{
    std::string names;
    for (const CommandSpec& c : kCommandSpecs)
        names += (names.empty() ? "" : ", ") + std::string(c.name);
    return names;
}

// Whole-word search in a space-separated list. The list and the name both get a space at each end,
// so the first and last words are found like the others, and part of a word does not count: "set"
// is not found in "preset batch", because the character before it there is an e.
bool listed(const char* list, std::string_view name)
{
    const std::string spaced = std::string(" ") + list + " ";
    return !name.empty() && spaced.find(" " + std::string(name) + " ") != std::string::npos;
}

// Whether the command takes the option, asked by the parser and by the help alike, so both give
// the same answer.
bool commandTakes(const OptionSpec& option, const std::string& command)
{
    if (listed(option.commands, command))
        return true;
    // Reached when the command itself is not in the list. For edit and --mask, "apply demo"-style
    // lists lack the word edit, but edit's row names apply, so the second lookup finds it.
    const CommandSpec* spec = findCommand(command);
    return spec != nullptr && spec->optionsLike != nullptr && listed(option.commands, spec->optionsLike);
}

// Checks one side of a PSD document. text is the part to parse and whole the value as typed, so
// that the error for "1200x1" quotes all of it. A value that is not made of digits and a number
// outside the limits get different messages.
int parseSide(const std::string& text, const char* option, const std::string& whole)
{
    int n = 0;
    const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // Digits only, so a minus sign is told to be bad form and not a bad range: "-5" would
    // otherwise parse as a number.
    const bool digits =
        !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    // A number too large for int is let through here on purpose: "99999999999" is well formed, and
    // the next check reports it as outside the allowed sides.
    if (!digits || (ec != std::errc() && ec != std::errc::result_out_of_range))
        throw UsageError(option, "'" + whole + "' is not " +
                                     (std::strcmp(option, "--size") == 0 ? "WIDTHxHEIGHT in pixels (e.g. 1200x800)"
                                                                         : "a width in pixels"));
    // The overflow test must stand beside the range test, because n keeps its 0 after an overflow
    // and holds nothing of what was typed.
    if (ec == std::errc::result_out_of_range || p != text.data() + text.size() || n < kPsdSideMin || n > kPsdSideMax)
        throw UsageError(option, "'" + whole + "': each side of a PSD document must be " + std::to_string(kPsdSideMin) +
                                     " to " + std::to_string(kPsdSideMax) + " pixels");
    return n;
}

// Puts one option into the CommandLine, checking the value's form where a branch below does so;
// the other values are kept as typed. value is empty for options without one. When an option is
// repeated the last value holds, except that --set and --list collect theirs in order. Conflicts
// between options wait for checkFileNamesAndCombinations(), apart from --progress and --quiet,
// which are checked here.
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
        // An empty value needs no test of its own: from_chars reports an error for an empty range.
        // "8x" fails because p stops before the end.
        if (ec != std::errc() || p != value.data() + value.size() || n < 1 || n > 100)
            throw UsageError("--threads", "'" + value + "' is not a thread count from 1 to 100");
        line.threads = n;
    } else if (name == "--progress") {
        // --progress and --quiet each look for the other, so the pair is refused in either order
        // and the error names the one that came second. Giving the same one twice is accepted.
        if (line.quiet)
            throw UsageError("--progress", "cannot be combined with --quiet");
        line.progress = ProgressMode::Always;
    } else if (name == "--quiet") {
        if (line.progress == ProgressMode::Always)
            throw UsageError("--quiet", "cannot be combined with --progress");
        // Sets two fields: quiet is what the check under --progress looks at, and the progress
        // mode must be Never so that no bar appears by default.
        line.quiet = true;
        line.progress = ProgressMode::Never;
    } else if (name == "--timing")
        line.timing = true;
    else if (name == "--compression") {
        // Exactly one character, so "10" and "05" are refused and the subtraction below gives 0 to
        // 9: '4' - '0' is 4.
        if (value.size() != 1 || value[0] < '0' || value[0] > '9')
            throw UsageError("--compression", "'" + value + "' is not a compression level from 0 to 9");
        line.compression = value[0] - '0';
    } else if (name == "--quality") {
        // At most three digits, which keeps std::stoi from throwing: it sees nothing but digits
        // and at most 999.
        const bool digits = !value.empty() && value.size() <= 3 &&
                            std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
        // 0 stands for a malformed value. It lies outside 1 to 100, so the next check refuses
        // "abc" and "0" with one message.
        const int quality = digits ? std::stoi(value) : 0;
        if (quality < 1 || quality > 100)
            throw UsageError("--quality", "'" + value + "' is not a JPEG quality from 1 to 100");
        line.quality = quality;
    } else if (name == "--action")
        line.action = value;
    else if (name == "--record")
        line.record = value;
    else if (name == "--set")
        line.sets.push_back(value);
    else if (name == "--seed")
        line.seed = value;
    else if (name == "--defaults")
        line.defaults = true;
    else if (name == "--random-seed")
        line.randomSeed = true;
    else if (name == "--preset")
        line.preset = value;
    else if (name == "--size") {
        // Splits at the first x. "1200x800" gives the sides "1200" and "800"; in "1200x800x2" the
        // second part is "800x2", which parseSide() refuses as not all digits.
        const std::size_t x = value.find('x');
        if (x == std::string::npos)
            parseSide("", "--size", value);
        // Called for their checks alone: the numbers are dropped and the text as typed is stored.
        parseSide(value.substr(0, x), "--size", value);
        parseSide(value.substr(x + 1), "--size", value);
        line.size = value;
    } else if (name == "--same-proportions") {
        parseSide(value, "--same-proportions", value);
        line.sameProportions = value;
    } else if (name == "--thumbnail-from")
        line.thumbnailFrom = value;
    else if (name == "--out-dir")
        line.outDir = value;
    else if (name == "--format")
        line.format = value;
    else if (name == "--list")
        line.lists.push_back(value);
    else if (name == "--recursive")
        line.recursive = true;
    else if (name == "--skip-existing")
        line.skipExisting = true;
    else if (name == "--seed-per-file")
        line.seedPerFile = true;
    else if (name == "--jobs")
        line.jobs = parseCount(value, "--jobs", 1, 1024, "a number of pictures at a time from 1 to 1024");
    else if (name == "--shard") {
        // Splits at the first slash. For "1/2/3" the part after it is "2/3", which is no whole
        // number, so the value is refused.
        const std::size_t slash = value.find('/');
        const std::string what = "K/N with 0 <= K < N (e.g. 0/4)";
        if (slash == std::string::npos)
            throw UsageError("--shard", "'" + value + "' is not " + what);
        // N is read before K because it sets K's upper limit. For "3/4", n is 4 and K may be 0 to
        // 3, so 3 passes; "4/4" is refused. N is at least 1, so the range for K is never empty:
        // with N = 1 only K = 0 fits. The message is given ready-made, starting with a quote, so
        // that it shows "4/4" and not just the 4.
        const int n = parseCount(value.substr(slash + 1), "--shard", 1, INT32_MAX, "'" + value + "' is not " + what);
        const int k = parseCount(value.substr(0, slash), "--shard", 0, n - 1, "'" + value + "' is not " + what);
        line.shard = std::make_pair(k, n);
    }
}

// The subcommands of gallery and preset, and what each takes.
void checkSubcommand(const CommandLine& line)
{
    // Counts the subcommand word too, as it arrives as the first positional word. "preset show
    // a.sa9" has n = 2.
    const std::size_t n = line.positional.size();
    const std::string sub = n > 0 ? line.positional[0] : "";
    // count leaves the subcommand out, hence count + 1. "gallery presets FOLDER" has n = 2 where 3
    // are needed, and the error says "got 1 file name". It is called only after sub has matched a
    // name, so n is at least 1 and n - 1 cannot wrap around.
    const auto needs = [&](std::size_t count, const char* what) {
        if (n != count + 1)
            throw UsageError(line.command + " " + sub, std::string("needs ") + what + ", got " + std::to_string(n - 1) +
                                                           " file name" + (n == 2 ? "" : "s"));
    };
    // The option table works by command, so an option that just one preset subcommand takes passes
    // readOptions() for all of them and has to be turned away here.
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
            throw UsageError("gallery",
                             sub.empty() ? "needs presets or dots" : "'" + sub + "' is not one of presets, dots");
        // What follows is for preset, the only other command that gets here.
        return;
    }
    // True when the command line gives parameter values or a seed. show and thumbnail only read a
    // preset, so they refuse them.
    const bool values = !line.sets.empty() || line.seed || line.defaults || line.randomSeed;
    // The option to name in the error when several were given: the first in this order. It falls
    // to --random-seed also when none was given, but then values is false and the name goes
    // unused.
    const char* valueOption = !line.sets.empty() ? "--set"
                              : line.seed        ? "--seed"
                              : line.defaults    ? "--defaults"
                                                 : "--random-seed";
    if (sub == "show") {
        needs(1, "FILE.sa9");
        refuse(values, valueOption);
        refuse(line.thumbnailFrom.has_value(), "--thumbnail-from");
    } else if (sub == "save") {
        // save takes the value options and --thumbnail-from, so --json is the only one refused.
        needs(1, "FILE.sa9");
        refuse(line.json, "--json");
    } else if (sub == "thumbnail") {
        needs(2, "FILE.sa9 and OUT.png");
        refuse(values, valueOption);
        refuse(line.thumbnailFrom.has_value(), "--thumbnail-from");
        refuse(line.json, "--json");
    } else {
        throw UsageError("preset", sub.empty() ? "needs show, save or thumbnail"
                                               : "'" + sub + "' is not one of show, save, thumbnail");
    }
}

// A count with its noun: "1 file name", but "0 file names" and "3 file names".
std::string fileNameCount(std::size_t n)
{
    return std::to_string(n) + " file name" + (n == 1 ? "" : "s");
}

// Lines of text, each after indent, the first after the head padded to the indent.
std::string indented(std::string head, const char* text, std::size_t indent)
{
    // The string_view over text is cut from the front line by line, so text must outlive the call;
    // the result is a copy.
    std::string out;
    std::string_view rest(text);
    while (true) {
        const std::size_t end = rest.find('\n');
        // At least one space must part the head from the text. With an indent of 23, a head of 22
        // characters still fits on the line. "  --same-proportions WIDTH" has 26, so it gets a
        // line to itself and the text starts on the next one.
        if (head.size() + 1 > indent) {
            out += head + "\n";
            head.clear();
        }
        // Only pads, never cuts, since a longer head was written out and cleared above. On later
        // lines head is empty and becomes the plain indent.
        head.resize(indent, ' ');
        out += head + std::string(rest.substr(0, end)) + "\n";
        head.clear();
        // Tested after the line is written, so the last line, which has no newline of its own, is
        // printed too, and an empty text still prints its head.
        if (end == std::string_view::npos)
            return out;
        rest.remove_prefix(end + 1);
    }
}

// The help lines of the options in one group that the command takes, or an empty string if it
// takes none, which commandHelp() uses to leave the section out.
std::string optionsOf(const std::string& command, Group group)
{
    std::string out;
    for (const OptionSpec& o : kOptions)
        if (o.group == group && commandTakes(o, command))
            out += indented(std::string("  ") + o.name + (o.value ? std::string(" ") + o.value : ""), o.help, 23);
    return out;
}

// Puts a command's help together in this order: usage lines, description, the option sections that
// are not empty, exit statuses, with a blank line between the parts.
std::string commandHelp(const CommandSpec& c)
{
    std::string usage;
    std::string_view lines(c.usage);
    // first picks "Usage: " or seven spaces, which have the same width, so the lines of a command
    // with several usages stand under each other.
    for (bool first = true; !lines.empty(); first = false) {
        const std::size_t end = lines.find('\n');
        usage += std::string(first ? "Usage: " : "       ") + "prismatoria " + std::string(lines.substr(0, end)) + "\n";
        // The last line has no newline, and npos + 1 would wrap around to 0: nothing would be
        // removed and the loop would not end. Removing the full size empties the view instead.
        lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
    }
    std::string out = usage + "\n" + c.description;
    // This array sets the order of the sections. The Settings title differs by command because
    // leaving those options out means different things: demo falls back to the defaults with seed
    // 0, preset save and the others to the last successful run.
    const std::pair<Group, const char*> sections[] = {
        {Group::Own, "Options:\n"},
        {Group::Settings,
         std::string(c.name) == "demo"
             ? "Settings options (parameters not given take their defaults, and the seed is 0 unless --seed\n"
               "or --random-seed chooses another):\n"
         : std::string(c.name) == "preset"
             ? "Settings options (preset save: any of them makes the preset hold the values given instead of\n"
               "the settings of the filter's last successful run):\n"
             : "Settings options (any of them makes the filter take its values from the command line instead of\n"
               "repeating the settings of its last successful run):\n"},
        {Group::Running, "Running options:\n"},
    };
    for (const auto& [group, title] : sections) {
        const std::string options = optionsOf(c.name, group);
        // describe, for one, takes no settings options, so no title without entries is printed.
        if (!options.empty())
            out += "\n" + std::string(title) + options;
    }
    return out + "\n" + c.exits;
}

// The first word: nothing, --version, --help or help, or a command. True when the line is complete.
bool readFirstWord(const std::vector<std::string>& args, CommandLine& line)
{
    // args starts with the first word after the program's name. No words at all is no error here:
    // it is marked as bare and left to the caller.
    if (args.empty()) {
        line.bare = true;
        return true;
    }
    const std::string& first = args[0];
    if (first == "--version") {
        if (args.size() > 1)
            throw UsageError("--version", "takes no arguments");
        line.version = true;
        return true;
    }
    if (first == "--help" || first == "-h" || first == "help") {
        // Only the word help takes a command after it: "help psd" sets command to psd, while
        // --help and -h as the first word ask for the general help. A command's own "psd --help"
        // goes through readOptions() instead.
        line.help = true;
        if (first == "help" && args.size() > 1)
            line.command = args[1];
        if (!line.command.empty() && !findCommand(line.command))
            throw UsageError(line.command, "unknown command; the commands are " + commandList());
        return true;
    }
    // Covers two mistakes with different advice: an option before the command, as in "--seed 5
    // apply", and a word that is no command. The empty() test comes first because an empty
    // argument has no first character to look at.
    if (!findCommand(first)) {
        if (!first.empty() && first[0] == '-')
            throw UsageError(first,
                             "unknown option; give a command first: " + commandList() + " (or --help, --version)");
        throw UsageError(first, "unknown command; the commands are " + commandList());
    }
    // Set before readOptions() runs, which needs it to tell which options are allowed.
    line.command = first;
    return false;
}

// The command's options and file names, in any order; after "--" every word is a file name.
void readOptions(const std::vector<std::string>& args, CommandLine& line)
{
    bool onlyPositional = false;
    // Starts at 1, since args[0] is the command that readFirstWord() took.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" and an empty word count as file names. Anything longer that starts with a
        // dash is an option, so a file named "-a.png" has to come after "--".
        if (onlyPositional || arg.size() < 2 || arg[0] != '-') {
            line.positional.push_back(arg);
            continue;
        }
        // Only the first "--" is a marker. After it the test above takes every word, so a second
        // "--" is a file name.
        if (arg == "--") {
            onlyPositional = true;
            continue;
        }
        // Cuts at the first '=', or takes the whole word if there is none. "--set=glue=9" gives
        // the name --set, and the value below is "glue=9", its own '=' kept.
        const std::string name = arg == "-h" ? "--help" : arg.substr(0, arg.find('='));
        const auto spec =
            std::find_if(std::begin(kOptions), std::end(kOptions), [&](const OptionSpec& s) { return name == s.name; });
        if (spec == std::end(kOptions))
            throw UsageError(name, "unknown option (prismatoria " + line.command + " --help lists the options)");
        // Must come before the general test, which would refuse --mask for batch as well but
        // without the reason.
        if (line.command == "batch" && name == "--mask")
            throw UsageError(name, "the batch command takes no selection: a mask fits one picture's size");
        if (!commandTakes(*spec, line.command))
            throw UsageError(name, "the " + line.command + " command does not take this option");
        std::string value;
        if (spec->value) {
            // "--name=" with nothing after it counts as a value, an empty one. Without '=' the
            // next word is taken whatever it looks like, so "--seed -5" works, and ++i keeps that
            // word from being read again as an option or a file name.
            if (arg.find('=') != std::string::npos)
                value = arg.substr(arg.find('=') + 1);
            else if (i + 1 < args.size())
                value = args[++i];
            else
                throw UsageError(name, "needs a value");
        } else if (arg.find('=') != std::string::npos) {
            // Refused and not ignored, so that "--quiet=0" does not switch quiet on.
            throw UsageError(name, "takes no value");
        }
        // Called as each option is met, so the first bad one from the left is the one reported.
        store(line, name, value);
    }
}

// How many file names each command takes, and the options that exclude each other.
void checkFileNamesAndCombinations(CommandLine& line)
{
    // For gallery and preset this includes the subcommand word, which checkSubcommand() allows
    // for.
    const std::size_t n = line.positional.size();
    if ((line.command == "apply" || line.command == "edit") && n != 2)
        throw UsageError(line.command, "needs INPUT and OUTPUT, got " + fileNameCount(n));
    if ((line.command == "describe" || line.command == "about") && n != 0)
        throw UsageError(line.command, "takes no file names");
    if (line.command == "demo" && n > 1)
        throw UsageError("demo", "takes at most one file name, OUTPUT");
    if (line.command == "psd" && n != 2)
        throw UsageError("psd", "needs INPUT and OUTPUT.psd, got " + fileNameCount(n));
    if (line.command == "gallery" || line.command == "preset")
        checkSubcommand(line);
    if (line.command == "batch") {
        // Either source of inputs will do: names on the command line or a --list file.
        if (n == 0 && line.lists.empty())
            throw UsageError("batch", "needs at least one INPUT (a file or a folder) or --list FILE");
        if (!line.outDir)
            throw UsageError("batch", "needs --out-dir DIR, the folder the outputs go to");
        // Each of the three options settles the seed, so --seed-per-file goes with neither of the
        // others. --defaults is not refused, as it can still supply the other settings.
        if (line.seedPerFile && (line.seed || line.randomSeed))
            throw UsageError("--seed-per-file", std::string("cannot be combined with ") +
                                                    (line.seed ? "--seed" : "--random-seed") +
                                                    ", which gives every picture one seed");
    }
    // Both give the size of the psd document, and there is no rule for which would win.
    if (line.size && line.sameProportions)
        throw UsageError("--size", "cannot be combined with --same-proportions");
    if (line.randomSeed && line.seed)
        throw UsageError("--random-seed", "cannot be combined with --seed, which gives the seed");
    // With the next check this leaves at most one of --preset, --action and --defaults as the
    // source of the values. --set and --seed are not part of it and may be added to any of them.
    if (line.action && line.defaults)
        throw UsageError("--defaults", "cannot be combined with --action, which gives all the values");
    if (line.preset && (line.action || line.defaults))
        throw UsageError("--preset", std::string("cannot be combined with ") +
                                         (line.action ? "--action" : "--defaults") +
                                         "; the preset gives all the values");
}

}  // namespace

// Turns the words after the program's name into a CommandLine, or throws UsageError at the first
// mistake. Three steps in a fixed order: the first word, which may settle everything; then the
// options and file names one by one; then the rules that need the whole line, such as how many
// file names there are.
CommandLine parseCommandLine(const std::vector<std::string>& args)
{
    CommandLine line;
    if (readFirstWord(args, line))
        return line;
    readOptions(args, line);
    // Lets "apply --help" work without INPUT and OUTPUT. Options beside --help are still checked
    // by readOptions(), so an unknown one is an error even then.
    if (!line.help)
        checkFileNamesAndCombinations(line);
    return line;
}

// The help of one command, or the general help when command is empty or not in the table. It never
// throws UsageError, as parseCommandLine() has turned unknown names away before.
std::string helpText(const std::string& command)
{
    if (const CommandSpec* c = findCommand(command))
        return commandHelp(*c);
    std::string out = "Usage: prismatoria COMMAND [options]\n\nCommands:\n";
    for (const CommandSpec& c : kCommandSpecs) {
        // Usage line i stands before summary line i.
        std::string_view usage(c.usage);
        std::string_view summary(c.summary);
        while (!usage.empty()) {
            // The two texts are walked in step, one line of each per turn, and the loop is ruled
            // by usage. gallery gives two entries this way: its presets line with the first
            // summary, its dots line with the second.
            const std::size_t end = usage.find('\n');
            const std::size_t summaryEnd = summary.find('\n');
            // The summary line is copied into a string because indented() takes a null-terminated
            // text, which a piece of a string_view is not. The temporary lives until the call is
            // over. Usages too long for the 35 columns stand on a line of their own with the
            // summary below.
            out += indented("  " + std::string(usage.substr(0, end)),
                            std::string(summary.substr(0, summaryEnd)).c_str(), 35);
            usage.remove_prefix(end == std::string_view::npos ? usage.size() : end + 1);
            // Once the summary has run out this removes nothing from an empty view, so surplus
            // usage lines get an empty summary.
            summary.remove_prefix(summaryEnd == std::string_view::npos ? summary.size() : summaryEnd + 1);
        }
    }
    // The blank line ends the command list. These options are listed by hand because they work
    // without a command, so they do not all have a row in the option table.
    return out + "\n" +
           "  --help, help [COMMAND]   this help, or a command's options (prismatoria COMMAND --help)\n"
           "  --version                the program's version\n"
           "  --                       ends the options: what follows are file names, even with a leading -\n\n"
           "Each setting of the filter has 2048 patterns, one per seed: only the seed modulo 2048 changes the\n"
           "picture. A seed the program chooses lies in 0 to 2047 and is printed (\"seed: N\"). --defaults is the\n"
           "default settings with seed 0; --seed N or --random-seed chooses another seed.\n\n" +
           kExits +
           "Errors are one line on standard error: \"prismatoria: error: WHERE: WHAT\"; notes start with\n"
           "\"prismatoria: \" and --quiet silences them.\n";
}

// Whether the file name ends in extension, ignoring the case of the name. extension has to be in
// lower case and carry its own dot: with ".psd", "out/Photo.PSD" matches, while ".PSD" as
// extension would match nothing.
bool hasExtension(const std::string& path, std::string_view extension)
{
    // Only the part after the last slash counts, so that the folder's name does not lend
    // characters to the length test: "out/.psd" is treated just like ".psd".
    const std::size_t slash = path.rfind('/');
    const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    // Something must stand before the extension: a file called just ".psd" has none. It also keeps
    // the index in the loop from going below zero.
    if (name.size() <= extension.size())
        return false;
    for (std::size_t i = 0; i < extension.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(name[name.size() - extension.size() + i])) != extension[i])
            return false;
    return true;
}

// One line ending in a newline, such as "prismatoria unknown" when the build gave no version.
std::string versionText()
{
    return std::string("prismatoria ") + PRISMATORIA_VERSION + "\n";
}

}  // namespace app
