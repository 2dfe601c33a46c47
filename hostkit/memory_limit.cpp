// The run's memory limit from the machine, the address-space limit and the cgroups, and the sizes of a
// refusal. Also built into the general image library, whose readers keep the same limit.
#include "hostkit/memory_limit.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace hostkit {

namespace {

// A limit file's number; nullopt for "max", an unreadable file or a value no limit (version 1 writes a
// page-rounded 2^63 - 1 when there is none).
std::optional<std::int64_t> limitIn(const std::string& path)
{
    std::ifstream in(path);
    std::string text;
    if (!(in >> text) || text == "max")
        return std::nullopt;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0' || v <= 0 || v >= (std::int64_t(1) << 62))
        return std::nullopt;
    return v;
}

void takeSmaller(std::optional<std::int64_t>& smallest, std::optional<std::int64_t> v)
{
    if (v && (!smallest || *v < *smallest))
        smallest = v;
}

// The limit files of a cgroup path and of every cgroup above it, under folder.
void limitsAlong(std::optional<std::int64_t>& smallest, const std::string& folder, std::string path, const char* file)
{
    while (true) {
        takeSmaller(smallest, limitIn(folder + path + (path.empty() || path.back() != '/' ? "/" : "") + file));
        if (path.empty() || path == "/")
            return;
        const std::size_t slash = path.rfind('/');
        path = slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
    }
}

std::string sized(std::int64_t bytes, int decimals, bool gib)
{
    char text[48];
    const double unit = gib ? double(std::int64_t(1) << 30) : double(1 << 20);
    std::snprintf(text, sizeof text, "%.*f %s", decimals, static_cast<double>(bytes) / unit, gib ? "GiB" : "MiB");
    return text;
}

}  // namespace

std::optional<std::int64_t> cgroupMemoryLimit(const std::string& cgroupFile, const std::string& cgroupRoot)
{
    std::optional<std::int64_t> smallest;
    std::istringstream lines(cgroupFile);
    std::string line;
    while (std::getline(lines, line)) {
        // "ID:CONTROLLERS:PATH"; version 2 is "0::PATH".
        const std::size_t a = line.find(':');
        const std::size_t b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos)
            continue;
        const std::string controllers = line.substr(a + 1, b - a - 1);
        const std::string path = line.substr(b + 1);
        if (controllers.empty()) {
            limitsAlong(smallest, cgroupRoot, path, "memory.max");
            limitsAlong(smallest, cgroupRoot + "/unified", path, "memory.max");
        }
        std::istringstream names(controllers);
        for (std::string name; std::getline(names, name, ',');)
            if (name == "memory") {
                limitsAlong(smallest, cgroupRoot + "/memory", path, "memory.limit_in_bytes");
                // Inside a container the mount shows the container's own cgroup at its top.
                takeSmaller(smallest, limitIn(cgroupRoot + "/memory/memory.limit_in_bytes"));
            }
    }
    return smallest;
}

MemoryLimit runMemoryLimit()
{
    MemoryLimit limit{std::int64_t(1) << 34, "memory"};
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0)
        limit.bytes = std::int64_t(pages) * pageSize;
    struct rlimit space;
    if (::getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY &&
        static_cast<std::uint64_t>(space.rlim_cur) < static_cast<std::uint64_t>(limit.bytes))
        limit = {static_cast<std::int64_t>(space.rlim_cur), "address-space limit (ulimit -v)"};
    std::ifstream file("/proc/self/cgroup");
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (const std::optional<std::int64_t> group = cgroupMemoryLimit(text, "/sys/fs/cgroup");
        group && *group < limit.bytes)
        limit = {*group, "cgroup memory limit"};
    return limit;
}

std::int64_t imageMemoryLimit()
{
    return runMemoryLimit().bytes / 4;
}

std::string byteSize(std::int64_t bytes)
{
    return sized(bytes, 1, bytes >= (std::int64_t(1) << 30));
}

ByteSizes byteSizes(std::int64_t first, std::int64_t second)
{
    const bool gib = std::max(first, second) >= (std::int64_t(1) << 30);
    for (int decimals = 1; decimals <= 4; ++decimals)
        if (sized(first, decimals, gib) != sized(second, decimals, gib))
            return {sized(first, decimals, gib), sized(second, decimals, gib)};
    return {std::to_string(first) + " bytes", std::to_string(second) + " bytes"};
}

}  // namespace hostkit
