// The selector flow of the built module, driven through the host library with real records: creating and
// locking the two host-held records, Prepare's limits, Start's refusals and working memory, Continue, Finish,
// and the scripting descriptor read at Start and written at Finish.
#include <gtest/gtest.h>

#include <functional>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "plugin/plugin_globals.h"
#include "plugin/selectors.h"
#include "hostkit/descriptor.h"
#include "hostkit/filter_host.h"
#include "hostkit/image.h"
#include "hostkit/memory.h"
#include "hostkit/module.h"
#include "settings/fourcc.h"
#include "settings/parameters.h"

namespace {

using hostkit::Descriptor;
using hostkit::DescriptorItem;
using hostkit::DescriptorValue;

// The environment variable wins whenever it is set, even to an empty string; otherwise the plugins
// folder of the build is used.
std::string pluginsDir()
{
    const char* env = std::getenv("PRISMATORIA_PLUGINS");
    return env != nullptr ? env : std::string(PRISMATORIA_BINARY_DIR) + "/plugins";
}

// The array reference of five takes exactly a four-character literal with its terminator, so a key
// of another length does not compile.
DescriptorItem integerItem(const char (&key)[5], std::int32_t v)
{
    return {fourCC(key), DescriptorValue::makeInteger(v)};
}
DescriptorItem enumItem(const char (&key)[5], const char (&type)[5], const char (&code)[5])
{
    return {fourCC(key), DescriptorValue::makeEnumerated(fourCC(type), fourCC(code))};
}

// Returns a copy of the record, so changing it does not reach the host, and it must be read again
// after each selector. A handle that is too short fails the expectation, and the copy is then
// limited to the bytes that exist.
template <typename Record>
Record readHandle(Handle h)
{
    Record r;
    const std::vector<std::uint8_t> bytes = hostkit::handleBytes(h);
    EXPECT_GE(bytes.size(), sizeof(Record));
    std::memcpy(static_cast<void*>(&r), bytes.data(), std::min(bytes.size(), sizeof(Record)));
    return r;
}

// The module is loaded once per suite, while each test gets its own image, host and state folder.
// Derived fixtures share the static pointer, and each suite loads the module at its start and
// deletes it at its end.
class SelectorFlow : public ::testing::Test {
protected:
    // Ownership passes from the smart pointer to the raw static here, so TearDownTestSuite has to
    // delete it.
    static void SetUpTestSuite() { module_ = hostkit::findFilterModule(pluginsDir()).release(); }
    static void TearDownTestSuite()
    {
        delete module_;
        module_ = nullptr;
    }

    void SetUp() override
    {
        // mkdtemp replaces the six X characters in this string, so afterwards the pattern is the
        // path of the new folder.
        std::string pattern = (std::filesystem::temp_directory_path() / "selector-state-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        state_ = pattern;
        // Set before the first call into the module, so that the files it keeps between runs land
        // in this test's folder, where dotMapInts looks for them.
        setenv("PRISMATORIA_STATE_DIR", state_.c_str(), 1);
        image_ = hostkit::makeImage(40, 30, 3, false, 8);
        // The cast wraps at 256, so sample 36 is 252 and sample 37 is 3; the pattern varies
        // without needing a picture.
        for (std::size_t i = 0; i < image_.samples.size(); ++i)
            image_.samples[i] = static_cast<std::uint8_t>(i * 7);
        host_ = std::make_unique<hostkit::FilterHost>(image_);
    }

    // A host calls Finish after every successful Start; tests that stop earlier do it here.
    void TearDown() override
    {
        // The order of the conditions matters: globals() reads through the data slot, so the
        // handles are checked first. Engine memory that is still present marks a Start without its
        // Finish.
        if (host_->record.parameters != nullptr && host_->dataSlot != 0 && globals().engineMemory != nullptr)
            call(filterSelectorFinish);
        host_.reset();
        std::filesystem::remove_all(state_);
    }

    // Goes through the host and gives back the module's result code; tests that need a chosen
    // initial result call the entry directly.
    int16 call(int16 selector) { return host_->call(module_->entry(), selector); }

    ParameterBlock parameters() { return readHandle<ParameterBlock>(host_->record.parameters); }
    PluginGlobals globals() { return readHandle<PluginGlobals>(reinterpret_cast<Handle>(host_->dataSlot)); }

    // Changes a host-held record between calls, as a later selector would find it.
    template <typename Record, typename Change>
    void change(Handle h, Change f)
    {
        // The lock is paired with the unlock below, since expectUnlocked looks for a count of
        // zero. If the lock fails, the assertion leaves only this function, and the test goes on
        // with the failure recorded.
        auto* r = reinterpret_cast<Record*>(host_->handleProcs.lockProc(h, true));
        ASSERT_NE(r, nullptr);
        f(*r);
        host_->handleProcs.unlockProc(h);
    }
    template <typename Change>
    void changeParameters(Change f)
    {
        change<ParameterBlock>(host_->record.parameters, f);
    }
    template <typename Change>
    void changeGlobals(Change f)
    {
        change<PluginGlobals>(reinterpret_cast<Handle>(host_->dataSlot), f);
    }

    // Needs both handles to exist. A selector that returns with a lock still held would show up
    // here as a count above zero.
    void expectUnlocked()
    {
        EXPECT_EQ(hostkit::handleLockCount(host_->record.parameters), 0);
        EXPECT_EQ(hostkit::handleLockCount(reinterpret_cast<Handle>(host_->dataSlot)), 0);
    }

    static hostkit::FilterModule* module_;
    std::string state_;
    hostkit::HostImage image_;
    std::unique_ptr<hostkit::FilterHost> host_;
};

hostkit::FilterModule* SelectorFlow::module_ = nullptr;

}  // namespace

TEST_F(SelectorFlow, ParametersCreatesTheRecordsAndReinitialisesTheGlobalsWhenPresent)
{
    ASSERT_EQ(call(filterSelectorParameters), noErr);
    ASSERT_NE(host_->record.parameters, nullptr);
    ASSERT_NE(host_->dataSlot, 0);
    expectUnlocked();
    PluginGlobals g = globals();
    EXPECT_TRUE(g.showDialog);
    EXPECT_TRUE(g.firstInvocation);
    EXPECT_EQ(g.previewBuffer, nullptr);

    // The second call must reuse these handles, so they are kept for comparison while the contents
    // are made stale.
    const Handle parametersBefore = host_->record.parameters;
    const std::intptr_t dataBefore = host_->dataSlot;
    // Every value here differs from a fresh record, so the checks after the second call prove a
    // reset and not just leftovers from the first.
    changeGlobals([](PluginGlobals& changed) {
        changed.showDialog = false;
        changed.firstInvocation = false;
        changed.previewWidth = 5;
        changed.previewRect = {1, 2, 3, 4};
    });
    ASSERT_EQ(call(filterSelectorParameters), noErr);
    EXPECT_EQ(host_->record.parameters, parametersBefore) << "present handles are kept";
    EXPECT_EQ(host_->dataSlot, dataBefore);
    g = globals();
    EXPECT_TRUE(g.showDialog);
    EXPECT_TRUE(g.firstInvocation);
    EXPECT_EQ(g.previewWidth, 0);
    EXPECT_EQ(g.previewRect, PixelRect{});
    expectUnlocked();
}

TEST_F(SelectorFlow, PrepareWithoutParametersCreatesTheRecordsAndStartsFromDefaults)
{
    // Far more than Prepare should ask for, so that the lowering of the limit can be seen.
    host_->record.maxSpace = 1 << 30;
    ASSERT_EQ(call(filterSelectorPrepare), noErr);
    expectUnlocked();
    EXPECT_TRUE(globals().showDialog);
    // Two times 40 by 30 pixels by 3 planes gives 7200.
    EXPECT_EQ(host_->record.maxSpace, 2 * 40 * 30 * 3);
    // With a row of 3 * 40 = 120 this is 16 * 2304 + 1032 = 37896.
    EXPECT_EQ(host_->record.bufferSpace, 16 * (3 * 40 + 2184) + 1032);
    const ParameterBlock pb = parameters();
    EXPECT_EQ(pb.previewScale, 1);
    EXPECT_EQ(pb.renderTarget, kTargetHost);
    EXPECT_STREQ(pb.settings.settingsName, "Prismatoria settings");
    EXPECT_EQ(pb.settings.zoom, 86);
    EXPECT_EQ(pb.settings.glue, 1);
    EXPECT_EQ(pb.settings.settingsVersion, 200);
    // The rectangle runs top, left, bottom, right, so the 30 rows come before the 40 columns.
    EXPECT_EQ(globals().filterRectAtPrepare, (PixelRect{0, 0, 30, 40}));

    // A single byte will do, as the expected size depends on the mask pointer being set: 2 * 40 *
    // 30 * 4 is 9600.
    std::uint8_t maskByte = 0;
    host_->record.maskData = &maskByte;
    // The first Prepare lowered the limit to 7200, which would hide the larger answer, so it is
    // raised again.
    host_->record.maxSpace = 1 << 30;
    ASSERT_EQ(call(filterSelectorPrepare), noErr);
    EXPECT_EQ(host_->record.maxSpace, 2 * 40 * 30 * 4) << "a mask counts as one more plane";
    // The pointer refers to a local variable and must not stay in the host record once the test
    // body ends.
    host_->record.maskData = nullptr;
}

TEST_F(SelectorFlow, PrepareWithBothRecordsOnlyLocksThemAndKeepsASmallMaxSpace)
{
    ASSERT_EQ(call(filterSelectorParameters), noErr);
    // These edits must survive Prepare, while the zoom and preview scale changed below must go
    // back to their defaults. Only the seed is carried over from the old settings.
    changeGlobals([](PluginGlobals& g) {
        g.showDialog = false;
        g.previewWidth = 9;
    });
    changeParameters([](ParameterBlock& pb) {
        pb.settings.randomSeed = 1234;
        pb.settings.zoom = 3;
        pb.previewScale = 4;
    });
    // Below the 7200 that this image would need, so Prepare has to leave it: the limit is lowered
    // when too large and not raised when too small.
    host_->record.maxSpace = 100;
    ASSERT_EQ(call(filterSelectorPrepare), noErr);
    EXPECT_EQ(host_->record.maxSpace, 100);
    EXPECT_FALSE(globals().showDialog) << "Prepare does not initialise present records";
    EXPECT_EQ(globals().previewWidth, 9);
    const ParameterBlock pb = parameters();
    EXPECT_EQ(pb.settings.zoom, 86);
    EXPECT_EQ(pb.settings.randomSeed, 1234) << "the seed survives the defaults";
    EXPECT_EQ(pb.previewScale, 1);
    expectUnlocked();
}

TEST_F(SelectorFlow, MissingRecordsAndFailingHandlesGiveTheirCodes)
{
    // Neither handle exists yet. Unlike Parameters and Prepare, these two selectors do not create
    // the records but report bad parameters.
    EXPECT_EQ(call(filterSelectorStart), filterBadParameters);
    EXPECT_EQ(call(filterSelectorFinish), filterBadParameters);
    EXPECT_TRUE(host_->requestsEmpty());

    // Each failure gets a host of its own, so that a replaced procedure or a damaged handle cannot
    // affect the next one or TearDown.
    hostkit::FilterHost noNew(image_);
    noNew.handleProcs.newProc = [](int32) -> Handle { return nullptr; };
    EXPECT_EQ(noNew.call(module_->entry(), filterSelectorParameters), memFullErr);
    EXPECT_EQ(noNew.record.parameters, nullptr);

    // Here the handles can be allocated but not locked, and the answer is the same memory error as
    // for a failed allocation.
    hostkit::FilterHost noLock(image_);
    noLock.handleProcs.lockProc = [](Handle, Boolean) -> Ptr { return nullptr; };
    EXPECT_EQ(noLock.call(module_->entry(), filterSelectorPrepare), memFullErr);

    hostkit::FilterHost halfMissing(image_);
    ASSERT_EQ(halfMissing.call(module_->entry(), filterSelectorParameters), noErr);
    // The slot is cleared to leave just the parameters handle, then put back so that the host
    // holds both handles again.
    const std::intptr_t slot = halfMissing.dataSlot;
    halfMissing.dataSlot = 0;
    EXPECT_EQ(halfMissing.call(module_->entry(), filterSelectorStart), filterBadParameters);
    halfMissing.dataSlot = slot;

    // A parameters handle too small for the record (left by another module version) is refused, not overrun.
    hostkit::FilterHost small(image_);
    ASSERT_EQ(small.call(module_->entry(), filterSelectorParameters), noErr);
    const std::uint8_t sixteen[16] = {};
    // The full-sized handle is replaced by one of sixteen zero bytes. The last check compares
    // those bytes, so even a partial write before the refusal would be noticed.
    hostkit::disposeHandle(small.record.parameters);
    small.record.parameters = hostkit::newHandleWith(sixteen, sizeof sixteen);
    EXPECT_EQ(small.call(module_->entry(), filterSelectorPrepare), filterBadParameters);
    EXPECT_EQ(small.call(module_->entry(), filterSelectorStart), filterBadParameters);
    EXPECT_EQ(hostkit::handleBytes(small.record.parameters), std::vector<std::uint8_t>(16, 0));
}

TEST_F(SelectorFlow, ARunWithoutDialogAllocatesAtStartAndReleasesAtFinish)
{
    ASSERT_EQ(call(filterSelectorParameters), noErr);
    ASSERT_EQ(call(filterSelectorPrepare), noErr);
    // The undo slots and the last folder are filled with stale values first, because a fresh
    // record could not show that Start clears them.
    changeGlobals([](PluginGlobals& g) { g.undoSlots = {{true, true}, {true, true}, 1}; });
    changeParameters([](ParameterBlock& pb) { std::strcpy(pb.lastFolder, "/tmp/presets"); });
    ASSERT_EQ(call(filterSelectorStart), noErr);
    expectUnlocked();
    PluginGlobals g = globals();
    EXPECT_NE(g.engineMemory, nullptr);
    EXPECT_NE(g.wellImage, nullptr);
    EXPECT_NE(g.presetThumbnail, nullptr);
    // Parameters set both flags to true, so finding them false here shows that a later selector
    // changed them.
    EXPECT_FALSE(g.showDialog);
    EXPECT_FALSE(g.firstInvocation);
    EXPECT_FALSE(g.undoSlots.slotValid[0]);
    EXPECT_FALSE(g.undoSlots.slotValid[1]);
    EXPECT_FALSE(g.undoSlots.slotHasFile[0]);
    EXPECT_FALSE(g.undoSlots.slotHasFile[1]);
    EXPECT_EQ(g.undoSlots.undoCurrent, 0);
    ParameterBlock pb = parameters();
    EXPECT_TRUE(pb.hostCanPreview);
    EXPECT_EQ(pb.psdSizeMode, 1);
    EXPECT_EQ(pb.psdWidth, 100);
    EXPECT_EQ(pb.psdHeight, 100);
    EXPECT_STREQ(pb.lastFolder, "");

    ASSERT_EQ(call(filterSelectorContinue), noErr);
    EXPECT_TRUE(host_->requestsEmpty());
    ASSERT_EQ(call(filterSelectorContinue), noErr);
    EXPECT_TRUE(host_->requestsEmpty()) << "empty again even when already empty";

    ASSERT_EQ(call(filterSelectorFinish), noErr);
    // The cleared pointer is also what tells TearDown that no second Finish is due.
    EXPECT_EQ(globals().engineMemory, nullptr);
    expectUnlocked();
}

// The map file's 26 big-endian ints, empty when it is missing.
std::vector<std::int32_t> dotMapInts(const std::string& state)
{
    std::vector<std::int32_t> ints;
    FILE* f = std::fopen((state + "/Prismatoria memdot map 3").c_str(), "rb");
    if (f == nullptr)
        return ints;
    // Unsigned bytes widened to 32 bits before the shift keep a high first byte from overflowing a
    // signed int. The bytes 0, 0, 0, 200 give 200.
    unsigned char b[4];
    // Stops at the first group shorter than four bytes, so a cut-off last number is dropped and
    // the vector comes out shorter than expected.
    while (std::fread(b, 1, 4, f) == 4)
        ints.push_back(static_cast<std::int32_t>(std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 |
                                                 std::uint32_t(b[2]) << 8 | b[3]));
    std::fclose(f);
    return ints;
}

TEST_F(SelectorFlow, TheMemoryDotMapIsReadAtStartAndWrittenAtFinishAndAfterARefusal)
{
    // The first number is 200 and the flags follow it, so flag i stands at index i + 1:
    // dotPersistent[0] and dotPersistent[2] become the ones at 1 and 3.
    std::vector<std::int32_t> expected(26, 0);
    expected[0] = 200;
    expected[1] = expected[3] = 1;
    ASSERT_EQ(call(filterSelectorParameters), noErr);
    ASSERT_EQ(call(filterSelectorPrepare), noErr);
    ASSERT_EQ(call(filterSelectorStart), noErr);
    // The dialog would make dots 1 and 3 permanent; the flags are the globals' until Finish writes them.
    changeGlobals([](PluginGlobals& g) { g.dotPersistent[0] = g.dotPersistent[2] = 1; });
    // An empty result means that the file is missing or holds no complete number, so Start alone
    // has not saved anything.
    EXPECT_TRUE(dotMapInts(state_).empty()) << "no map was written before Finish";
    ASSERT_EQ(call(filterSelectorFinish), noErr);
    EXPECT_EQ(dotMapInts(state_), expected);

    // A Start refused after its set-up read the map writes the same flags back.
    ASSERT_EQ(call(filterSelectorPrepare), noErr);
    // The change comes after Prepare, so that Prepare succeeds and the refusal falls to Start.
    host_->record.imageMode = plugInModeMultichannel;
    EXPECT_EQ(call(filterSelectorStart), kResultRefused);
    EXPECT_EQ(dotMapInts(state_), expected);
    // The flags have to survive the refused Start in the globals as well, while the two images
    // that Start allocates must be gone.
    EXPECT_TRUE(globals().dotPersistent[0] != 0 && globals().dotPersistent[2] != 0);
    EXPECT_EQ(globals().presetThumbnail, nullptr);
    EXPECT_EQ(globals().wellImage, nullptr);
}

TEST_F(SelectorFlow, StartRefusesHostsWithoutAdvanceStateAndMultichannelImages)
{
    // Without a window system the refusal shows no alert (the view tests show it).
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("QT_QPA_PLATFORM");
    // Each case spoils one condition and leaves the other good, so a refusal can be traced to its
    // cause.
    struct Case {
        const char* what;
        bool dropAdvanceState;
        int16 mode;
    } cases[] = {
        {"no advanceState", true, plugInModeRGBColor},
        {"multichannel", false, plugInModeMultichannel},
    };
    for (const Case& c : cases) {
        hostkit::FilterHost host(image_);
        ASSERT_EQ(host.call(module_->entry(), filterSelectorParameters), noErr);
        ASSERT_EQ(host.call(module_->entry(), filterSelectorPrepare), noErr);
        if (c.dropAdvanceState)
            host.record.advanceState = nullptr;
        host.record.imageMode = c.mode;
        // A non-empty request is planted, because otherwise requestsEmpty would hold even if the
        // refused Start never touched the rectangles.
        host.record.inRect = {0, 0, 5, 5};
        EXPECT_EQ(host.call(module_->entry(), filterSelectorStart), kResultRefused) << c.what;
        EXPECT_TRUE(host.requestsEmpty()) << c.what;
        const PluginGlobals g = readHandle<PluginGlobals>(reinterpret_cast<Handle>(host.dataSlot));
        // These local hosts are not covered by TearDown. A refused Start gets no Finish, so it
        // must hold no working memory and no lock by itself.
        EXPECT_EQ(g.engineMemory, nullptr) << c.what;
        EXPECT_EQ(hostkit::handleLockCount(host.record.parameters), 0);
    }
}

TEST_F(SelectorFlow, ContinueEmptiesTheThirtyTwoBitRectanglesOfABigDocument)
{
    hostkit::HostSetup setup;
    setup.useBigDocument = true;
    // No Parameters or Prepare call is made on this host, so Continue must succeed without the two
    // records.
    hostkit::FilterHost host(image_, setup);
    // 70000 does not fit in a 16-bit coordinate, whose largest value is 32767, so only the 32-bit
    // rectangles can hold it.
    host.bigDocument.inRect32 = {0, 0, 70000, 70000};
    host.bigDocument.outRect32 = {0, 0, 70000, 70000};
    host.bigDocument.maskRect32 = {3, 3, 4, 4};
    ASSERT_EQ(host.call(module_->entry(), filterSelectorContinue), noErr);
    EXPECT_TRUE(host.requestsEmpty());
    EXPECT_EQ(host.bigDocument.inRect32.bottom, 0);
    EXPECT_EQ(host.bigDocument.maskRect32.right, 0);
}

TEST_F(SelectorFlow, AnUnknownSelectorLeavesTheResultAndAboutAnswersZero)
{
    ASSERT_EQ(call(filterSelectorParameters), noErr);
    for (int16 selector : {int16(6), int16(-1), int16(100)}) {
        // The entry is called directly so that the result can start at 77; an unknown selector
        // must not even write noErr over it.
        int16 result = 77;
        module_->entry()(selector, &host_->record, &host_->dataSlot, &result);
        EXPECT_EQ(result, 77) << selector;
    }
    expectUnlocked();
    // Without a window system the About box is a few lines of text (the view tests show the box).
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("QT_QPA_PLATFORM");
    // For About the second argument is an AboutRecord and not the filter record, so the module
    // must look at the selector before it uses that pointer.
    AboutRecord about{};
    // Starts as something other than noErr, so the check proves that About wrote its answer.
    int16 result = 5;
    module_->entry()(filterSelectorAbout, &about, &host_->dataSlot, &result);
    EXPECT_EQ(result, noErr);
}

class ScriptedRun : public SelectorFlow {
protected:
    // Parameters, Prepare with a known seed, then Start with the descriptor; returns Start's result.
    int16 startWith(const std::optional<Descriptor>& descriptor, int16 playMode, std::int32_t seed = 1234)
    {
        // EXPECT is used because the ASSERT macros return without a value and so cannot stand in a
        // function that returns one.
        EXPECT_EQ(call(filterSelectorParameters), noErr);
        EXPECT_EQ(call(filterSelectorPrepare), noErr);
        // Changed after Prepare, when the record exists, and before Start, which reads the
        // descriptor on top of it.
        changeParameters([seed](ParameterBlock& pb) { pb.settings.randomSeed = seed; });
        host_->setDescriptor(descriptor, playMode);
        return call(filterSelectorStart);
    }
};

TEST_F(ScriptedRun, OnlyZoomGivenLeavesEveryOtherFieldAtItsDefaultAndKeepsTheSeed)
{
    ASSERT_EQ(call(filterSelectorParameters), noErr);
    ASSERT_EQ(call(filterSelectorPrepare), noErr);
    // Both values are planted after Prepare. Start must put the overlap back to 73 before it
    // applies the descriptor, yet keep the seed of 555.
    changeParameters([](ParameterBlock& pb) {
        pb.settings.randomSeed = 555;
        pb.settings.overlap = 12;  // as if the cached settings had been loaded
    });
    host_->setDescriptor(Descriptor{integerItem("0008", 10)}, plugInDialogDontDisplay);
    ASSERT_EQ(call(filterSelectorStart), noErr);
    const Settings s = parameters().settings;
    EXPECT_EQ(s.zoom, 10);
    EXPECT_EQ(s.overlap, 73);
    EXPECT_EQ(s.randomSeed, 555);
    // The loop walks the parameter table through its member pointers, leaving out the zoom and
    // whatever has no default. A parameter added to the table with a default is checked without a
    // change here.
    for (const ParameterInfo& p : kParameters)
        if (p.hasDefault && p.key != fourCC("0008")) {
            EXPECT_EQ(s.*p.member, p.defaultValue) << p.scriptName;
        }
    EXPECT_EQ(host_->descriptorParameters.descriptor, nullptr) << "the read descriptor is disposed";
}

TEST_F(ScriptedRun, KeysInAnyOrderApplyInOrderAndOutOfRangeValuesAreClamped)
{
    // The keys are out of table order, and one comes twice. Integers are pulled to the nearest
    // limit: -5 becomes 0, 250 becomes 100 and 9 becomes 4. The key Xtra must not make the start
    // fail, and the seed of -77 has no limit to meet.
    const Descriptor d{
        integerItem("0003", 50),          integerItem("0002", 10),          integerItem("0003", 60),
        enumItem("Hsky", "Hsty", "Hs02"), integerItem("0011", 9),           integerItem("0009", -5),
        enumItem("GLUE", "GLty", "GL99"), enumItem("Htky", "Htty", "Ht04"), integerItem("0014", -77),
        integerItem("Xtra", 3),           integerItem("0010", 250),
    };
    ASSERT_EQ(startWith(d, plugInDialogDontDisplay), noErr);
    const Settings s = parameters().settings;
    EXPECT_EQ(s.stripes, 60) << "the last of two values";
    EXPECT_EQ(s.overlap, 10);
    EXPECT_EQ(s.shape, 2);
    EXPECT_EQ(s.merge, 4);
    EXPECT_EQ(s.complexity, 0);
    EXPECT_EQ(s.hue, 100);
    EXPECT_EQ(s.glue, 1) << "an unknown code keeps the default";
    EXPECT_EQ(s.stripeKind, 4);
    EXPECT_EQ(s.randomSeed, -77) << "any seed is taken";
}

TEST_F(ScriptedRun, GlueSixtyTwoSurvivesARoundTrip)
{
    // The seed in the descriptor replaces the 1234 that startWith puts in the record, so 2047 must
    // come back in the written descriptor.
    ASSERT_EQ(
        startWith(Descriptor{enumItem("GLUE", "GLty", "GL62"), integerItem("0014", 2047)}, plugInDialogDontDisplay),
        noErr);
    EXPECT_EQ(parameters().settings.glue, 62);
    ASSERT_EQ(call(filterSelectorFinish), noErr);
    const std::optional<Descriptor> written = host_->writtenDescriptor();
    ASSERT_TRUE(written.has_value());
    // One item is written for each table entry, in table order, including those still at their
    // defaults. The indexes used below rely on that order.
    ASSERT_EQ(written->size(), kParameters.size());
    for (std::size_t i = 0; i < kParameters.size(); ++i)
        EXPECT_EQ((*written)[i].key, kParameters[i].key) << i;
    EXPECT_EQ((*written)[0].value, DescriptorValue::makeEnumerated(fourCC("GLty"), fourCC("GL62")));
    EXPECT_EQ((*written)[7].value, DescriptorValue::makeInteger(86));
    EXPECT_EQ((*written)[11].value, DescriptorValue::makeEnumerated(fourCC("Hsty"), fourCC("Hs07")));
    EXPECT_EQ((*written)[12].value, DescriptorValue::makeEnumerated(fourCC("Htty"), fourCC("Ht02")));
    EXPECT_EQ((*written)[13].value, DescriptorValue::makeInteger(2047));
    EXPECT_EQ(host_->descriptorParameters.recordInfo, plugInDialogOptional);
    EXPECT_EQ(hostkit::openDescriptorTokenCount(), 0u);
}

// A host whose descriptor is not read (a PSP host, or one with incomplete descriptor tables) leaves the
// values to the dialog: the start asks for it with the parameters untouched by the descriptor. Without a
// display the dialog answers with its reason, and the descriptor stays with the host.
void expectTheDialogDecides(hostkit::FilterHost& host, const std::function<int16()>& start,
                            const std::function<ParameterBlock()>& parameters)
{
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("QT_QPA_PLATFORM");
    // The start comes in as a function so that it runs after the display variables are gone, and
    // the parameters likewise so that they are read after the start.
    EXPECT_EQ(start(), errReportString);
    EXPECT_EQ(parameters().settings.zoom, 86);
    // The error text is a Pascal string: byte 0 holds the length and the text begins at byte 1
    // with no terminator, so both must be given to the constructor.
    const std::string reason(reinterpret_cast<const char*>(&host.errorText[1]), host.errorText[0]);
    EXPECT_NE(reason.find("display"), std::string::npos) << reason;
    EXPECT_NE(host.descriptorParameters.descriptor, nullptr) << "left with the host";
}

TEST_F(ScriptedRun, APspHostNeverHasItsDescriptorReadAndShowsTheDialog)
{
    // Set before startWith, so every selector sees this signature. The play mode asks for no
    // dialog, so reaching the dialog shows that the descriptor's play mode had no say.
    host_->record.hostSig = fourCC("PSP8");
    expectTheDialogDecides(
        *host_, [&] { return startWith(Descriptor{integerItem("0008", 10)}, plugInDialogDontDisplay); },
        [&] { return parameters(); });
}

TEST_F(ScriptedRun, IncompleteDescriptorTablesAreNotUsed)
{
    // Only the stated count is changed while the procedures stay in place, so it is the count that
    // makes the module turn the table down.
    host_->readDescriptorProcs.numReadDescriptorProcs = 17;
    expectTheDialogDecides(
        *host_, [&] { return startWith(Descriptor{integerItem("0008", 10)}, plugInDialogDontDisplay); },
        [&] { return parameters(); });
}

namespace {
// The host's table takes a plain function pointer, which cannot carry captured state, so the real
// procedure and the error to return are kept in globals.
CloseReadDescriptorProc gHostClose = nullptr;
OSErr gCloseError = noErr;
OSErr closeWithError(PIReadDescriptor token)
{
    // The real close still runs, so the token is released and only the answer to the module is
    // altered.
    gHostClose(token);
    return gCloseError;
}
}  // namespace

TEST_F(ScriptedRun, ACloseErrorCancelsTheStartExceptAMissingParameter)
{
    // A missing parameter is normal for a descriptor that names just the zoom, so that error lets
    // the start go on; another error ends it as a cancel.
    struct Case {
        OSErr closeError;
        int16 expected;
    } cases[] = {{errMissingParameter, noErr}, {paramErr, userCanceledErr}};
    for (const Case& c : cases) {
        // Run by hand to give each case a fresh host, module records and state folder. The first
        // pass discards what the framework set up, and the framework's own TearDown clears up
        // after the last.
        TearDown();
        SetUp();
        // Saved before the replacement below; taken afterwards it would be closeWithError itself,
        // which would then call itself without end.
        gHostClose = host_->readDescriptorProcs.closeReadDescriptorProc;
        gCloseError = c.closeError;
        host_->readDescriptorProcs.closeReadDescriptorProc = closeWithError;
        EXPECT_EQ(startWith(Descriptor{integerItem("0008", 10)}, plugInDialogDontDisplay), c.expected);
        if (c.expected != noErr) {
            EXPECT_EQ(globals().engineMemory, nullptr) << "a cancelled start releases its memory";
            EXPECT_TRUE(host_->requestsEmpty());
        }
    }
}
