// Checks every `#include "..."` of the source tree against the table "Who may use whom" of ARCHITECTURE.md.
//
//   check_includes SOURCE_ROOT
//
// Each include is resolved as the compiler would find it (beside the including file first, then from the
// source root) and normalised, so "../dialog/undo.h" and "engine/../hostkit/errors.h" count as what they
// name. A file belongs to the longest folder of the table that holds it; it may include files of its own
// folder, of the folders its row names, and the single files its row names. Every other include is an
// error, as is one that resolves to a file outside the tree; a name that resolves to no file is a library's. Exit 0 when all are allowed, 1 otherwise.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Rule {
    std::set<std::string> folders;  // "settings/", or "*" for any folder
    std::set<std::string> files;    // "image/pixel_rect.h"
};

// Backticked names in a text: `x` pieces.
std::vector<std::string> backticked(const std::string& text)
{
    std::vector<std::string> names;
    std::size_t at = 0;
    while ((at = text.find('`', at)) != std::string::npos) {
        const std::size_t end = text.find('`', at + 1);
        if (end == std::string::npos)
            break;
        names.push_back(text.substr(at + 1, end - at - 1));
        at = end + 1;
    }
    return names;
}

// The table that follows the heading "## Who may use whom": rows "| `a/`, `b/` | `c/`, `d/e.h` |".
bool readTable(const fs::path& architecture, std::map<std::string, Rule>& rules)
{
    std::ifstream in(architecture);
    if (!in)
        return false;
    std::string line;
    bool inSection = false;
    bool inTable = false;
    while (std::getline(in, line)) {
        if (line.rfind("## ", 0) == 0) {
            inSection = line == "## Who may use whom";
            inTable = false;
            continue;
        }
        if (!inSection)
            continue;
        if (line.rfind("| folder | may use |", 0) == 0) {
            inTable = true;
            continue;
        }
        if (!inTable || line.rfind("|", 0) != 0) {
            if (inTable && !line.empty())
                inTable = false;
            continue;
        }
        const std::size_t split = line.find('|', 1);
        if (split == std::string::npos)
            continue;
        const std::vector<std::string> owners = backticked(line.substr(1, split - 1));
        const std::string allowed = line.substr(split + 1);
        Rule rule;
        if (allowed.find("any folder") != std::string::npos)
            rule.folders.insert("*");
        for (const std::string& name : backticked(allowed)) {
            if (!name.empty() && name.back() == '/')
                rule.folders.insert(name);
            else if (name.find('/') != std::string::npos && name.find('.') != std::string::npos)
                rule.files.insert(name);
        }
        for (const std::string& owner : owners)
            if (!owner.empty() && owner.back() == '/')
                rules[owner] = rule;
    }
    return !rules.empty();
}

// The longest folder of the table holding a path of the tree, or an empty text.
std::string ownerOf(const std::string& path, const std::map<std::string, Rule>& rules)
{
    std::string best;
    for (const auto& [folder, rule] : rules)
        if (path.rfind(folder, 0) == 0 && folder.size() > best.size())
            best = folder;
    return best;
}

bool isSource(const fs::path& p)
{
    const std::string e = p.extension().string();
    return e == ".cpp" || e == ".h" || e == ".inc" || e == ".c" || e == ".hpp";
}

// Folders of the tree that hold no sources of ours: build folders and version control.
bool skipped(const std::string& relative)
{
    return relative.rfind(".git", 0) == 0 || relative.rfind("build", 0) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: check_includes SOURCE_ROOT\n";
        return 2;
    }
    const fs::path root = fs::weakly_canonical(argv[1]);
    std::map<std::string, Rule> rules;
    if (!readTable(root / "ARCHITECTURE.md", rules)) {
        std::cerr << "check_includes: error: ARCHITECTURE.md: no table under \"## Who may use whom\"\n";
        return 2;
    }

    const std::regex include(R"re(^\s*#\s*include\s*"([^"]+)")re");
    int errors = 0;
    int checked = 0;
    std::vector<fs::path> files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string relative = fs::relative(it->path(), root).generic_string();
        if (it->is_directory() && (skipped(relative) || fs::exists(it->path() / "CMakeCache.txt"))) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file() && isSource(it->path()))
            files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());

    for (const fs::path& file : files) {
        const std::string from = fs::relative(file, root).generic_string();
        const std::string owner = ownerOf(from, rules);
        std::ifstream in(file);
        std::string line;
        int lineNumber = 0;
        while (std::getline(in, line)) {
            ++lineNumber;
            std::smatch m;
            if (!std::regex_search(line, m, include))
                continue;
            ++checked;
            const std::string written = m[1];
            const std::string where = from + ":" + std::to_string(lineNumber);
            fs::path target = (file.parent_path() / written).lexically_normal();
            if (!fs::exists(target))
                target = (root / written).lexically_normal();
            const std::string to = fs::relative(target, root).generic_string();
            // A name found in neither place is a library's header on the include path (as "hwy/highway.h").
            if (!fs::exists(target))
                continue;
            if (to.rfind("..", 0) == 0) {
                std::cerr << where << ": error: #include \"" << written << "\" names a file outside the tree\n";
                ++errors;
                continue;
            }
            if (owner.empty()) {
                std::cerr << where << ": error: folder of " << from << " is not in ARCHITECTURE.md's table\n";
                ++errors;
                continue;
            }
            const std::string targetOwner = ownerOf(to, rules);
            const Rule& rule = rules.at(owner);
            // A named folder covers its subfolders, except those that have rows of their own.
            const bool inNamedFolder = std::any_of(rule.folders.begin(), rule.folders.end(), [&](const std::string& f) {
                return to.rfind(f, 0) == 0 && targetOwner.size() <= f.size();
            });
            const bool allowed =
                targetOwner == owner || rule.folders.count("*") != 0 || inNamedFolder || rule.files.count(to) != 0;
            if (!allowed) {
                std::cerr << where << ": error: " << owner << " may not use " << to << " (#include \"" << written
                          << "\")\n";
                ++errors;
            }
        }
    }
    if (errors != 0) {
        std::cerr << "check_includes: " << errors << " of " << checked << " includes break ARCHITECTURE.md's table\n";
        return 1;
    }
    std::cout << "check_includes: " << checked << " includes in " << files.size() << " files follow the table\n";
    return 0;
}
