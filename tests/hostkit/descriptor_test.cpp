// Descriptors: every write and read procedure over the typed list, the reading rules (missing keys, wrong
// types, pinning, damaged bytes) and actions through JSON and back.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "hostkit/descriptor.h"
#include "hostkit/errors.h"
#include "hostkit/memory.h"
#include "hostkit/scripting.h"
#include "tests/support/small_module.h"

namespace {

using hostkit::Descriptor;

using testsupport::smallModule;

// The reference and the Pascal string the descriptor of every type holds.
PIDescriptorSimpleReference layerReference()
{
    // Starts zeroed so that members not set below have known values, since expectWrittenValue
    // later compares the whole struct with memcmp.
    PIDescriptorSimpleReference ref{};
    ref.desiredClass = piCode("Lyr ");
    ref.keyForm = piCode("indx");
    ref.keyData.index = 4;
    return ref;
}
// The first byte is the length, 5, followed by the five letters. The hex escape ends at the h
// because h is not a hex digit.
const unsigned char kPascalHello[] = "\x05hello";

// Writes one key of each of the 14 types (an object and a scoped object holding {innr: 5}) into handle.
void writeEveryType(const WriteDescriptorProcs& w, const PIDescriptorSimpleReference& ref, const unsigned char* pstr,
                    PIDescriptorHandle& handle)
{
    // The nested descriptor is built and closed first, because the object puts below take a
    // finished handle and not an open write token. A failed ASSERT here leaves just this helper,
    // so the caller has to check for it.
    PIWriteDescriptor inner = w.openWriteDescriptorProc();
    ASSERT_EQ(w.putIntegerProc(inner, piCode("innr"), 5), noErr);
    PIDescriptorHandle innerHandle = nullptr;
    ASSERT_EQ(w.closeWriteDescriptorProc(inner, &innerHandle), noErr);

    // Both values are exact in binary, so the reads can compare them with plain equality. 3.25 is
    // also chosen to lie above the upper bound of 3 used in the pinned read.
    const double pi = 3.25, px = 12.5;
    Handle text = hostkit::newHandleWith("some text", 9);
    // The length is given explicitly, so the literal's terminating zero is not part of the alias
    // data.
    Handle alias = hostkit::newHandleWith("\x01\x02", 2);

    PIWriteDescriptor token = w.openWriteDescriptorProc();
    ASSERT_NE(token, nullptr);
    EXPECT_EQ(w.putIntegerProc(token, piCode("int "), -42), noErr);
    EXPECT_EQ(w.putFloatProc(token, piCode("flt "), &pi), noErr);
    EXPECT_EQ(w.putUnitFloatProc(token, piCode("unit"), piCode("#Pxl"), &px), noErr);
    EXPECT_EQ(w.putBooleanProc(token, piCode("bool"), true), noErr);
    EXPECT_EQ(w.putTextProc(token, piCode("text"), text), noErr);
    EXPECT_EQ(w.putAliasProc(token, piCode("alis"), alias), noErr);
    EXPECT_EQ(w.putEnumeratedProc(token, piCode("enum"), piCode("GLty"), piCode("GL02")), noErr);
    EXPECT_EQ(w.putClassProc(token, piCode("clss"), piCode("Kprt")), noErr);
    EXPECT_EQ(w.putSimpleReferenceProc(token, piCode("ref "), &ref), noErr);
    // The same innerHandle is put again as the scoped object below, so this put must leave it
    // valid and unchanged.
    EXPECT_EQ(w.putObjectProc(token, piCode("obj "), piCode("Cls "), innerHandle), noErr);
    EXPECT_EQ(w.putCountProc(token, piCode("coun"), 7), noErr);
    EXPECT_EQ(w.putStringProc(token, piCode("str "), pstr), noErr);
    EXPECT_EQ(w.putScopedClassProc(token, piCode("scls"), piCode("Glb ")), noErr);
    EXPECT_EQ(w.putScopedObjectProc(token, piCode("sobj"), piCode("Cls2"), innerHandle), noErr);
    // Closing ends the token and hands the finished descriptor to the caller, who has to dispose
    // of it.
    ASSERT_EQ(w.closeWriteDescriptorProc(token, &handle), noErr);
    // The sources are released before anything is read back, so the reads succeed only if the
    // closed descriptor does not depend on these handles.
    hostkit::disposeHandle(text);
    hostkit::disposeHandle(alias);
    hostkit::disposeHandle(innerHandle);
}

// Reads the current key, of the given type, and checks it holds what writeEveryType wrote.
void expectWrittenValue(const ReadDescriptorProcs& r, PIReadDescriptor reader, DescriptorTypeID type,
                        const PIDescriptorSimpleReference& ref, const unsigned char* pstr)
{
    // The get procedures leave the current key in place, so a branch can read the same key several
    // times, here as an integer, a pinned integer and a float.
    if (type == typeInteger) {
        int32 v = 0;
        EXPECT_EQ(r.getIntegerProc(reader, &v), noErr);
        EXPECT_EQ(v, -42);
        // Pinning reports an error code and still delivers a value: -42 lies below the range 0 to
        // 10, so v becomes the lower bound, 0.
        EXPECT_EQ(r.getPinnedIntegerProc(reader, 0, 10, &v), hostkit::coercedParamErr);
        EXPECT_EQ(v, 0);
        double f = 0;
        EXPECT_EQ(r.getFloatProc(reader, &f), noErr) << "integers read as floats";
        EXPECT_EQ(f, -42.0);
    } else if (type == typeFloat) {
        double v = 0;
        // The bounds are passed by pointer. The stored 3.25 is above 3, so the read gives 3.0
        // together with coercedParamErr.
        const double lo = 0, hi = 3;
        EXPECT_EQ(r.getPinnedFloatProc(reader, &lo, &hi, &v), hostkit::coercedParamErr);
        EXPECT_EQ(v, 3.0);
        // The conversion goes one way: an integer key can be read as a float, but a float key read
        // as an integer is a type error.
        int32 wrong = 0;
        EXPECT_EQ(r.getIntegerProc(reader, &wrong), hostkit::errWrongType);
    } else if (type == typeUnitFloat) {
        DescriptorUnitID unit = 0;
        double v = 0;
        EXPECT_EQ(r.getUnitFloatProc(reader, &unit, &v), noErr);
        EXPECT_EQ(unit, piCode("#Pxl"));
        EXPECT_EQ(v, 12.5);
    } else if (type == typeBoolean) {
        Boolean v = 0;
        EXPECT_EQ(r.getBooleanProc(reader, &v), noErr);
        EXPECT_TRUE(v);
    } else if (type == typeChar) {
        Handle h = nullptr;
        ASSERT_EQ(r.getTextProc(reader, &h), noErr);
        // The bytes are copied out before the handle is disposed of. The string is built from the
        // byte range, so its length is compared too and no terminator is needed.
        const std::vector<std::uint8_t> bytes = hostkit::handleBytes(h);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "some text");
        hostkit::disposeHandle(h);
    } else if (type == typeAlias) {
        Handle h = nullptr;
        ASSERT_EQ(r.getAliasProc(reader, &h), noErr);
        EXPECT_EQ(hostkit::handleBytes(h), (std::vector<std::uint8_t>{1, 2}));
        hostkit::disposeHandle(h);
    } else if (type == typeEnumerated) {
        DescriptorEnumID v = 0;
        EXPECT_EQ(r.getEnumeratedProc(reader, &v), noErr);
        EXPECT_EQ(v, piCode("GL02"));
    } else if (type == typeType || type == typeGlobalClass) {
        // Plain and scoped classes share one read procedure, and the key's type tells which of the
        // two written codes to expect.
        DescriptorTypeID v = 0;
        EXPECT_EQ(r.getClassProc(reader, &v), noErr);
        EXPECT_EQ(v, type == typeType ? piCode("Kprt") : piCode("Glb "));
    } else if (type == typeObjectSpecifier) {
        PIDescriptorSimpleReference v{};
        EXPECT_EQ(r.getSimpleReferenceProc(reader, &v), noErr);
        // Compares every byte of the struct, which is why both sides start out zeroed.
        EXPECT_EQ(std::memcmp(&v, &ref, sizeof v), 0);
    } else if (type == typeObject || type == typeGlobalObject) {
        DescriptorTypeID cls = 0;
        // The read gives out a handle of its own for the nested descriptor, and the reader of the
        // key must dispose of it.
        PIDescriptorHandle nested = nullptr;
        ASSERT_EQ(r.getObjectProc(reader, &cls, &nested), noErr);
        EXPECT_EQ(cls, type == typeObject ? piCode("Cls ") : piCode("Cls2"));
        const std::optional<Descriptor> items = hostkit::descriptorFromHandle(nested);
        // These checks are fatal because the next lines dereference the optional and index its
        // first item.
        ASSERT_TRUE(items);
        ASSERT_EQ(items->size(), 1u);
        EXPECT_EQ((*items)[0].value.integer, 5);
        hostkit::disposeHandle(nested);
    } else if (type == typeCount) {
        uint32 v = 0;
        EXPECT_EQ(r.getCountProc(reader, &v), noErr);
        EXPECT_EQ(v, 7u);
    } else if (type == typeString) {
        Str255 v{};
        EXPECT_EQ(r.getStringProc(reader, &v), noErr);
        // Six bytes are the length byte plus the five letters of hello. The rest of the Str255 is
        // not compared.
        EXPECT_EQ(std::memcmp(v, pstr, 6), 0);
    }
}

// Writes one descriptor, walks it with all wanted keys present, walks it again with one absent,
// then tries input that must not open at all.
TEST(DescriptorProcs, EveryTypeWrittenIsReadBack)
{
    const WriteDescriptorProcs w = hostkit::makeWriteDescriptorProcs();
    const ReadDescriptorProcs r = hostkit::makeReadDescriptorProcs();
    // The sixteen are open, close and the fourteen put procedures that writeEveryType calls.
    EXPECT_EQ(w.numWriteDescriptorProcs, 16);
    EXPECT_EQ(r.numReadDescriptorProcs, 18);

    const PIDescriptorSimpleReference ref = layerReference();
    const unsigned char* pstr = kPascalHello;
    PIDescriptorHandle handle = nullptr;
    // A fatal assertion inside a helper returns from that helper alone. This wrapper stops the
    // test as well, so a failed write is not followed by reads from an unset handle.
    ASSERT_NO_FATAL_FAILURE(writeEveryType(w, ref, pstr, handle));

    // The list of wanted keys ends with a zero. It does not filter the walk; it decides what
    // closing the reader reports.
    DescriptorKeyID keys[] = {piCode("int "), piCode("flt "), 0};
    PIReadDescriptor reader = r.openReadDescriptorProc(handle, keys);
    ASSERT_NE(reader, nullptr);
    DescriptorKeyID key = 0;
    DescriptorTypeID type = 0;
    int32 flags = 0;
    std::vector<DescriptorTypeID> types;
    // getKeyProc moves to the next key and returns false after the last one, so it must be called
    // before the first value is read.
    while (r.getKeyProc(reader, &key, &type, &flags)) {
        types.push_back(type);
        ASSERT_NO_FATAL_FAILURE(expectWrittenValue(r, reader, type, ref, pstr));
    }
    // All fourteen keys come back although just two were listed as wanted.
    EXPECT_EQ(types.size(), 14u);
    EXPECT_EQ(r.closeReadDescriptorProc(reader), noErr) << "both wanted keys were there";

    // The key none was not written, so this reader has to report it as missing when it is closed.
    DescriptorKeyID more[] = {piCode("int "), piCode("none"), 0};
    reader = r.openReadDescriptorProc(handle, more);
    int32 v = 0;
    EXPECT_EQ(r.getIntegerProc(reader, &v), hostkit::errNoCurrentKey) << "no key taken yet";
    // The body is empty because the values were checked above; this pass merely walks through the
    // keys before the close.
    while (r.getKeyProc(reader, &key, &type, &flags)) {
    }
    EXPECT_EQ(r.closeReadDescriptorProc(reader), errMissingParameter);
    // Two write tokens and two readers were opened by now. The count returns to zero only if each
    // close released its token, including the close that returned an error.
    EXPECT_EQ(hostkit::openDescriptorTokenCount(), 0u);
    hostkit::disposeHandle(handle);

    EXPECT_EQ(r.openReadDescriptorProc(nullptr, keys), nullptr);
    // Eight bytes with an explicit length. Refusal is a null reader, so there is nothing to close
    // afterwards, but the handle still belongs to the test.
    Handle junk = hostkit::newHandleWith("PDs1\xff\xff\xff\xff", 8);
    EXPECT_EQ(r.openReadDescriptorProc(junk, keys), nullptr) << "damaged bytes open nothing";
    hostkit::disposeHandle(junk);
}

// Builds an action by hand, turns it into JSON and back, and expects an equal action. The values
// are picked for what a text format could lose.
TEST(Actions, RoundTripThroughJsonWithTerminologyNames)
{
    const hostkit::ModuleInfo info = smallModule();
    hostkit::Action action;
    action.eventClass = action.eventID = piCode("Tst ");
    action.eventName = "Test filter";
    action.playMode = plugInDialogSilent;
    action.recordMode = plugInDialogNone;
    hostkit::DescriptorValue text;
    text.type = typeChar;
    // The last letter is two bytes in UTF-8, so the text must survive JSON as an encoded character
    // and not byte by byte.
    text.text = "caf\xc3\xa9";
    hostkit::DescriptorValue object;
    object.type = typeObject;
    object.code = piCode("Clr ");
    hostkit::DescriptorValue red;
    red.type = typeFloat;
    // 0.1 has no exact binary form. The final equality holds only if the JSON carries enough
    // digits to give back the same double.
    red.number = 0.1;
    // The float sits inside a nested object, so the round trip also has to go down a level and
    // keep the object's class code.
    object.object = {{piCode("Rd  "), red}};
    action.descriptor = {
        {piCode("GLUE"), hostkit::DescriptorValue::makeEnumerated(piCode("GLty"), piCode("GL02"))},
        {piCode("0003"), hostkit::DescriptorValue::makeInteger(40)},
        {piCode("0014"), hostkit::DescriptorValue::makeInteger(-7)},
        {piCode("txt "), text},
        {piCode("clr "), object},
    };
    const std::string json = hostkit::actionToJson(action, info);
    // The JSON shows terminology names in place of codes: GL02 appears as hard light and key 0003
    // as stripe width.
    EXPECT_NE(json.find("\"hard light\""), std::string::npos);
    EXPECT_NE(json.find("\"stripe width\""), std::string::npos);
    const hostkit::Action back = hostkit::actionFromJson(json, info, "test.json");
    EXPECT_EQ(back.playMode, plugInDialogSilent);
    EXPECT_EQ(back.recordMode, plugInDialogNone);
    EXPECT_EQ(back.eventName, "Test filter");
    // One comparison covers keys, types and values, including the nested object.
    EXPECT_EQ(back.descriptor, action.descriptor);
}

TEST(Actions, RejectEntriesTheTerminologyDoesNotAllow)
{
    const hostkit::ModuleInfo info = smallModule();
    // Each entry breaks one thing. In the first, for instance, 101 is just past the stripe width
    // range of 0 to 100; the third gives an enumerated key an integer type; the last is cut off in
    // the middle of the JSON.
    const char* bad[] = {
        R"({"event": {}, "descriptor": [{"key": "0003", "type": "long", "value": 101}]})",
        R"({"event": {}, "descriptor": [{"name": "glue", "value": "sideways"}]})",
        R"({"event": {}, "descriptor": [{"key": "GLUE", "type": "long", "value": 1}]})",
        R"({"event": {}, "descriptor": [{"name": "nothing", "value": 1}]})",
        R"({"event": {}, "playMode": "loud"})",
        R"({"event": {}, "recordMode": "sometimes"})",
        R"({"event": {"class": "Othr", "id": "Othr"}})",
        R"({"event": {}, "descriptor": [{"key": "0003"}]})",
        R"([1, 2])",
        R"({"descriptor": [{"name": "glue", "value": "GL03"}]})",  // no event: not an action
        R"({"event": {}, "descriptor": )",
    };
    for (const char* text : bad)
        EXPECT_THROW(hostkit::actionFromJson(text, info, "bad.json"), hostkit::HostError) << text;
    // Names, codes and dashed names all find the same value.
    const hostkit::Action ok = hostkit::actionFromJson(
        R"({"event": {}, "descriptor": [{"name": "glue", "value": "GL03"}, {"name": "stripe-width", "value": 0}]})",
        info, "ok.json");
    // Fatal, because the next lines index both items.
    ASSERT_EQ(ok.descriptor.size(), 2u);
    EXPECT_EQ(ok.descriptor[0].value.code, piCode("GL03"));
    // The dashed stripe-width resolves to the same key as the spaced name, and its value 0 is
    // accepted as the lower end of the range.
    EXPECT_EQ(ok.descriptor[1].key, piCode("0003"));
}

TEST(Settings, NamesValuesAndRangesFromTheTerminology)
{
    const hostkit::ModuleInfo info = smallModule();
    // One row per spelling of a setting. A bare number for an enumeration counts from one: glue=2
    // gives GL02, while glue=0 is among the rejected settings below.
    struct Case {
        const char* assignment;
        std::uint32_t key;
        DescriptorTypeID type;
        std::uint32_t value;  // enumeration code or integer
    } cases[] = {
        {"glue=multiply", piCode("GLUE"), typeEnumerated, piCode("GL03")},
        {"glue=hard-light", piCode("GLUE"), typeEnumerated, piCode("GL02")},
        {"glue=hard light", piCode("GLUE"), typeEnumerated, piCode("GL02")},
        {"glue=GL01", piCode("GLUE"), typeEnumerated, piCode("GL01")},
        {"glue=2", piCode("GLUE"), typeEnumerated, piCode("GL02")},
        {"stripe width=100", piCode("0003"), typeInteger, 100},
        {"stripe-width=0", piCode("0003"), typeInteger, 0},
        {"stripeWidth=+5", piCode("0003"), typeInteger, 5},
        {"0003=9", piCode("0003"), typeInteger, 9},
        {"random seed=-2147483648", piCode("0014"), typeInteger, 0x80000000u},
    };
    for (const Case& c : cases) {
        const hostkit::DescriptorItem item = hostkit::parseSetting(info, c.assignment);
        EXPECT_EQ(item.key, c.key) << c.assignment;
        EXPECT_EQ(item.value.type, c.type) << c.assignment;
        // Integers are compared as unsigned so that one column can hold both kinds of value. The
        // smallest int32, -2147483648, converts to 0x80000000.
        EXPECT_EQ(c.type == typeInteger ? static_cast<std::uint32_t>(item.value.integer) : item.value.code, c.value)
            << c.assignment;
    }
    // Covers a missing equals sign, an empty name, unknown names and values, and numbers just
    // outside their limits: 101 and -1 around 0 to 100, and 2147483648, one more than an int32 can
    // hold.
    const char* bad[] = {"glue",
                         "=3",
                         "glue=GL09",
                         "glue=0",
                         "stripes=3",
                         "stripe width=101",
                         "stripe width=-1",
                         "stripe width=ten",
                         "random seed=2147483648"};
    for (const char* assignment : bad)
        EXPECT_THROW(hostkit::parseSetting(info, assignment), hostkit::UsageError) << assignment;
    try {
        hostkit::parseSetting(info, "stripe width=150");
    } catch (const hostkit::UsageError& e) {
        // The error names the setting alone, without the assigned value, and its message states
        // the allowed range.
        EXPECT_EQ(e.where(), "stripe width");
        EXPECT_NE(e.message().find("0 to 100"), std::string::npos) << e.message();
    }
    // Fatal, because the next line dereferences the pointer. The key found is the one that random
    // seed resolves to in the cases above.
    ASSERT_NE(hostkit::seedParameter(info), nullptr);
    EXPECT_EQ(hostkit::seedParameter(info)->key, piCode("0014"));
}

// An action whose descriptor holds objects inside objects, levels deep, around one integer.
std::string nestedAction(int levels)
{
    // Each level opens a list holding one object whose value is the next list, and the second loop
    // closes them in equal number. With levels 0 the descriptor is just the leaf list; with 1 the
    // leaf list is the value of a single objc entry.
    std::string text = R"({"event":{},"descriptor":)";
    for (int i = 0; i < levels; ++i)
        text += R"([{"key":"objc","type":"Objc","class":"Clss","value":)";
    text += R"([{"key":"leaf","type":"long","value":1}])";
    for (int i = 0; i < levels; ++i)
        text += "}]";
    return text + "}";
}

std::string fileText(const std::string& name)
{
    // Opened as binary so the bytes arrive unchanged. A file that cannot be opened gives empty
    // text here and no error.
    std::ifstream in(std::string(PRISMATORIA_TEST_DATA_DIR) + "/actions/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(Actions, NestingIsLimitedAsTheDescriptorDecoderLimitsIt)
{
    const hostkit::ModuleInfo info = smallModule();
    // The deepest action the decoder takes is read, and its bytes decode again.
    const hostkit::Action deepest =
        hostkit::actionFromJson(nestedAction(hostkit::kMaxDescriptorNesting), info, "a.json");
    // The JSON reader and the binary decoder must share one limit. If the reader allowed more, an
    // accepted action could be encoded into bytes that no longer decode.
    EXPECT_TRUE(hostkit::decodeDescriptor(hostkit::encodeDescriptor(deepest.descriptor)).has_value());
    // One level more, a file that once overflowed the stack, and a file of 33 levels that was silently ignored.
    for (const std::string& text :
         {nestedAction(hostkit::kMaxDescriptorNesting + 1), nestedAction(10000), fileText("nested-33-levels.json")}) {
        try {
            hostkit::actionFromJson(text, info, "deep.json");
            // Reports the size and not the text, which is very long at 10000 levels. The failure
            // is not fatal, so the remaining inputs are still tried.
            ADD_FAILURE() << "accepted " << text.size() << " bytes";
        } catch (const hostkit::HostError& e) {
            EXPECT_EQ(e.where(), "deep.json");
            // The limit is spelled out in this text, so a change to kMaxDescriptorNesting needs a
            // matching change here.
            EXPECT_NE(e.message().find("nested more than 32 levels deep"), std::string::npos) << e.message();
        }
    }
}

TEST(Actions, JsonFailuresAreOurOwnLineNamingTheEntry)
{
    const hostkit::ModuleInfo info = smallModule();
    // Pairs an input with a fragment its message must contain. In the trailing comma case the
    // second line is a space, a bracket, 1, a comma and the closing bracket, which puts the
    // unexpected character at column 5.
    struct Case {
        // An owning string, because fileText returns a temporary that a plain pointer would
        // outlive.
        std::string text;
        const char* expected;
    } cases[] = {
        {fileText("number-overflow.json"), "descriptor[0].value: a number is beyond the range of a double"},
        {fileText("type-error.json"), "descriptor[0] name must be text"},
        {R"({"event":{},"descriptor":[{"key":"zzzz","type":"obj ","value":{"index":"x"}}]})",
         "descriptor[0] index must be an integer"},
        {R"({"event":{},"descriptor":[{"key":"zzzz","type":"enum","enumType":5,"value":"XX01"}]})",
         "descriptor[0] enumType must be text"},
        {R"({"event":{},"descriptor":[{"key":"zzzz","type":"coun","value":-1}]})",
         "descriptor[0]: the value must be a count"},
        {"{\"event\":{},\"descriptor\":\n [1,]}", "not valid JSON at line 2, column 5"},
        {R"({"event":{},"playMode": 7})", "playMode must be"},
    };
    for (const Case& c : cases) {
        try {
            hostkit::actionFromJson(c.text, info, "bad.json");
            ADD_FAILURE() << "accepted " << c.text;
        } catch (const hostkit::HostError& e) {
            // The label passed to actionFromJson comes back through where(), so the message itself
            // need not repeat the file name.
            EXPECT_EQ(e.where(), "bad.json");
            EXPECT_NE(e.message().find(c.expected), std::string::npos) << e.message();
            // json.exception is the prefix the JSON library puts on its own messages. Finding it
            // would mean a library error was passed on without being reworded.
            EXPECT_EQ(e.message().find("json.exception"), std::string::npos) << e.message();
            // The message must stay on one line even when the input, as in the trailing comma
            // case, contains a line break.
            EXPECT_EQ(e.message().find('\n'), std::string::npos) << e.message();
        }
    }
}

}  // namespace
