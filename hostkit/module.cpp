// Loading filter modules with dlopen, decoding their published resources, and evaluating enable rules.
#include "hostkit/module.h"

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "hostkit/atomic_file.h"
#include "hostkit/errors.h"

namespace hostkit {

// Looks for the event whose ID and class both match those the property list names. The pointer
// leads into this object's own terminology, so it lasts no longer than the ModuleInfo does. When
// the property list names neither a class nor an event, decodeModuleResources reads no
// terminology, the loops find nothing and the result is null.
const PITermEvent* ModuleInfo::event() const
{
    for (const PITermSuite& suite : terminology.suites)
        for (const PITermEvent& e : suite.events)
            if (e.eventID == properties.hasTerminology.eventID && e.eventClass == properties.hasTerminology.classID)
                return &e;
    return nullptr;
}

const PITermEnumeration* ModuleInfo::enumeration(std::uint32_t type) const
{
    for (const PITermSuite& suite : terminology.suites)
        for (const PITermEnumeration& en : suite.enumerations)
            if (en.type == type)
                return &en;
    return nullptr;
}

// The first range with the key wins if the list holds duplicates; null means the module declares
// no range for it.
const PIParameterRange* ModuleInfo::range(std::uint32_t key) const
{
    for (const PIParameterRange& r : properties.ranges)
        if (r.key == key)
            return &r;
    return nullptr;
}

// Checks run from the outside in, since each step relies on the one before: table version,
// property list, filter kind, entry point, then the terminology. A failure at any step throws with
// where as the place, so a returned ModuleInfo has passed them all.
ModuleInfo decodeModuleResources(const PIResourceTable* table, const std::string& where)
{
    if (!table || table->version != kCurrentResourceTableVersion)
        throw HostError(
            where, "the module publishes no resource table of version " + std::to_string(kCurrentResourceTableVersion));
    const PIResourceEntry* pipl = findPluginResource(table, kPropertyListResourceType, kPropertyListResourceID);
    if (!pipl || !pipl->data)
        throw HostError(where, "the module has no property list");
    ModuleInfo info;
    std::vector<PIProperty> properties;
    std::string error;
    // The second call runs only on a list that decoded, so error holds the message of whichever
    // step failed.
    if (!decodePropertyList(pipl->data, pipl->size, properties, &error) ||
        !infoFromProperties(properties, info.properties, &error))
        throw HostError(where, "damaged property list: " + error);
    if (info.properties.kind != kFilterKind)
        throw HostError(where, "not a filter module (kind is not 8BFM)");
    if (info.properties.entryPoint.empty())
        throw HostError(where, "the property list names no entry point");
    const int16 termID = info.properties.hasTerminology.terminologyID;
    // Terminology is optional: with both IDs zero it stays empty. As soon as one of them is set,
    // the resource must exist and decode, or the module is refused.
    if (info.properties.hasTerminology.classID != 0 || info.properties.hasTerminology.eventID != 0) {
        const PIResourceEntry* aete = findPluginResource(table, kTerminologyResourceType, termID);
        if (!aete || !aete->data)
            throw HostError(where,
                            "the terminology " + std::to_string(termID) + " named by the property list is missing");
        if (!decodeTerminology(aete->data, aete->size, info.terminology, &error))
            throw HostError(where, "damaged " + error);
    }
    return info;
}

// The remover points to code inside the library, so it has to be withdrawn before dlclose unmaps
// that code. Both members are tested because load can throw before either is set.
FilterModule::~FilterModule()
{
    if (removeTemporaries_)
        forgetTemporaryRemover(removeTemporaries_);
    if (library_)
        dlclose(library_);
}

// The half-built module is held by a unique_ptr from the start, so a throw at any later step runs
// the destructor and closes the library. The resource procedure and the entry point are required;
// the command, notice and temporary-file procedures may be missing and are then null.
std::unique_ptr<FilterModule> FilterModule::load(const std::string& path)
{
    std::unique_ptr<FilterModule> module(new FilterModule);
    module->path_ = path;
    // RTLD_NOW makes unresolved functions fail here, where the error can be reported, and not in
    // the middle of a run. RTLD_LOCAL keeps the module's symbols from resolving references in
    // libraries loaded later.
    module->library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module->library_) {
        const char* why = dlerror();
        throw HostError(path, std::string("cannot load the module: ") + (why ? why : "unknown error"));
    }
    auto resources = reinterpret_cast<PluginResourcesProc>(dlsym(module->library_, kPluginResourcesSymbol));
    if (!resources)
        throw HostError(path, std::string("the module does not export ") + kPluginResourcesSymbol);
    module->info_ = decodeModuleResources(resources(), path);
    const std::string& entry = module->info_.properties.entryPoint;
    // The entry point's name comes from the property list, so the resources must be decoded before
    // this lookup.
    module->entry_ = reinterpret_cast<PluginMainProc>(dlsym(module->library_, entry.c_str()));
    if (!module->entry_)
        throw HostError(path, "the module does not export its entry point " + entry);
    module->command_ = reinterpret_cast<PluginCommandProc>(dlsym(module->library_, kPluginCommandSymbol));
    module->notice_ = reinterpret_cast<PluginNoticeProc>(dlsym(module->library_, kPluginNoticeSymbol));
    // The module's temporary files go with the host's own when the run is interrupted or ends.
    module->removeTemporaries_ =
        reinterpret_cast<PluginRemoveTemporariesProc>(dlsym(module->library_, kPluginRemoveTemporariesSymbol));
    if (module->removeTemporaries_)
        addTemporaryRemover(module->removeTemporaries_);
    return module;
}

std::vector<std::string> FilterModule::takeNotices() const
{
    std::vector<std::string> lines;
    if (notice_ == nullptr)
        return lines;
    // A module that keeps answering is cut off: the host only reports what a run left.
    char text[kCommandMessageCapacity];
    while (lines.size() < 100 && notice_(text, kCommandMessageCapacity) == 1) {
        // Ends the text at the buffer's last byte even if the module filled it without a
        // terminator.
        text[kCommandMessageCapacity - 1] = '\0';
        lines.emplace_back(text);
    }
    return lines;
}

// The option wins even when empty, while an empty environment variable counts as unset. After
// those comes the folder found from the running program; it is returned without being sure to
// exist, and findFilterModule reports a missing one.
std::string pluginsFolder(const std::optional<std::string>& option, const std::string& programPath)
{
    if (option)
        return *option;
    if (const char* env = std::getenv("PRISMATORIA_PLUGINS"); env && *env)
        return env;
    std::error_code ec;
    // Resolving the link gives the program's real place even when it was started through a symlink
    // or PATH; programPath serves only if that fails.
    std::filesystem::path program = std::filesystem::canonical("/proc/self/exe", ec);
    if (ec)
        program = std::filesystem::absolute(programPath, ec);
    // Beside the program; in the build tree the program lies in bin/ and the modules in plugins/ next to it.
    const std::filesystem::path beside = program.parent_path() / "plugins";
    // For a program at /x/bin/prog, beside is /x/bin/plugins and buildTree is /x/plugins. The
    // second is taken only when the first is no folder and the second is one.
    const std::filesystem::path buildTree = program.parent_path().parent_path() / "plugins";
    if (!std::filesystem::is_directory(beside, ec) && std::filesystem::is_directory(buildTree, ec))
        return buildTree.string();
    return beside.string();
}

std::unique_ptr<FilterModule> findFilterModule(const std::string& folder)
{
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec))
        throw HostError(folder, "no such plug-ins folder");
    std::vector<std::string> candidates;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (entry.is_regular_file(ec) && entry.path().extension() == ".8bf")
            candidates.push_back(entry.path().string());
    // Directory order is unspecified; sorting makes the choice repeatable when several modules
    // could load.
    std::sort(candidates.begin(), candidates.end());
    std::string reasons;
    for (const std::string& path : candidates) {
        // The first module that loads is returned. A HostError only adds its message to reasons
        // and lets the next candidate try; other exceptions pass through.
        try {
            return FilterModule::load(path);
        } catch (const HostError& e) {
            reasons += (reasons.empty() ? "" : "; ") + e.message();
        }
    }
    throw HostError(folder,
                    "no usable filter module (.8bf)" + (reasons.empty() ? std::string() : " (" + reasons + ")"));
}

namespace {

const std::map<std::string, int>& modeNames()
{
    static const std::map<std::string, int> names = {
        {"BitmapMode", 0},       {"GrayScaleMode", 1}, {"IndexedMode", 2}, {"IndexedColorMode", 2},
        {"RGBMode", 3},          {"CMYKMode", 4},      {"HSLMode", 5},     {"HSBMode", 6},
        {"MultichannelMode", 7}, {"DuotoneMode", 8},   {"LabMode", 9},     {"Gray16Mode", 10},
        {"RGB48Mode", 11},       {"Lab48Mode", 12},    {"CMYK64Mode", 13}, {"DeepMultichannelMode", 14},
        {"Duotone16Mode", 15},   {"RGB96Mode", 16},    {"Gray32Mode", 17},
    };
    return names;
}

// A small recursive-descent evaluator over the enable-rule language: in(...), comparisons, !, &&, ||.
class RuleParser {
public:
    RuleParser(const std::string& text, int mode, int depth, bool selection)
        : text_(text), mode_(mode), depth_(depth), selection_(selection)
    {
    }

    // A rule counts only if it is read to its end. "1 < 2 < 3" gives nullopt, because the
    // comparison takes "1 < 2" and leaves "< 3" over.
    std::optional<bool> run()
    {
        const std::optional<bool> value = orExpr();
        skipSpace();
        if (!value || pos_ != text_.size())
            return std::nullopt;
        return value;
    }

private:
    void skipSpace()
    {
        while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_])))
            ++pos_;
    }
    // Moves past the token only on a match; blanks before it are skipped either way. It does not
    // check for a word boundary, so it suits punctuation and not names.
    bool accept(const char* token)
    {
        skipSpace();
        const std::size_t n = std::char_traits<char>::length(token);
        if (text_.compare(pos_, n, token) == 0) {
            pos_ += n;
            return true;
        }
        return false;
    }
    std::optional<std::string> identifier()
    {
        skipSpace();
        const std::size_t start = pos_;
        while (pos_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_'))
            ++pos_;
        if (pos_ == start)
            return std::nullopt;
        return text_.substr(start, pos_ - start);
    }
    std::optional<long> value()
    {
        const std::optional<std::string> word = identifier();
        if (!word)
            return std::nullopt;
        // A word starting with a digit must be a number throughout: "16" is accepted, "16bit"
        // makes the rule unreadable.
        if (std::isdigit(static_cast<unsigned char>((*word)[0]))) {
            char* end = nullptr;
            const long v = std::strtol(word->c_str(), &end, 10);
            return *end == '\0' ? std::optional<long>(v) : std::nullopt;
        }
        if (*word == "PSHOP_ImageMode")
            return mode_;
        if (*word == "PSHOP_ImageDepth")
            return depth_;
        if (*word == "PSHOP_HasSelection")
            return selection_ ? 1 : 0;
        if (*word == "true")
            return 1;
        if (*word == "false")
            return 0;
        // An unknown name yields nullopt, which spreads up through every level and voids the whole
        // rule instead of counting as false.
        const auto found = modeNames().find(*word);
        if (found == modeNames().end())
            return std::nullopt;
        return found->second;
    }
    std::optional<bool> orExpr()
    {
        std::optional<bool> left = andExpr();
        while (left && accept("||")) {
            // The right side is parsed even when left is already true, since the position must
            // move past it and an error in it must still void the rule.
            const std::optional<bool> right = andExpr();
            if (!right)
                return std::nullopt;
            left = *left || *right;
        }
        return left;
    }
    std::optional<bool> andExpr()
    {
        std::optional<bool> left = unary();
        while (left && accept("&&")) {
            const std::optional<bool> right = unary();
            if (!right)
                return std::nullopt;
            left = *left && *right;
        }
        return left;
    }
    std::optional<bool> unary()
    {
        skipSpace();
        // The test for "!=" keeps its "!" from being taken as a negation. The operand is a whole
        // unary, comparison included: "!PSHOP_ImageDepth == 8" means the depth is not 8.
        if (text_.compare(pos_, 2, "!=") != 0 && accept("!")) {
            const std::optional<bool> v = unary();
            return v ? std::optional<bool>(!*v) : std::nullopt;
        }
        if (accept("(")) {
            const std::optional<bool> v = orExpr();
            if (!v || !accept(")"))
                return std::nullopt;
            return v;
        }
        // Reading a word is the only way to recognise "in"; for anything else the position goes
        // back so that value() can read the same word again.
        const std::size_t save = pos_;
        if (const std::optional<std::string> word = identifier(); word && *word == "in") {
            if (!accept("("))
                return std::nullopt;
            const std::optional<long> subject = value();
            bool found = false;
            // Goes on after a match so that the rest of the list is consumed and checked. With
            // mode 3, "in(PSHOP_ImageMode, GrayScaleMode, RGBMode)" compares 3 with 1 and then 3,
            // and holds.
            while (subject && accept(",")) {
                const std::optional<long> candidate = value();
                if (!candidate)
                    return std::nullopt;
                found = found || *candidate == *subject;
            }
            if (!subject || !accept(")"))
                return std::nullopt;
            return found;
        }
        pos_ = save;
        const std::optional<long> left = value();
        if (!left)
            return std::nullopt;
        // Two-character operators must come before their one-character prefixes. If "<" were tried
        // first, "3 <= 3" would leave "= 3", which is no value.
        static const char* ops[] = {"==", "!=", "<=", ">=", "<", ">"};
        for (const char* op : ops) {
            if (!accept(op))
                continue;
            const std::optional<long> right = value();
            if (!right)
                return std::nullopt;
            const std::string o(op);
            if (o == "==")
                return *left == *right;
            if (o == "!=")
                return *left != *right;
            if (o == "<=")
                return *left <= *right;
            if (o == ">=")
                return *left >= *right;
            if (o == "<")
                return *left < *right;
            return *left > *right;
        }
        // A value without an operator holds when it is not zero, as in "PSHOP_HasSelection &&
        // true".
        return *left != 0;
    }

    // Held by reference, so the rule's text must outlive the parser.
    const std::string& text_;
    std::size_t pos_ = 0;
    int mode_;
    int depth_;
    bool selection_;
};

// Bits per channel for the mode numbers in modeNames; numbers not singled out here, unknown ones
// included, give 8.
int depthOfMode(int mode)
{
    if (mode == 10 || mode == 11 || mode == 12 || mode == 13 || mode == 14 || mode == 15)
        return 16;
    if (mode == 16 || mode == 17)
        return 32;
    return mode == 0 ? 1 : 8;
}

}  // namespace

std::optional<bool> evaluateEnableRule(const std::string& rule, int mode, int depth, bool hasSelection)
{
    return RuleParser(rule, mode, depth, hasSelection).run();
}

// One rule that holds is enough. The mode mask decides only if no rule could be read: a rule that
// reads as false already rules the mask out. With a mask of 8, mode 3 passes, since 8 >> 3 is 1.
bool moduleAcceptsMode(const PIPropertyListInfo& info, int mode, bool hasSelection)
{
    bool anyParsed = false;
    for (const std::string& rule : info.enableRules) {
        const std::optional<bool> holds = evaluateEnableRule(rule, mode, depthOfMode(mode), hasSelection);
        anyParsed = anyParsed || holds.has_value();
        if (holds.value_or(false))
            return true;
    }
    if (anyParsed)
        return false;
    // The range check comes first because shifting by a negative or too large count is undefined.
    return mode >= 0 && mode < 32 && (info.modeMask >> mode) & 1u;
}

std::vector<int> acceptedModes(const PIPropertyListInfo& info)
{
    std::vector<int> modes;
    // 17 is the highest number in modeNames; a mode added there needs this bound raised and
    // depthOfMode looked at too.
    for (int mode = 0; mode <= 17; ++mode)
        if (moduleAcceptsMode(info, mode))
            modes.push_back(mode);
    return modes;
}

}  // namespace hostkit
