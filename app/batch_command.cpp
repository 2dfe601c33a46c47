// prismatoria batch: many image files through the filter, several at a time.
//
// The module holds one run at a time per process: its render driver keeps a single worker pool and refuses a
// second tile job while one runs, and the host's handle and buffer records, the module's notices and its
// working files are process-wide. So the pictures go to worker processes forked after the module is loaded
// (it is loaded once, and each worker has its own copy of the module's state), each on its share of the
// processors. The parent hands out one picture at a time, names the failures, draws the progress and writes
// the last run's settings once, at the end.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/filter_run.h"
#include "app/picture_header.h"
#include "app/progress_bar.h"
#include "app/scratch_state.h"
#include "hostkit/atomic_file.h"
#include "hostkit/errors.h"
#include "hostkit/image_file.h"
#include "hostkit/memory_limit.h"
#include "hostkit/output_path.h"
#include "hostkit/scripting.h"

namespace app {

namespace {

namespace fs = std::filesystem;
using hostkit::HostError;
using hostkit::UsageError;

// The files a folder contributes: those with the extension of a picture format the host reads.
constexpr const char* kPictureExtensions[] = {".png", ".jpg", ".jpeg", ".tif", ".tiff",
                                              ".exr", ".bmp", ".tga",  ".webp"};
// A worker process's own memory beside its picture: the module's working memory, tile buffers and caches.
constexpr std::int64_t kWorkerBytes = std::int64_t(64) << 20;
// Only the seed modulo this number changes the picture.
constexpr std::uint32_t kDistinctSeeds = 2048;
constexpr int kMaxWorkers = 1024;
// Below a device no folder can be made.
constexpr const char* kNoWorkingFolder = "/dev/null/prismatoria-batch-worker";

struct Picture {
    std::string input;
    std::string output;
    std::optional<std::int32_t> seed;  // --seed-per-file
};

std::string lowercase(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

bool isPictureFile(const fs::path& path)
{
    const std::string extension = lowercase(path.extension().string());
    return std::any_of(std::begin(kPictureExtensions), std::end(kPictureExtensions),
                       [&](const char* e) { return extension == e; });
}

bool isHidden(const fs::path& path)
{
    const std::string name = path.filename().string();
    return !name.empty() && name[0] == '.';
}

// A folder's pictures in name order (hidden files, among them the temporaries of writes in progress, left
// out), and with recursive those of its subfolders in the same order.
void addFolder(const fs::path& folder, bool recursive, std::vector<std::string>& out)
{
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(*it);
    if (ec)
        throw HostError(folder.string(), "cannot read the folder: " + ec.message());
    std::sort(entries.begin(), entries.end(), [](const fs::directory_entry& a, const fs::directory_entry& b) {
        return a.path().filename().string() < b.path().filename().string();
    });
    for (const fs::directory_entry& entry : entries) {
        if (isHidden(entry.path()))
            continue;
        std::error_code kind;
        if (entry.is_directory(kind)) {
            if (recursive)
                addFolder(entry.path(), true, out);
        } else if (entry.is_regular_file(kind) && isPictureFile(entry.path())) {
            out.push_back(entry.path().string());
        }
    }
}

// The paths of a list file, one a line ("-" reads standard input); empty lines are left out.
std::vector<std::string> listedPaths(const std::string& list)
{
    std::ifstream file;
    std::istream* in = &std::cin;
    if (list != "-") {
        file.open(list);
        if (!file)
            throw HostError(list, std::string("cannot read the list of inputs: ") + std::strerror(errno));
        in = &file;
    }
    std::vector<std::string> paths;
    for (std::string text; std::getline(*in, text);) {
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
        if (!text.empty())
            paths.push_back(text);
    }
    if (in->bad())
        throw HostError(list, "cannot read the list of inputs");
    return paths;
}

// Every input, folders opened, sorted by path and each path once: the order every shard counts in.
std::vector<std::string> collectInputs(const CommandLine& line)
{
    std::vector<std::string> given = line.positional;
    for (const std::string& list : line.lists)
        for (std::string& path : listedPaths(list))
            given.push_back(std::move(path));
    std::vector<std::string> inputs;
    for (const std::string& name : given) {
        // "./a.png" and "a.png" are one picture, not two with one output.
        const std::string path = fs::path(name).lexically_normal().string();
        std::error_code ec;
        if (fs::is_directory(path, ec))
            addFolder(path, line.recursive, inputs);
        else
            inputs.push_back(path);  // a file that cannot be read fails as a picture of the batch
    }
    std::sort(inputs.begin(), inputs.end());
    inputs.erase(std::unique(inputs.begin(), inputs.end()), inputs.end());
    return inputs;
}

std::string outputExtension(const CommandLine& line, const std::string& input)
{
    if (line.format)
        return line.format->empty() || (*line.format)[0] == '.' ? *line.format : "." + *line.format;
    const std::string extension = fs::path(input).extension().string();
    if (extension.empty())
        throw UsageError(input, "has no extension to choose its output's format by; give --format EXT");
    return extension;
}

// DIR/NAME.EXT for every input; two inputs that would write one file, or an output that would replace its
// own input, are refused before any work.
std::vector<Picture> namePictures(const CommandLine& line, const std::vector<std::string>& inputs)
{
    std::vector<Picture> pictures;
    std::map<std::string, std::string> inputOf;
    for (const std::string& input : inputs) {
        const std::string output =
            (fs::path(*line.outDir) / (fs::path(input).stem().string() + outputExtension(line, input))).string();
        const auto [at, fresh] = inputOf.emplace(output, input);
        if (!fresh)
            throw UsageError(output, "both " + at->second + " and " + input +
                                         " would be written here; rename one, or run them with different --out-dir");
        std::error_code a, b;
        if (fs::weakly_canonical(output, a) == fs::weakly_canonical(input, b) && !a && !b)
            throw UsageError(output, "would replace its own input; choose another --out-dir or --format");
        pictures.push_back(Picture{input, output, std::nullopt});
    }
    return pictures;
}

// The folder the outputs go to must exist and take new files, before any picture is read.
void checkOutputFolder(const std::string& folder)
{
    std::error_code ec;
    if (!fs::exists(folder, ec))
        throw HostError("--out-dir", "there is no folder " + folder);
    if (!fs::is_directory(folder, ec))
        throw HostError("--out-dir", folder + " is not a folder");
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        throw HostError("--out-dir", "the folder " + folder + " takes no new files: " + std::strerror(errno));
}

// A seed from the file's name alone (FNV-1a), so that every machine and every shard gives a picture the same.
std::int32_t seedFromName(const hostkit::ModuleInfo& info, const std::string& input)
{
    std::uint32_t hash = 2166136261u;
    for (unsigned char c : fs::path(input).filename().string())
        hash = (hash ^ c) * 16777619u;
    std::int64_t lo = 0, hi = kDistinctSeeds - 1;
    if (const PITermParameter* seed = hostkit::seedParameter(info))
        if (const PIParameterRange* range = info.range(seed->key)) {
            lo = std::max<std::int64_t>(range->lo, 0);
            hi = std::max(lo, std::min<std::int64_t>(range->hi, kDistinctSeeds - 1));
        }
    return static_cast<std::int32_t>(lo + hash % static_cast<std::uint32_t>(hi - lo + 1));
}

std::int64_t availableMemory()
{
    std::ifstream meminfo("/proc/meminfo");
    for (std::string key; meminfo >> key;) {
        std::int64_t kib = 0;
        meminfo >> kib;
        if (key == "MemAvailable:")
            return kib * 1024;
        meminfo.ignore(256, '\n');
    }
    const long pages = ::sysconf(_SC_PHYS_PAGES), size = ::sysconf(_SC_PAGESIZE);
    return pages > 0 && size > 0 ? std::int64_t(pages) * size / 2 : std::int64_t(1) << 31;
}

// What one picture holds in a worker: its samples decoded, filtered in place, and what the decoder and the
// encoder hold beside them (less than the samples again), besides the worker's own memory.
std::int64_t workingSet(const std::string& path)
{
    std::int64_t samples = 0;
    if (const std::optional<PictureHeader> header = readPictureHeader(path)) {
        samples = header->sampleBytes();
    } else {
        std::error_code ec;
        const std::uintmax_t size = fs::file_size(path, ec);
        samples = ec ? 0 : static_cast<std::int64_t>(size) * 4;
    }
    return 2 * samples + kWorkerBytes;
}

// As many pictures at a time as the processors, and as half the available memory holds of the largest: the
// machine's available memory, or less where the cgroup (a scheduler's job) or the address-space limit allows
// less.
int defaultJobs(const std::vector<Picture>& pictures, int processors)
{
    std::int64_t largest = kWorkerBytes;
    for (const Picture& p : pictures)
        largest = std::max(largest, workingSet(p.input));
    const std::int64_t memory = std::min(availableMemory(), hostkit::runMemoryLimit().bytes);
    const std::int64_t byMemory = std::max<std::int64_t>(memory / 2 / largest, 1);
    return static_cast<int>(std::clamp<std::int64_t>(std::min<std::int64_t>(processors, byMemory), 1, kMaxWorkers));
}

std::vector<int> allowedProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &set))
                cpus.push_back(c);
    return cpus;
}

// Worker i of n: a block of the processors, or one of them when there are more workers than processors.
cpu_set_t workerProcessors(const std::vector<int>& cpus, int i, int n)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    const int count = static_cast<int>(cpus.size());
    if (count == 0)
        return set;
    if (n >= count) {
        CPU_SET(cpus[static_cast<std::size_t>(i % count)], &set);
        return set;
    }
    for (int j = i * count / n; j < (i + 1) * count / n; ++j)
        CPU_SET(cpus[static_cast<std::size_t>(j)], &set);
    return set;
}

int threadCount()
{
    std::error_code ec;
    int n = 0;
    for (fs::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec))
        ++n;
    return ec ? 1 : n;
}

bool writeAllTo(int fd, const void* data, std::size_t size)
{
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool readAllFrom(int fd, void* data, std::size_t size)
{
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::read(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The parent's word to a worker: the next picture, or (on its own) the settings every picture takes.
struct JobMessage {
    std::int32_t index = -1;
    std::int32_t seeded = 0;
    std::int32_t seed = 0;
};

// A worker's answer for one picture; small enough to reach the shared pipe in one piece.
struct ResultMessage {
    std::int32_t worker = 0;
    std::int32_t index = 0;
    std::int32_t written = 0;
    char reason[1000] = {};  // "WHERE: WHAT" when not written
};
static_assert(sizeof(ResultMessage) <= PIPE_BUF, "a result goes through the pipe in one write");

// The workers of the batch in progress, for the signal handler: it passes an interruption on to them and
// waits until each has removed its temporary file.
pid_t workerPids[kMaxWorkers] = {};
volatile std::sig_atomic_t workerPidCount = 0;

extern "C" void onBatchSignal(int signal)
{
    for (int i = 0; i < workerPidCount; ++i)
        if (workerPids[i] > 0)
            ::kill(workerPids[i], signal);
    for (int i = 0; i < workerPidCount; ++i)
        if (workerPids[i] > 0)
            ::waitpid(workerPids[i], nullptr, 0);
    hostkit::removePendingTempFile();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

extern "C" void onWorkerSignal(int signal)
{
    hostkit::removePendingTempFile();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

constexpr int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Runs one picture as apply does: read, filter, write through a temporary file. Answers "" when written,
// else "WHERE: WHAT".
std::string filterPicture(const CommandLine& line, const hostkit::FilterModule& module, const Picture& picture,
                          const std::optional<hostkit::Descriptor>& descriptor, int threads)
{
    try {
        const hostkit::ModuleInfo& info = module.info();
        const std::function<hostkit::HostImage()> original = hostkit::imageFileRereader(picture.input);
        hostkit::ImageFile file = hostkit::readImageFile(picture.input);
        hostkit::checkImageAccepted(info, file.image, false, picture.input);
        // A format that cannot hold the picture is refused before the render, as apply refuses it.
        hostkit::checkImageFormatTakes(picture.output, file.image, file.format);
        hostkit::RunOutcome outcome;
        std::string hostFailure;
        {
            hostkit::HostSetup setup = renderSetup(info, file.image, nullptr);
            setup.rereadOriginal = original;
            hostkit::FilterHost host(file.image, setup);
            hostkit::RunOptions options;
            options.descriptor = descriptor;
            outcome = hostkit::runFilter(module.entry(), host, options);
            hostFailure = host.hostFailure();
        }
        // Its notices are about the worker's own working folder, which nobody keeps.
        (void)module.takeNotices();
        if (!hostFailure.empty())
            return hostFailure;
        if (outcome.result != noErr)
            return picture.input + ": the filter's " + hostkit::selectorName(outcome.failedSelector) +
                   " step answered " +
                   (outcome.message.empty() ? hostkit::resultCodeText(outcome.result) : outcome.message);
        hostkit::ImageWriteOptions options;
        options.compression = line.compression;
        options.jpegQuality = line.quality;
        options.threads = threads;
        hostkit::writeImageFile(picture.output, file.image, file.format, options);
        return "";
    } catch (const HostError& e) {
        return e.where() + ": " + e.message();
    } catch (const std::bad_alloc&) {
        return picture.input + ": not enough memory";
    } catch (const std::exception& e) {
        return picture.input + ": " + e.what();
    }
}

struct WorkerStart {
    const CommandLine* line = nullptr;
    const hostkit::FilterModule* module = nullptr;
    const std::vector<Picture>* pictures = nullptr;
    pid_t parent = 0;
    int index = 0;
    int jobFd = -1;
    int resultFd = -1;
    cpu_set_t processors{};
};

// A worker's life: the settings, then one picture per message until the parent closes its pipe.
[[noreturn]] void workerMain(const WorkerStart& w)
{
    for (int signal : kFatalSignals)
        std::signal(signal, onWorkerSignal);
    std::signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // A parent that ends without a word (killed) ends its workers too.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != w.parent)
        ::_exit(1);
    int status = 0;
    try {
        if (CPU_COUNT(&w.processors) > 0)
            ::sched_setaffinity(0, sizeof w.processors, &w.processors);
        const int threads = std::max(CPU_COUNT(&w.processors), 1);
        // The last run's settings are the parent's to write, once: a worker's runs keep nothing. Their working
        // folder is one that cannot exist, so the filter's writes of its working files fail at once (it says
        // so in notices the worker drops) instead of flushing two files to the disk for every picture.
        ::setenv("PRISMATORIA_STATE_DIR", kNoWorkingFolder, 1);
        std::int32_t hasDescriptor = 0;
        std::uint32_t size = 0;
        std::vector<std::uint8_t> bytes;
        if (!readAllFrom(w.jobFd, &hasDescriptor, sizeof hasDescriptor))
            ::_exit(0);
        if (!readAllFrom(w.jobFd, &size, sizeof size))
            ::_exit(1);
        bytes.resize(size);
        if (!readAllFrom(w.jobFd, bytes.data(), bytes.size()))
            ::_exit(1);
        std::optional<hostkit::Descriptor> settings;
        if (hasDescriptor != 0) {
            settings = hostkit::decodeDescriptor(bytes);
            if (!settings)
                ::_exit(1);
        }
        const PITermParameter* seedKey = hostkit::seedParameter(w.module->info());
        for (JobMessage job; readAllFrom(w.jobFd, &job, sizeof job);) {
            const Picture& picture = (*w.pictures)[static_cast<std::size_t>(job.index)];
            std::optional<hostkit::Descriptor> descriptor = settings;
            if (job.seeded != 0 && descriptor && seedKey != nullptr)
                hostkit::setItem(*descriptor, hostkit::DescriptorItem{seedKey->key,
                                                                      hostkit::DescriptorValue::makeInteger(job.seed)});
            const std::string reason = filterPicture(*w.line, *w.module, picture, descriptor, threads);
            ResultMessage result;
            result.worker = w.index;
            result.index = job.index;
            result.written = reason.empty() ? 1 : 0;
            std::snprintf(result.reason, sizeof result.reason, "%s", reason.c_str());
            if (!writeAllTo(w.resultFd, &result, sizeof result))
                break;
        }
    } catch (...) {
        status = 1;
    }
    ::_exit(status);
}

// The worker processes: forked before the module has run anything (so that no thread of it exists yet), and
// each waited for when the batch ends, however it ends.
class Workers {
public:
    struct Worker {
        pid_t pid = -1;
        int jobFd = -1;
        int current = -1;  // the picture it works on
        bool alive = false;
    };

    Workers(const CommandLine& line, const hostkit::FilterModule& module, const std::vector<Picture>& pictures,
            int count, int threadsAtStart)
    {
        if (count <= 0)
            return;
        const std::vector<int> cpus = allowedProcessors();
        const pid_t parent = ::getpid();
        sigset_t fatal, previous;
        sigemptyset(&fatal);
        for (int signal : kFatalSignals)
            sigaddset(&fatal, signal);
        // Forked with the signals held, so that a worker gets its own handler before any can reach it.
        ::sigprocmask(SIG_BLOCK, &fatal, &previous);
        for (int signal : kFatalSignals)
            previousHandlers_.push_back(std::signal(signal, onBatchSignal));
        previousPipe_ = std::signal(SIGPIPE, SIG_IGN);
        try {
            int results[2];
            if (::pipe2(results, O_CLOEXEC) != 0)
                throw HostError("batch", std::string("cannot make a pipe for the workers: ") + std::strerror(errno));
            resultFd_ = results[0];
            std::vector<int> jobReads;
            for (int i = 0; i < count; ++i) {
                int job[2];
                if (::pipe2(job, O_CLOEXEC) != 0)
                    break;
                jobReads.push_back(job[0]);
                workers_.push_back(Worker{-1, job[1], -1, false});
            }
            if (workers_.empty()) {
                ::close(results[1]);
                throw HostError("batch", std::string("cannot make pipes for the workers: ") + std::strerror(errno));
            }
            // Threads that libraries start as they load may idle on; one of the module's would be lost in the
            // workers with the work it holds.
            if (threadCount() > threadsAtStart)
                throw HostError("batch", "the filter runs threads before its workers start; they cannot be forked");
            std::fflush(nullptr);
            for (std::size_t i = 0; i < workers_.size(); ++i) {
                const pid_t pid = ::fork();
                if (pid == 0) {
                    // Only this worker's ends of its pipes stay open in it.
                    for (std::size_t j = 0; j < workers_.size(); ++j) {
                        ::close(workers_[j].jobFd);
                        if (j != i)
                            ::close(jobReads[j]);
                    }
                    ::close(results[0]);
                    WorkerStart start;
                    start.line = &line;
                    start.module = &module;
                    start.pictures = &pictures;
                    start.parent = parent;
                    start.index = static_cast<int>(i);
                    start.jobFd = jobReads[i];
                    start.resultFd = results[1];
                    start.processors = workerProcessors(cpus, static_cast<int>(i), static_cast<int>(workers_.size()));
                    workerMain(start);
                }
                if (pid > 0) {
                    workers_[i].pid = pid;
                    workers_[i].alive = true;
                    workerPids[i] = pid;
                    workerPidCount = static_cast<std::sig_atomic_t>(i + 1);
                }
            }
            for (int fd : jobReads)
                ::close(fd);
            ::close(results[1]);
        } catch (...) {
            ::sigprocmask(SIG_SETMASK, &previous, nullptr);
            end();
            throw;
        }
        ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    }

    ~Workers() { end(); }
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    std::vector<Worker>& all() { return workers_; }
    int resultFd() const { return resultFd_; }

    // Sends the settings to every worker; false for a worker that is gone.
    void sendSettings(const std::optional<hostkit::Descriptor>& descriptor)
    {
        const std::int32_t has = descriptor ? 1 : 0;
        const std::vector<std::uint8_t> bytes =
            descriptor ? hostkit::encodeDescriptor(*descriptor) : std::vector<std::uint8_t>{};
        const std::uint32_t size = static_cast<std::uint32_t>(bytes.size());
        for (Worker& w : workers_)
            if (w.jobFd >= 0 && !(writeAllTo(w.jobFd, &has, sizeof has) && writeAllTo(w.jobFd, &size, sizeof size) &&
                                  writeAllTo(w.jobFd, bytes.data(), bytes.size())))
                finish(w);
    }

    // No more work for this worker: it ends when it reads the end of its pipe.
    void finish(Worker& w)
    {
        if (w.jobFd >= 0)
            ::close(w.jobFd);
        w.jobFd = -1;
    }

    // Closes every pipe, waits for every worker and gives the signals back to the program's own handlers.
    void end()
    {
        for (Worker& w : workers_)
            finish(w);
        for (Worker& w : workers_)
            if (w.alive) {
                while (::waitpid(w.pid, nullptr, 0) < 0 && errno == EINTR) {
                }
                w.alive = false;
            }
        workerPidCount = 0;
        if (resultFd_ >= 0)
            ::close(resultFd_);
        resultFd_ = -1;
        if (!previousHandlers_.empty()) {
            for (std::size_t i = 0; i < previousHandlers_.size(); ++i)
                std::signal(kFatalSignals[i], previousHandlers_[i]);
            std::signal(SIGPIPE, previousPipe_);
            previousHandlers_.clear();
        }
    }

private:
    std::vector<Worker> workers_;
    int resultFd_ = -1;
    std::vector<void (*)(int)> previousHandlers_;
    void (*previousPipe_)(int) = SIG_DFL;
};

// The settings a plain apply would repeat, as the module answers them.
hostkit::Descriptor lastRunSettings(const hostkit::FilterModule& module)
{
    const hostkit::CommandOutcome outcome = askLastSettings(module);
    if (outcome.result != noErr || !outcome.written)
        throw HostError("batch", "the filter does not say which settings it would repeat; give settings options");
    return *outcome.written;
}

// The last run's settings become the batch's: one run of the filter on a blank picture, as apply's run would
// leave them (the picture plays no part in them).
void keepBatchSettings(const CommandLine& line, const hostkit::FilterModule& module, const Script& script)
{
    StagedState stage;
    hostkit::HostImage blank = blankImage();
    hostkit::RunOutcome outcome;
    {
        hostkit::FilterHost host(blank, renderSetup(module.info(), blank, nullptr));
        hostkit::RunOptions options;
        options.descriptor = script.descriptor;
        outcome = hostkit::runFilter(module.entry(), host, options);
    }
    for (const std::string& notice : module.takeNotices())
        if (!line.quiet)
            std::fprintf(stderr, "prismatoria: warning: %s\n", stage.stateText(notice).c_str());
    if (outcome.result != noErr) {
        if (!line.quiet)
            std::fprintf(stderr,
                         "prismatoria: warning: batch: the last run's settings stay as they were (the %s step "
                         "answered %s)\n",
                         hostkit::selectorName(outcome.failedSelector).c_str(),
                         hostkit::resultCodeText(outcome.result).c_str());
        return;
    }
    for (const std::string& path : stage.keep())
        if (!line.quiet)
            std::fprintf(stderr,
                         "prismatoria: warning: %s: the batch's file could not replace it; the file kept before "
                         "stays\n",
                         path.c_str());
}

// The pictures of this shard, in the order of the sorted input list, with their output names.
std::vector<Picture> picturesOfShard(const CommandLine& line, const std::vector<std::string>& inputs)
{
    std::vector<Picture> all = namePictures(line, inputs);
    if (line.quality &&
        std::none_of(all.begin(), all.end(), [](const Picture& p) { return hostkit::isJpegPath(p.output); }))
        throw UsageError("--quality", "only JPEG output takes a quality, and none of the outputs is a JPEG file");
    std::vector<Picture> pictures;
    for (std::size_t i = 0; i < all.size(); ++i)
        if (!line.shard || static_cast<int>(i % static_cast<std::size_t>(line.shard->second)) == line.shard->first)
            pictures.push_back(std::move(all[i]));
    return pictures;
}

// Each output format once, on a name of its own in the folder: an output path that cannot take a file
// (a folder in its place) fails as that picture's write.
void checkOutputFormats(const CommandLine& line, const std::vector<Picture>& pictures)
{
    std::vector<std::string> checkedExtensions;
    for (const Picture& p : pictures) {
        const std::string extension = fs::path(p.output).extension().string();
        if (std::find(checkedExtensions.begin(), checkedExtensions.end(), extension) != checkedExtensions.end())
            continue;
        try {
            hostkit::checkImageOutputPath((fs::path(*line.outDir) / (".prismatoria-batch" + extension)).string(),
                                          "batch");
        } catch (const HostError& e) {
            throw HostError(p.output, e.message());
        }
        checkedExtensions.push_back(extension);
    }
}

// The batch's one script: the values given, or the last run's settings; never the dialog.
Script batchScript(const CommandLine& line, const hostkit::FilterModule& module)
{
    // With a seed per file no seed is chosen for the whole batch: each picture's takes the place of this one.
    CommandLine scriptLine = line;
    if (line.seedPerFile && line.makesDescriptor())
        scriptLine.seed = "0";
    Script script = makeScript(scriptLine, module);
    if (script.showsDialog)
        note(line, "batch: the action asks for the dialog; batch runs without it, with the action's values");
    script.showsDialog = false;
    script.playMode = plugInDialogDontDisplay;
    return script;
}

// What the workers made of the pictures: counts, and which were written.
struct BatchOutcome {
    std::size_t written = 0;
    std::size_t failed = 0;
    std::vector<bool> wasWritten;
};

// Hands the pictures of todo to the workers one at a time as each finishes the last, until all are done or
// no worker is left, naming every failure and drawing the progress over all pictures of the shard.
BatchOutcome runPictures(Workers& workers, const std::vector<Picture>& pictures, const std::vector<std::size_t>& todo,
                         std::size_t skipped, ProgressBar& bar)
{
    BatchOutcome outcome;
    outcome.wasWritten.assign(pictures.size(), false);
    const std::size_t total = pictures.size();
    const auto fail = [&](const std::string& reason) {
        bar.finish();
        std::fprintf(stderr, "prismatoria: error: %s\n", reason.c_str());
        ++outcome.failed;
    };
    const auto advance = [&] {
        bar.update(static_cast<std::int32_t>(outcome.written + skipped + outcome.failed),
                   static_cast<std::int32_t>(total));
    };
    advance();

    std::size_t next = 0;
    int busy = 0;
    const auto dispatch = [&](Workers::Worker& w) {
        while (next < todo.size() && w.jobFd >= 0) {
            const Picture& p = pictures[todo[next]];
            JobMessage job{static_cast<std::int32_t>(todo[next]), p.seed ? 1 : 0, p.seed.value_or(0)};
            if (!writeAllTo(w.jobFd, &job, sizeof job)) {
                workers.finish(w);
                return;
            }
            w.current = static_cast<int>(todo[next]);
            ++next;
            ++busy;
            return;
        }
        workers.finish(w);
    };
    for (Workers::Worker& w : workers.all())
        dispatch(w);
    const auto takeResults = [&](int timeoutMs) {
        for (pollfd p{workers.resultFd(), POLLIN, 0}; ::poll(&p, 1, timeoutMs) > 0 && (p.revents & POLLIN);
             timeoutMs = 0) {
            ResultMessage result;
            if (!readAllFrom(workers.resultFd(), &result, sizeof result))
                return;
            if (result.worker < 0 || result.worker >= static_cast<int>(workers.all().size()))
                continue;
            Workers::Worker& w = workers.all()[static_cast<std::size_t>(result.worker)];
            if (w.current != result.index)
                continue;
            w.current = -1;
            --busy;
            if (result.written != 0) {
                ++outcome.written;
                outcome.wasWritten[static_cast<std::size_t>(result.index)] = true;
            } else {
                result.reason[sizeof result.reason - 1] = '\0';
                fail(result.reason);
            }
            advance();
            dispatch(w);
        }
    };
    const auto anyAlive = [&] {
        return std::any_of(workers.all().begin(), workers.all().end(),
                           [](const Workers::Worker& w) { return w.alive; });
    };
    while (busy > 0 || (next < todo.size() && anyAlive())) {
        takeResults(200);
        // A worker that ended on its own (a crash in a decoder, the memory killer) fails its picture only.
        for (Workers::Worker& w : workers.all()) {
            int status = 0;
            if (!w.alive || ::waitpid(w.pid, &status, WNOHANG) != w.pid)
                continue;
            takeResults(0);
            w.alive = false;
            workers.finish(w);
            if (w.current >= 0) {
                const std::string how = WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                                            : "status " + std::to_string(WEXITSTATUS(status));
                fail(pictures[static_cast<std::size_t>(w.current)].input + ": the worker process ended (" + how + ")");
                w.current = -1;
                --busy;
                advance();
            }
        }
    }
    for (; next < todo.size(); ++next)
        fail(pictures[todo[next]].input + ": no worker process was left to take it");
    return outcome;
}

// The summary on standard output: each written picture's own seed, then the counts; answers the seed of the
// last picture written in input order, if the pictures had seeds of their own.
std::optional<std::int32_t> printSummary(const CommandLine& line, const std::vector<Picture>& pictures,
                                         const BatchOutcome& outcome, std::size_t skipped, std::size_t inputCount)
{
    std::optional<std::int32_t> lastSeed;
    for (std::size_t i = 0; i < pictures.size(); ++i)
        if (outcome.wasWritten[i] && pictures[i].seed) {
            std::printf("seed: %d %s\n", *pictures[i].seed, pictures[i].output.c_str());
            lastSeed = pictures[i].seed;
        }
    std::printf("batch: %zu written, %zu skipped, %zu failed", outcome.written, skipped, outcome.failed);
    if (line.shard)
        std::printf(" (shard %d/%d: %zu of %zu pictures)", line.shard->first, line.shard->second, pictures.size(),
                    inputCount);
    std::printf("\n");
    std::fflush(stdout);
    return lastSeed;
}

}  // namespace

int runBatch(const CommandLine& line, const std::string& programPath)
{
    const int threadsAtStart = threadCount();
    const std::vector<std::string> inputs = collectInputs(line);
    if (inputs.empty())
        throw UsageError("batch", "the inputs given hold no pictures");
    std::vector<Picture> pictures = picturesOfShard(line, inputs);
    checkOutputFolder(*line.outDir);

    const std::unique_ptr<hostkit::FilterModule> module = loadModule(line, programPath);
    if (line.seedPerFile)
        for (Picture& p : pictures)
            p.seed = seedFromName(module->info(), p.input);
    std::vector<std::size_t> todo;
    std::size_t skipped = 0;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        std::error_code ec;
        if (line.skipExisting && fs::exists(pictures[i].output, ec))
            ++skipped;
        else
            todo.push_back(i);
    }
    const int processors = std::max(static_cast<int>(allowedProcessors().size()), 1);
    const int jobs = std::max(1, std::min(line.jobs ? *line.jobs : defaultJobs(pictures, processors),
                                          static_cast<int>(std::max<std::size_t>(todo.size(), 1))));

    Workers workers(line, *module, pictures, todo.empty() ? 0 : jobs, threadsAtStart);
    // From here on the module may run: the workers have their copies of it as it was loaded.
    checkOutputFormats(line, pictures);
    const Script script = batchScript(line, *module);
    noteRepeatedSettings(line, *module, SettingsUse::Repeat);
    const std::optional<hostkit::Descriptor> settings =
        script.descriptor ? script.descriptor : std::optional<hostkit::Descriptor>(lastRunSettings(*module));
    workers.sendSettings(settings);

    ProgressBar bar(line.quiet ? ProgressMode::Never : ProgressMode::Always);
    const BatchOutcome outcome = runPictures(workers, pictures, todo, skipped, bar);
    workers.end();
    bar.complete();
    const std::optional<std::int32_t> lastSeed = printSummary(line, pictures, outcome, skipped, inputs.size());

    if (outcome.written > 0) {
        Script kept = script;
        if (lastSeed) {
            kept.descriptor = settings;
            if (const PITermParameter* seed = hostkit::seedParameter(module->info()))
                hostkit::setItem(*kept.descriptor,
                                 hostkit::DescriptorItem{seed->key, hostkit::DescriptorValue::makeInteger(*lastSeed)});
        }
        keepBatchSettings(line, *module, kept);
    }
    return outcome.failed > 0 ? 1 : 0;
}

}  // namespace app
