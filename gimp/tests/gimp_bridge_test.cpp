// prismatoria-gimp inside GIMP: one headless GIMP batch over a temporary profile that holds the installed
// plug-in runs every case, and each test compares what GIMP saved with what prismatoria apply makes of the
// same picture and settings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "gimp/procedure.h"
#include "hostkit/image.h"
#include "hostkit/image_file.h"
#include "hostkit/module.h"
#include "hostkit/scripting.h"
#include "tests/support/program.h"

namespace {

namespace fs = std::filesystem;
using testsupport::quoted;

const PITermEvent& filterEvent(const hostkit::ModuleInfo& info)
{
    const PITermEvent* event = info.event();
    if (!event)
        throw std::runtime_error("the module has no scripting event");
    return *event;
}

// Settings away from the defaults, one value per parameter in the terminology's order, as the procedure
// takes them; `shift` gives a second, different set.
std::vector<std::int32_t> chosenSettings(const hostkit::ModuleInfo& info, int shift)
{
    std::vector<std::int32_t> values;
    for (const PITermParameter& p : filterEvent(info).parameters) {
        if (const PITermEnumeration* en = info.enumeration(p.type)) {
            values.push_back(static_cast<std::int32_t>((1 + 2 * shift) % en->entries.size() + 1));
            continue;
        }
        const PIParameterRange* r = info.range(p.key);
        const std::int64_t lo = r ? r->lo : 0, hi = r ? r->hi : 100;
        values.push_back(static_cast<std::int32_t>(lo + (hi - lo) * (1 + shift) / 5));
    }
    return values;
}

std::string schemeList(const std::vector<std::int32_t>& values)
{
    std::string out;
    for (std::int32_t v : values)
        out += " " + std::to_string(v);
    return out;
}

// A picture of odd size with smooth gradients, hard edges and, with alpha, clear and half-clear pixels.
hostkit::HostImage testPicture(int colourPlanes, bool alpha, int depth)
{
    hostkit::HostImage image = hostkit::makeImage(61, 47, colourPlanes, alpha, depth);
    const double top = depth == 8 ? 255 : depth == 16 ? 32768 : 1.0;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            // prismatoria apply reads no colour under alpha 0, so the clear pixels are black for both hosts.
            const bool clear = alpha && x < 6;
            for (int c = 0; c < colourPlanes; ++c) {
                const double v = clear ? 0 : ((x * (c + 3) + y * (5 - c) + ((x / 8 + y / 8) % 2) * 40) % 97) / 96.0;
                hostkit::setSample(image, x, y, c, depth == 32 ? v * top : std::floor(v * top + 0.5));
            }
            if (alpha)
                hostkit::setSample(image, x, y, colourPlanes, x < 6 ? 0 : x < 20 ? std::floor(top / 2) : top);
        }
    return image;
}

struct Batch {
    fs::path dir;
    int status = -1;
    std::string log;
    std::map<std::string, std::string> results;
    std::unique_ptr<hostkit::FilterModule> module;
    std::vector<std::int32_t> settings, otherSettings;

    std::string result(const std::string& key) const
    {
        const auto it = results.find(key);
        return it == results.end() ? std::string("<missing>") : it->second;
    }
};

// The temporary GIMP profile: the installed plug-in, and only the system plug-ins and scripts the batch
// needs, so that GIMP starts in seconds.
void makeProfile(const fs::path& dir)
{
    const fs::path profile = dir / "profile";
    const fs::path system = dir / "system-plug-ins";
    const fs::path scripts = dir / "scripts";
    fs::create_directories(profile);
    fs::create_directories(system);
    fs::create_directories(scripts);
    for (const char* name : {"file-png", "file-tiff", "script-fu"})
        fs::create_directory_symlink(fs::path("/usr/lib/gimp/2.0/plug-ins") / name, system / name);
    for (const char* name : {"script-fu.init", "script-fu-compat.init", "plug-in-compat.init"})
        fs::create_symlink(fs::path("/usr/share/gimp/2.0/scripts") / name, scripts / name);
    std::ofstream(profile / "gimprc") << "(plug-in-path \"" << (profile / "plug-ins").string() << ":" << system.string()
                                      << "\")\n(script-fu-path \"" << scripts.string() << "\")\n";
    const std::string install = "GIMP2_DIRECTORY=" + quoted(profile.string()) + " " + PRISMATORIA_GIMP_INSTALL + " " +
                                quoted(PRISMATORIA_BINARY_DIR) + " >/dev/null";
    if (std::system(install.c_str()) != 0)
        throw std::runtime_error("installing the plug-in failed");
}

// The script's helpers: the results file and note, attempt (a call whose failure is noted, not fatal),
// open, save, filter, basename and the plain case.
void writeScriptHelpers(std::ostringstream& s, const Batch& b, const std::string& args)
{
    const auto path = [&](const std::string& name) { return "\"" + (b.dir / name).string() + "\""; };
    s << "(define results (open-output-file " << path("results.txt") << "))\n"
      << "(define (note key value) (display key results) (display \"\\t\" results) (display value results)"
         " (newline results))\n"
      // Runs thunk; (ok . value), or (error message ...) when a call in it failed.
      << "(define (attempt thunk)\n"
         "  (call-with-current-continuation (lambda (k)\n"
         "    (let ((saved *error-hook*))\n"
         "      (set! *error-hook* (lambda args (set! *error-hook* saved) (k (cons 'error args))))\n"
         "      (let ((r (thunk))) (set! *error-hook* saved) (cons 'ok r))))))\n"
      << "(define (open name) (let* ((img (car (gimp-file-load RUN-NONINTERACTIVE name name)))"
         " (d (car (gimp-image-get-active-drawable img)))) (list img d)))\n"
      << "(define (save img d name) (if (equal? (substring name (- (string-length name) 3) (string-length name)) \"png\")"
         " (file-png-save2 RUN-NONINTERACTIVE img d name name 0 9 0 0 0 0 0 0 1)"
         " (file-tiff-save RUN-NONINTERACTIVE img d name name 0)))\n"
      << "(define (filter img d . values) (apply plug-in-prismatoria (append (list RUN-NONINTERACTIVE img d) values)))\n"
      << "(define (basename path) (let loop ((i (- (string-length path) 1))) (if (char=? (string-ref path i) #\\/)"
         " (substring path (+ i 1) (string-length path)) (loop (- i 1)))))\n"
      << "(define (case-plain in out) (let* ((o (open in)) (img (car o)) (d (cadr o)))"
         " (note (basename out) (attempt (lambda () (filter img d"
      << args
      << "))))"
         " (save img d out) (gimp-image-delete img)))\n";
}

// The runs that filter: every depth, float, selections, the last values, the dialog's OK and Cancel.
void writeFilterRuns(std::ostringstream& s, const Batch& b, const std::string& args)
{
    const auto path = [&](const std::string& name) { return "\"" + (b.dir / name).string() + "\""; };
    for (const char* name : {"rgb8", "rgba8", "grey8", "rgb16"})
        s << "(case-plain " << path(std::string(name) + ".png") << " " << path(std::string("gimp-") + name + ".png")
          << ")\n";
    // Float: GIMP's linear float precision, with the converted picture saved as the input for apply.
    s << "(let* ((o (open " << path("rgb8.png") << ")) (img (car o)) (d (cadr o)))"
      << " (gimp-image-convert-precision img PRECISION-FLOAT-LINEAR)"
      << " (save img d " << path("float-in.tif") << ")"
      << " (note \"float\" (attempt (lambda () (filter img d" << args << "))))"
      << " (save img d " << path("gimp-float.tif") << ") (gimp-image-delete img))\n";
    // Selections, each saved as a mask for apply --mask.
    const auto selected = [&](const std::string& name, const std::string& select) {
        s << "(let* ((o (open " << path("rgba8.png") << ")) (img (car o)) (d (cadr o)))"
          << " " << select << " (let ((ch (car (gimp-selection-save img)))) (save img ch " << path(name + "-mask.png")
          << "))"
          << " (note \"" << name << "\" (attempt (lambda () (filter img d" << args << "))))"
          << " (save img d " << path("gimp-" + name + ".png") << ") (gimp-image-delete img))\n";
    };
    selected("rect", "(gimp-image-select-rectangle img CHANNEL-OP-REPLACE 9 7 30 21)");
    selected("feather",
             "(gimp-context-set-feather TRUE) (gimp-context-set-feather-radius 9 9)"
             " (gimp-image-select-ellipse img CHANNEL-OP-REPLACE 12 5 40 33) (gimp-context-set-feather FALSE)");
    // With the last values: a run with other settings, then a repeat on a fresh copy of the picture.
    s << "(let* ((o (open " << path("rgb8.png") << ")) (img (car o)) (d (cadr o)))"
      << " (note \"first\" (attempt (lambda () (filter img d" << schemeList(b.otherSettings) << "))))"
      << " (save img d " << path("gimp-first.png") << ") (gimp-image-delete img))\n"
      << "(let* ((o (open " << path("rgb8.png") << ")) (img (car o)) (d (cadr o)))"
      << " (note \"repeat\" (attempt (lambda () (plug-in-prismatoria RUN-WITH-LAST-VALS img d" << args << "))))"
      << " (save img d " << path("gimp-repeat.png") << ") (gimp-image-delete img))\n";
    // Interactive: the dialog opens with the cached settings, those of the first call, and OK applies them.
    s << "(let* ((o (open " << path("rgb8.png") << ")) (img (car o)) (d (cadr o)))"
      << " (note \"interactive\" (attempt (lambda () (plug-in-prismatoria RUN-INTERACTIVE img d" << args << "))))"
      << " (save img d " << path("gimp-interactive.png") << ") (gimp-image-delete img))\n";
    // Cancel in the dialog leaves the layer as it was.
    s << "(let* ((o (open " << path("rgb8.png") << ")) (img (car o)) (d (cadr o)))"
      << " (note \"cancelled\" (attempt (lambda () (plug-in-prismatoria RUN-INTERACTIVE img d" << args << "))))"
      << " (save img d " << path("gimp-cancelled.png") << ") (gimp-image-delete img))\n";
}

// The calls the plug-in refuses or GIMP does not allow, and the procedure as GIMP's database holds it.
void writeRefusedCalls(std::ostringstream& s, const Batch& b, const std::string& args)
{
    const auto path = [&](const std::string& name) { return "\"" + (b.dir / name).string() + "\""; };
    // Out of range: the first integer argument one past its top.
    std::vector<std::int32_t> wrong = b.settings;
    const hostkit::ModuleInfo& info = b.module->info();
    const std::vector<PITermParameter>& params = filterEvent(info).parameters;
    for (std::size_t i = 0; i < params.size(); ++i)
        if (!info.enumeration(params[i].type) && info.range(params[i].key)) {
            wrong[i] = info.range(params[i].key)->hi + 1;
            break;
        }
    s << "(let* ((o (open " << path("rgb8.png") << ")) (img (car o)) (d (cadr o)))"
      << " (note \"refused\" (attempt (lambda () (filter img d" << schemeList(wrong) << "))))"
      << " (save img d " << path("gimp-refused.png") << ") (gimp-image-delete img))\n";
    // Drawables GIMP does not let be written, and one whose alpha is locked.
    s << "(let* ((o (open " << path("rgba8.png") << ")) (img (car o)) (d (cadr o)))"
      << " (gimp-item-set-lock-content d TRUE)"
      << " (note \"pixel-locked\" (attempt (lambda () (filter img d" << args << "))))"
      << " (gimp-item-set-lock-content d FALSE)"
      << " (save img d " << path("gimp-pixel-locked.png") << ") (gimp-image-delete img))\n"
      << "(let* ((o (open " << path("rgba8.png") << ")) (img (car o)) (g (car (gimp-layer-group-new img))))"
      << " (gimp-image-insert-layer img g 0 -1)"
      << " (note \"group\" (attempt (lambda () (filter img g" << args << "))))"
      << " (gimp-image-delete img))\n"
      << "(let* ((o (open " << path("rgba8.png") << ")) (img (car o)) (d (cadr o)))"
      << " (gimp-layer-set-lock-alpha d TRUE)"
      << " (note \"alpha-locked\" (attempt (lambda () (filter img d" << args << "))))"
      << " (gimp-layer-set-lock-alpha d FALSE)"
      << " (save img d " << path("gimp-alpha-locked.png") << ") (gimp-image-delete img))\n";
    // An image that is not the drawable's: none (-1), or another one.
    s << "(let* ((o (open " << path("rgb8.png") << ")) (img (car o)) (d (cadr o)) (other (car (open "
      << path("rgba8.png") << "))))"
      << " (note \"no-image\" (attempt (lambda () (filter -1 d" << args << "))))"
      << " (note \"other-image\" (attempt (lambda () (filter other d" << args << "))))"
      << " (save img d " << path("gimp-no-image.png") << ") (gimp-image-delete img) (gimp-image-delete other))\n";
    // The procedure as GIMP's database holds it.
    s << "(let* ((info (gimp-procedural-db-proc-info \"plug-in-prismatoria\")) (n (list-ref info 6)))"
         " (note \"arguments\" n)"
         " (let loop ((i 0)) (if (< i n) (let ((a (gimp-procedural-db-proc-arg \"plug-in-prismatoria\" i)))"
         " (note (string-append \"argument \" (number->string i)) (string-append (number->string (car a)) \" \" (cadr a)))"
         " (loop (+ i 1))))))\n"
      << "(close-output-port results)\n";
}

std::string batchScript(const Batch& b)
{
    const std::string args = schemeList(b.settings);
    std::ostringstream s;
    writeScriptHelpers(s, b, args);
    writeFilterRuns(s, b, args);
    writeRefusedCalls(s, b, args);
    return s.str();
}

Batch runBatch()
{
    Batch b;
    b.dir = fs::path(PRISMATORIA_BINARY_DIR) / "test-gimp";
    fs::remove_all(b.dir);
    fs::create_directories(b.dir / "state-gimp");
    fs::create_directories(b.dir / "state-apply");
    b.module = hostkit::findFilterModule(fs::path(PRISMATORIA_BINARY_DIR) / "plugins");
    b.settings = chosenSettings(b.module->info(), 0);
    b.otherSettings = chosenSettings(b.module->info(), 1);
    makeProfile(b.dir);
    hostkit::writeImageFile((b.dir / "rgb8.png").string(), testPicture(3, false, 8));
    hostkit::writeImageFile((b.dir / "rgba8.png").string(), testPicture(3, true, 8));
    hostkit::writeImageFile((b.dir / "grey8.png").string(), testPicture(1, false, 8));
    hostkit::writeImageFile((b.dir / "rgb16.png").string(), testPicture(3, false, 16));
    std::ofstream(b.dir / "batch.scm") << batchScript(b);
    // The installed plug-in finds its module beside itself, not through the build's plug-ins folder.
    // The batch runs on its own X server, where xdotool waits for the dialog's window and presses Return
    // in it; the time limits end a batch whose dialog never came.
    std::ofstream(b.dir / "press-ok.sh")
        << "answer() {\n"
           "  timeout 120 xdotool search --sync --name '^Prismatoria$' >\"$2\" || return\n"
           "  xdotool windowfocus --sync $(head -1 \"$2\") key $1\n"
           "  while xdotool search --name '^Prismatoria$' >/dev/null 2>&1; do sleep 0.2; done\n"
           "}\n"
           "answer Return dialog-ok.txt\n"
           "answer Escape dialog-cancel.txt\n";
    fs::create_directories(b.dir / "runtime");
    fs::permissions(b.dir / "runtime", fs::perms::owner_all);
    const std::string gimp = std::string("timeout 300 ") + PRISMATORIA_GIMP_CONSOLE + " -i -d -f -b '(load \\\"" +
                             (b.dir / "batch.scm").string() + "\\\")' -b '(gimp-quit 0)'";
    const std::string command =
        "cd " + quoted(b.dir.string()) +
        " && env -u PRISMATORIA_PLUGINS -u QT_QPA_PLATFORM GIMP2_DIRECTORY=" + quoted((b.dir / "profile").string()) +
        " PRISMATORIA_STATE_DIR=" + quoted((b.dir / "state-gimp").string()) +
        " XDG_RUNTIME_DIR=" + quoted((b.dir / "runtime").string()) +
        " xvfb-run -a -s '-screen 0 1280x1024x24' sh -c \"sh press-ok.sh & " + gimp + "\" >gimp.log 2>&1";
    b.status = std::system(command.c_str());
    b.log = testsupport::readText(b.dir / "gimp.log");
    std::ifstream in(b.dir / "results.txt");
    for (std::string line; std::getline(in, line);)
        if (const std::size_t tab = line.find('\t'); tab != std::string::npos)
            b.results[line.substr(0, tab)] = line.substr(tab + 1);
    return b;
}

const Batch& batch()
{
    static const Batch b = runBatch();
    return b;
}

// prismatoria apply of the same picture with the same settings, named as --set names them.
fs::path applied(const std::string& input, const std::string& output, const std::vector<std::string>& extra = {})
{
    const Batch& b = batch();
    std::vector<std::string> args = {"apply", (b.dir / input).string(), (b.dir / output).string(), "--quiet"};
    const std::vector<PITermParameter>& params = filterEvent(b.module->info()).parameters;
    for (std::size_t i = 0; i < params.size(); ++i)
        args.push_back("--set=" + gimpbridge::argumentName(params[i].name) + "=" + std::to_string(b.settings[i]));
    args.insert(args.end(), extra.begin(), extra.end());
    setenv("PRISMATORIA_STATE_DIR", (b.dir / "state-apply").c_str(), 1);
    const testsupport::RunResult r = testsupport::runPrismatoria(args, b.dir);
    EXPECT_EQ(r.status, 0) << r.err;
    return b.dir / output;
}

// The two files hold the same image, sample for sample on the host's scale.
void expectSameImage(const fs::path& expected, const fs::path& actual)
{
    const hostkit::HostImage a = hostkit::readImageFile(expected.string()).image;
    const hostkit::HostImage b = hostkit::readImageFile(actual.string()).image;
    ASSERT_EQ(a.width, b.width);
    ASSERT_EQ(a.height, b.height);
    ASSERT_EQ(a.planes(), b.planes());
    ASSERT_EQ(a.depth, b.depth);
    int differing = 0;
    std::string first;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            for (int c = 0; c < a.planes(); ++c) {
                const double u = hostkit::sampleAt(a, x, y, c), v = hostkit::sampleAt(b, x, y, c);
                if (u != v && !(std::isnan(u) && std::isnan(v)) && differing++ == 0)
                    first = "(" + std::to_string(x) + ", " + std::to_string(y) + ") plane " + std::to_string(c) + ": " +
                            std::to_string(u) + " against " + std::to_string(v);
            }
    EXPECT_EQ(differing, 0) << expected << " and " << actual << " differ first at " << first;
}

class GimpBridge : public ::testing::Test {
protected:
    void SetUp() override
    {
        const Batch& b = batch();
        ASSERT_EQ(b.status, 0) << b.log;
        ASSERT_FALSE(b.results.empty()) << b.log;
    }
};

TEST_F(GimpBridge, NonInteractiveCallsGiveApplysPixelsAtEveryDepth)
{
    // 16-bit: GIMP keeps 0..65535 and the filter 0..32768, so samples the filter changes come back as apply
    // writes them and the others keep GIMP's value; on the host's scale both are the same. Float: no
    // conversion at all, the samples GIMP holds (linear here) are the filter's.
    const struct {
        const char* key;
        const char* input;
        const char* gimpOutput;
    } cases[] = {
        {"gimp-rgb8.png", "rgb8.png", "gimp-rgb8.png"},    {"gimp-rgba8.png", "rgba8.png", "gimp-rgba8.png"},
        {"gimp-grey8.png", "grey8.png", "gimp-grey8.png"}, {"gimp-rgb16.png", "rgb16.png", "gimp-rgb16.png"},
        {"float", "float-in.tif", "gimp-float.tif"},
    };
    const Batch& b = batch();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const std::string noted = b.result(c.key);
        EXPECT_EQ(noted, "(ok #t)");
        expectSameImage(applied(c.input, std::string("apply-") + c.gimpOutput), b.dir / c.gimpOutput);
    }
}

TEST_F(GimpBridge, SelectionsAreTheFilterMaskAndLeaveTheRestUntouched)
{
    // The layer has clear, half-clear and opaque columns; the feathered ellipse's left edge runs through the
    // half-clear ones. There a pixel fades from its own colour to the filtered one, as far as the selection
    // says: the filtered one is the whole layer's render without a selection.
    const Batch& b = batch();
    const hostkit::HostImage original = hostkit::readImageFile((b.dir / "rgba8.png").string()).image;
    const hostkit::HostImage whole =
        hostkit::readImageFile(applied("rgba8.png", "apply-rgba8-whole.png").string()).image;
    ASSERT_EQ(whole.samples.size(), original.samples.size());
    for (const std::string name : {"rect", "feather"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(b.result(name), "(ok #t)");
        const fs::path mask = b.dir / (name + "-mask.png");
        const fs::path expected = applied("rgba8.png", "apply-" + name + ".png", {"--mask", mask.string()});
        const hostkit::HostImage byApply = hostkit::readImageFile(expected.string()).image;
        const hostkit::HostImage m = hostkit::readMaskFile(mask.string(), original.width, original.height);
        const hostkit::HostImage result = hostkit::readImageFile((b.dir / ("gimp-" + name + ".png")).string()).image;
        ASSERT_EQ(result.samples.size(), original.samples.size());
        ASSERT_EQ(byApply.samples.size(), original.samples.size());
        int outside = 0, notAsApply = 0, changedInside = 0, partial = 0, partialOverHalfClear = 0, notFaded = 0;
        const auto same = [&](const hostkit::HostImage& a, int x, int y) {
            return std::equal(a.pixel(x, y), a.pixel(x, y) + a.pixelBytes(), result.pixel(x, y));
        };
        for (int y = 0; y < m.height; ++y)
            for (int x = 0; x < m.width; ++x) {
                const std::uint8_t v = m.pixel(x, y)[0];
                outside += v == 0 && !same(original, x, y);
                notAsApply += v != 0 && !same(byApply, x, y);
                changedInside += v != 0 && !same(original, x, y);
                partial += v != 0 && v != 255;
                const double alpha = hostkit::sampleAt(original, x, y, 3);
                partialOverHalfClear += v != 0 && v != 255 && alpha > 0 && alpha < 255;
                for (int c = 0; c < original.planes(); ++c) {
                    const double o = hostkit::sampleAt(original, x, y, c), f = hostkit::sampleAt(whole, x, y, c);
                    notFaded += std::abs(hostkit::sampleAt(result, x, y, c) - (o + (f - o) * v / 255.0)) > 1.01;
                }
            }
        EXPECT_EQ(outside, 0);
        EXPECT_EQ(notFaded, 0) << "each sample lies as far from the layer's own as the selection says";
        EXPECT_EQ(notAsApply, 0);
        EXPECT_GT(changedInside, 100);
        EXPECT_EQ(partial > 0, name == "feather");
        EXPECT_EQ(partialOverHalfClear > 20, name == "feather");
    }
}

TEST_F(GimpBridge, WithLastValuesRepeatsThePreviousCall)
{
    const Batch& b = batch();
    EXPECT_EQ(b.result("repeat"), "(ok #t)");
    expectSameImage(b.dir / "gimp-first.png", b.dir / "gimp-repeat.png");
    // The repeat used the first call's settings, not the arguments passed with it.
    const hostkit::HostImage a = hostkit::readImageFile((b.dir / "gimp-first.png").string()).image;
    const hostkit::HostImage c = hostkit::readImageFile((b.dir / "gimp-rgb8.png").string()).image;
    EXPECT_NE(a.samples, c.samples);
}

TEST_F(GimpBridge, InteractiveRunsOpenTheDialogWhereOkChangesTheLayerAndCancelDoesNot)
{
    const Batch& b = batch();
    EXPECT_NE(testsupport::readText(b.dir / "dialog-ok.txt"), "") << "no window titled Prismatoria";
    EXPECT_EQ(b.result("interactive"), "(ok #t)");
    expectSameImage(b.dir / "gimp-first.png", b.dir / "gimp-interactive.png");

    // Escape is the dialog's Cancel: Script-Fu answers a cancelled call with #f where a successful one
    // answers #t and a failed one raises an error, and the layer is unchanged.
    EXPECT_NE(testsupport::readText(b.dir / "dialog-cancel.txt"), "") << "no second dialog";
    EXPECT_EQ(b.result("cancelled"), "(ok #f)");
    expectSameImage(b.dir / "rgb8.png", b.dir / "gimp-cancelled.png");
}

TEST_F(GimpBridge, AnOutOfRangeArgumentIsRefusedWithAMessageAndNoChange)
{
    const Batch& b = batch();
    const std::string noted = b.result("refused");
    EXPECT_EQ(noted.rfind("(error", 0), 0u) << noted;
    EXPECT_NE(noted.find("out of range"), std::string::npos) << noted;
    expectSameImage(b.dir / "rgb8.png", b.dir / "gimp-refused.png");
}

TEST_F(GimpBridge, LockedLayersAndGroupsAreRefusedBeforeAnyWorkInGimpsWords)
{
    const Batch& b = batch();
    const struct {
        const char* key;
        const char* says;
    } cases[] = {
        {"pixel-locked", "cannot be modified because its contents are locked"},
        {"group", "cannot be modified because it is a group item"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const std::string noted = b.result(c.key);
        EXPECT_EQ(noted.rfind("(error", 0), 0u) << noted;
        EXPECT_NE(noted.find(c.says), std::string::npos) << noted;
        EXPECT_EQ(noted.find("tried writing"), std::string::npos) << noted;
    }
    expectSameImage(b.dir / "rgba8.png", b.dir / "gimp-pixel-locked.png");
    EXPECT_EQ(b.log.find("tried writing"), std::string::npos) << b.log;
}

TEST_F(GimpBridge, AnAlphaLockedLayerKeepsItsAlphaAndTakesTheColours)
{
    const Batch& b = batch();
    EXPECT_EQ(b.result("alpha-locked"), "(ok #t)");
    const hostkit::HostImage original = hostkit::readImageFile((b.dir / "rgba8.png").string()).image;
    const hostkit::HostImage result = hostkit::readImageFile((b.dir / "gimp-alpha-locked.png").string()).image;
    ASSERT_EQ(result.samples.size(), original.samples.size());
    int alphaChanged = 0, colourChanged = 0, halfClear = 0;
    for (int y = 0; y < original.height; ++y)
        for (int x = 0; x < original.width; ++x) {
            const double alpha = hostkit::sampleAt(original, x, y, 3);
            alphaChanged += hostkit::sampleAt(result, x, y, 3) != alpha;
            halfClear += alpha > 0 && alpha < 255;
            if (alpha > 0)
                colourChanged += !std::equal(original.pixel(x, y), original.pixel(x, y) + 3, result.pixel(x, y));
        }
    EXPECT_EQ(alphaChanged, 0);
    EXPECT_GT(halfClear, 100);
    EXPECT_GT(colourChanged, 1000);
}

TEST_F(GimpBridge, AnImageThatIsNotTheDrawablesIsACallingError)
{
    const Batch& b = batch();
    for (const char* key : {"no-image", "other-image"}) {
        SCOPED_TRACE(key);
        const std::string noted = b.result(key);
        EXPECT_EQ(noted.rfind("(error", 0), 0u) << noted;
        // Script-Fu's words for a calling error, then ours.
        EXPECT_NE(noted.find("invalid input arguments"), std::string::npos) << noted;
    }
    EXPECT_NE(b.result("no-image").find("Image -1 is not a valid image"), std::string::npos) << b.result("no-image");
    EXPECT_NE(b.result("other-image").find("cannot be used because it is attached to another image"), std::string::npos)
        << b.result("other-image");
    expectSameImage(b.dir / "rgb8.png", b.dir / "gimp-no-image.png");
    EXPECT_EQ(b.log.find("GEGL-CRITICAL"), std::string::npos) << b.log;
}

TEST_F(GimpBridge, RegisteredArgumentsFollowTheTerminology)
{
    const Batch& b = batch();
    const std::vector<gimpbridge::ProcedureArgument> expected = gimpbridge::filterArguments(b.module->info());
    ASSERT_EQ(b.result("arguments"), std::to_string(expected.size() + 3));
    EXPECT_EQ(b.result("argument 0"), "0 run-mode");
    EXPECT_EQ(b.result("argument 1"), "13 image");
    EXPECT_EQ(b.result("argument 2"), "16 drawable");
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(b.result("argument " + std::to_string(i + 3)), "0 " + expected[i].name);
    // The names as --set spells them, in the order prismatoria describe lists them.
    ASSERT_GE(expected.size(), 3u);
    EXPECT_EQ(expected.front().name, "glue");
    EXPECT_EQ(expected[expected.size() - 2].name, "stripe-kind");
    EXPECT_EQ(expected.back().name, "random-seed");
    EXPECT_NE(expected[1].description.find("0 to 100. Default 73."), std::string::npos) << expected[1].description;
}

}  // namespace
