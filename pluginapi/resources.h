// How a filter module publishes its property list and scripting terminology on Linux, which has no
// resources: an exported C function lists byte blobs in the binary layouts below, with encoders and decoders.
//
// A host dlopens the module, looks up kPluginResourcesSymbol, finds the property list (type 'PiPL', ID 16000),
// reads the entry point's name from its '8664' property, looks that symbol up, and reads the terminology
// (type 'aete', the ID named by 'hstm') for the names, keys, types and enumerations of the parameters.
//
// All numbers are big-endian. A Pascal string is one length byte and that many characters.
//
// Property list: int32 version (0), int32 count, then per property
//     uint32 vendorID, uint32 propertyKey, int32 propertyID, uint32 length, length bytes,
//     zero bytes up to the next multiple of 4.
// Property values:
//     'kind' uint32 code ('8BFM' for a filter)
//     'name', 'catg' Pascal string
//     'vers' uint32 (major << 16 | minor)
//     '8664' the entry point's name, NUL-terminated
//     'hstm' int32 version, uint32 classID, uint32 eventID, int16 terminologyID, scope NUL-terminated
//     'mode' uint32 mask, bit n set when image mode n is supported
//     'enbl' the text of an enable rule, without terminator; the property may occur several times, and
//            when present the rules decide over 'mode' (a mode is enabled when any rule holds)
//     'fici' 7 x 4 bytes: for filter cases 1..7 input handling, output handling, flags1, flags2
//     'Krng' (vendor 'Kprt', our own) int32 count, then per parameter uint32 key, int32 lo, int32 hi,
//            int32 hasDefault (0 or 1), int32 default: the numeric ranges that the terminology cannot say
//
// Terminology: uint8 major, uint8 minor, int16 language, int16 script, int16 suiteCount, then per suite
//     pstr name, pstr description, uint32 suiteID, int16 level, int16 version, int16 eventCount, events,
//     int16 classCount (0), int16 comparisonCount (0), int16 enumerationCount, enumerations.
//   event: pstr name, pstr description, uint32 eventClass, uint32 eventID,
//     uint32 replyType, pstr replyDescription, uint16 replyFlags,
//     uint32 directType, pstr directDescription, uint16 directFlags,
//     int16 parameterCount, then per parameter pstr name, uint32 key, uint32 type, pstr description, uint16 flags.
//   enumeration: uint32 type, int16 entryCount, then per entry pstr name, uint32 code, pstr description.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pluginapi/basics.h"

extern "C" {

struct PIResourceEntry {
    uint32 type;  // kPropertyListResourceType or kTerminologyResourceType
    int16 id;
    uint32 size;
    const uint8* data;
};

struct PIResourceTable {
    int32 version;  // kCurrentResourceTableVersion
    int32 count;
    const PIResourceEntry* entries;
};

// Exported by the module with C linkage beside PluginMain; nullptr when the module could not build its data.
using PluginResourcesProc = const PIResourceTable* (*)();

}  // extern "C"

inline constexpr const char* kPluginResourcesSymbol = "PluginResources";
inline constexpr int32 kCurrentResourceTableVersion = 1;

constexpr uint32 piCode(const char (&text)[5])
{
    return (uint32(uint8(text[0])) << 24) | (uint32(uint8(text[1])) << 16) | (uint32(uint8(text[2])) << 8) |
           uint32(uint8(text[3]));
}

inline constexpr uint32 kPropertyListResourceType = piCode("PiPL");
inline constexpr uint32 kTerminologyResourceType = piCode("aete");
inline constexpr int16 kPropertyListResourceID = 16000;

inline constexpr uint32 kPhotoshopVendor = piCode("8BIM");
inline constexpr uint32 kOwnVendor = piCode("Kprt");
inline constexpr uint32 kFilterKind = piCode("8BFM");

inline constexpr uint32 PIKindProperty = piCode("kind");
inline constexpr uint32 PINameProperty = piCode("name");
inline constexpr uint32 PICategoryProperty = piCode("catg");
inline constexpr uint32 PIVersionProperty = piCode("vers");
inline constexpr uint32 PIWin64X86CodeProperty = piCode("8664");
inline constexpr uint32 PIHasTerminologyProperty = piCode("hstm");
inline constexpr uint32 PIImageModesProperty = piCode("mode");
inline constexpr uint32 PIEnableInfoProperty = piCode("enbl");
inline constexpr uint32 PIFilterCaseInfoProperty = piCode("fici");
inline constexpr uint32 kParameterRangesProperty = piCode("Krng");

// ---- Byte streams ----

class PIByteWriter {
public:
    void u8(uint8 v) { bytes_.push_back(v); }
    void u16(uint16 v)
    {
        u8(uint8(v >> 8));
        u8(uint8(v));
    }
    void u32(uint32 v)
    {
        u16(uint16(v >> 16));
        u16(uint16(v));
    }
    void i16(int16 v) { u16(uint16(v)); }
    void i32(int32 v) { u32(uint32(v)); }
    void raw(const void* data, std::size_t size)
    {
        const uint8* p = static_cast<const uint8*>(data);
        bytes_.insert(bytes_.end(), p, p + size);
    }
    void pascal(const std::string& text)
    {
        if (text.size() > 255) {
            failed_ = true;
            return;
        }
        u8(uint8(text.size()));
        raw(text.data(), text.size());
    }
    void cString(const std::string& text)
    {
        raw(text.data(), text.size());
        u8(0);
    }
    void padTo4()
    {
        while (bytes_.size() % 4 != 0)
            u8(0);
    }
    bool failed() const { return failed_; }
    std::vector<uint8>& bytes() { return bytes_; }

private:
    std::vector<uint8> bytes_;
    bool failed_ = false;
};

// Reads big-endian values; any read past the end sets failed() and yields zeros.
class PIByteReader {
public:
    PIByteReader(const uint8* data, std::size_t size) : data_(data), size_(size) {}
    explicit PIByteReader(const std::vector<uint8>& bytes) : data_(bytes.data()), size_(bytes.size()) {}

    bool take(std::size_t n)
    {
        if (failed_ || size_ - pos_ < n) {
            failed_ = true;
            return false;
        }
        return true;
    }
    uint8 u8()
    {
        if (!take(1))
            return 0;
        return data_[pos_++];
    }
    uint16 u16()
    {
        const uint16 hi = u8();
        return uint16((hi << 8) | u8());
    }
    uint32 u32()
    {
        const uint32 hi = u16();
        return (hi << 16) | u16();
    }
    int16 i16() { return int16(u16()); }
    int32 i32() { return int32(u32()); }
    std::string pascal()
    {
        const std::size_t n = u8();
        if (!take(n))
            return {};
        std::string text(reinterpret_cast<const char*>(data_ + pos_), n);
        pos_ += n;
        return text;
    }
    // Up to the terminator, which must lie inside the stream.
    std::string cString()
    {
        std::size_t end = pos_;
        while (end < size_ && data_[end] != 0)
            ++end;
        if (failed_ || end >= size_) {
            failed_ = true;
            return {};
        }
        std::string text(reinterpret_cast<const char*>(data_ + pos_), end - pos_);
        pos_ = end + 1;
        return text;
    }
    std::vector<uint8> bytes(std::size_t n)
    {
        if (!take(n))
            return {};
        std::vector<uint8> out(data_ + pos_, data_ + pos_ + n);
        pos_ += n;
        return out;
    }
    void skip(std::size_t n)
    {
        if (take(n))
            pos_ += n;
    }
    std::string rest()
    {
        std::string text(reinterpret_cast<const char*>(data_ + pos_), size_ - pos_);
        pos_ = size_;
        return text;
    }
    std::size_t position() const { return pos_; }
    std::size_t remaining() const { return size_ - pos_; }
    bool failed() const { return failed_; }

private:
    const uint8* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    bool failed_ = false;
};

// ---- Property list ----

struct PIProperty {
    uint32 vendorID;
    uint32 propertyKey;
    int32 propertyID;
    std::vector<uint8> data;
};

struct PIHasTerminology {
    int32 version = 0;
    uint32 classID = 0;
    uint32 eventID = 0;
    int16 terminologyID = 0;
    std::string scope;
};

struct PIFilterCaseInfo {
    uint8 inputHandling;
    uint8 outputHandling;
    uint8 flags1;
    uint8 flags2;
};

struct PIParameterRange {
    uint32 key;
    int32 lo;
    int32 hi;
    bool hasDefault;
    int32 defaultValue;
};

// The meaning of a property list, as the host uses it.
struct PIPropertyListInfo {
    uint32 kind = 0;
    std::string name;
    std::string category;
    uint32 version = 0;
    std::string entryPoint;
    PIHasTerminology hasTerminology;
    uint32 modeMask = 0;
    std::vector<std::string> enableRules;
    PIFilterCaseInfo filterCases[7] = {};
    std::vector<PIParameterRange> ranges;
};

inline std::vector<uint8> encodePropertyList(const std::vector<PIProperty>& properties)
{
    PIByteWriter w;
    w.i32(0);
    w.i32(int32(properties.size()));
    for (const PIProperty& p : properties) {
        w.u32(p.vendorID);
        w.u32(p.propertyKey);
        w.i32(p.propertyID);
        w.u32(uint32(p.data.size()));
        w.raw(p.data.data(), p.data.size());
        w.padTo4();
    }
    return std::move(w.bytes());
}

inline bool decodePropertyList(const uint8* data, std::size_t size, std::vector<PIProperty>& out,
                               std::string* error = nullptr)
{
    PIByteReader r(data, size);
    const int32 version = r.i32();
    const int32 count = r.i32();
    if (r.failed() || version != 0 || count < 0) {
        if (error)
            *error = "property list header is damaged";
        return false;
    }
    out.clear();
    for (int32 i = 0; i < count; ++i) {
        PIProperty p;
        p.vendorID = r.u32();
        p.propertyKey = r.u32();
        p.propertyID = r.i32();
        const uint32 length = r.u32();
        p.data = r.bytes(length);
        r.skip((4 - length % 4) % 4);
        if (r.failed()) {
            if (error)
                *error = "property " + std::to_string(i) + " runs past the end of the property list";
            return false;
        }
        out.push_back(std::move(p));
    }
    return true;
}

// The properties in their published order: kind, name, catg, vers, 8664, hstm, mode, enbl..., fici, Krng.
inline std::vector<PIProperty> propertiesFromInfo(const PIPropertyListInfo& info)
{
    std::vector<PIProperty> out;
    auto add = [&](uint32 vendor, uint32 key, PIByteWriter& w) {
        out.push_back({vendor, key, 0, std::move(w.bytes())});
    };
    {
        PIByteWriter w;
        w.u32(info.kind);
        add(kPhotoshopVendor, PIKindProperty, w);
    }
    {
        PIByteWriter w;
        w.pascal(info.name);
        add(kPhotoshopVendor, PINameProperty, w);
    }
    {
        PIByteWriter w;
        w.pascal(info.category);
        add(kPhotoshopVendor, PICategoryProperty, w);
    }
    {
        PIByteWriter w;
        w.u32(info.version);
        add(kPhotoshopVendor, PIVersionProperty, w);
    }
    {
        PIByteWriter w;
        w.cString(info.entryPoint);
        add(kPhotoshopVendor, PIWin64X86CodeProperty, w);
    }
    {
        PIByteWriter w;
        w.i32(info.hasTerminology.version);
        w.u32(info.hasTerminology.classID);
        w.u32(info.hasTerminology.eventID);
        w.i16(info.hasTerminology.terminologyID);
        w.cString(info.hasTerminology.scope);
        add(kPhotoshopVendor, PIHasTerminologyProperty, w);
    }
    {
        PIByteWriter w;
        w.u32(info.modeMask);
        add(kPhotoshopVendor, PIImageModesProperty, w);
    }
    for (const std::string& rule : info.enableRules) {
        PIByteWriter w;
        w.raw(rule.data(), rule.size());
        add(kPhotoshopVendor, PIEnableInfoProperty, w);
    }
    {
        PIByteWriter w;
        for (const PIFilterCaseInfo& c : info.filterCases) {
            w.u8(c.inputHandling);
            w.u8(c.outputHandling);
            w.u8(c.flags1);
            w.u8(c.flags2);
        }
        add(kPhotoshopVendor, PIFilterCaseInfoProperty, w);
    }
    if (!info.ranges.empty()) {
        PIByteWriter w;
        w.i32(int32(info.ranges.size()));
        for (const PIParameterRange& range : info.ranges) {
            w.u32(range.key);
            w.i32(range.lo);
            w.i32(range.hi);
            w.i32(range.hasDefault ? 1 : 0);
            w.i32(range.defaultValue);
        }
        add(kOwnVendor, kParameterRangesProperty, w);
    }
    return out;
}

// Reads the properties this interface knows; unknown ones are skipped. Fails on a damaged known value.
inline bool infoFromProperties(const std::vector<PIProperty>& properties, PIPropertyListInfo& info,
                               std::string* error = nullptr)
{
    info = PIPropertyListInfo{};
    for (const PIProperty& p : properties) {
        PIByteReader r(p.data);
        bool known = true;
        if (p.vendorID == kPhotoshopVendor && p.propertyKey == PIKindProperty)
            info.kind = r.u32();
        else if (p.vendorID == kPhotoshopVendor && p.propertyKey == PINameProperty)
            info.name = r.pascal();
        else if (p.vendorID == kPhotoshopVendor && p.propertyKey == PICategoryProperty)
            info.category = r.pascal();
        else if (p.vendorID == kPhotoshopVendor && p.propertyKey == PIVersionProperty)
            info.version = r.u32();
        else if (p.vendorID == kPhotoshopVendor && p.propertyKey == PIWin64X86CodeProperty)
            info.entryPoint = r.cString();
        else if (p.vendorID == kPhotoshopVendor && p.propertyKey == PIHasTerminologyProperty) {
            info.hasTerminology.version = r.i32();
            info.hasTerminology.classID = r.u32();
            info.hasTerminology.eventID = r.u32();
            info.hasTerminology.terminologyID = r.i16();
            info.hasTerminology.scope = r.cString();
        } else if (p.vendorID == kPhotoshopVendor && p.propertyKey == PIImageModesProperty)
            info.modeMask = r.u32();
        else if (p.vendorID == kPhotoshopVendor && p.propertyKey == PIEnableInfoProperty)
            info.enableRules.push_back(r.rest());
        else if (p.vendorID == kPhotoshopVendor && p.propertyKey == PIFilterCaseInfoProperty) {
            for (PIFilterCaseInfo& c : info.filterCases) {
                c.inputHandling = r.u8();
                c.outputHandling = r.u8();
                c.flags1 = r.u8();
                c.flags2 = r.u8();
            }
        } else if (p.vendorID == kOwnVendor && p.propertyKey == kParameterRangesProperty) {
            const int32 count = r.i32();
            if (count < 0 || std::size_t(count) > r.remaining() / 20) {
                if (error)
                    *error = "parameter ranges property has a bad count";
                return false;
            }
            for (int32 i = 0; i < count; ++i) {
                PIParameterRange range;
                range.key = r.u32();
                range.lo = r.i32();
                range.hi = r.i32();
                range.hasDefault = r.i32() != 0;
                range.defaultValue = r.i32();
                info.ranges.push_back(range);
            }
        } else
            known = false;
        if (known && r.failed()) {
            if (error) {
                const char key[5] = {char(p.propertyKey >> 24), char(p.propertyKey >> 16), char(p.propertyKey >> 8),
                                     char(p.propertyKey), 0};
                *error = std::string("property '") + key + "' is too short";
            }
            return false;
        }
    }
    return true;
}

// ---- Terminology ----

struct PITermParameter {
    std::string name;
    uint32 key = 0;
    uint32 type = 0;
    std::string description;
    uint16 flags = 0;
};

struct PITermEvent {
    std::string name;
    std::string description;
    uint32 eventClass = 0;
    uint32 eventID = 0;
    uint32 replyType = 0;
    std::string replyDescription;
    uint16 replyFlags = 0;
    uint32 directType = 0;
    std::string directDescription;
    uint16 directFlags = 0;
    std::vector<PITermParameter> parameters;
};

struct PITermEnumEntry {
    std::string name;
    uint32 code = 0;
    std::string description;
};

struct PITermEnumeration {
    uint32 type = 0;
    std::vector<PITermEnumEntry> entries;
};

struct PITermSuite {
    std::string name;
    std::string description;
    uint32 suiteID = 0;
    int16 level = 0;
    int16 version = 0;
    std::vector<PITermEvent> events;
    std::vector<PITermEnumeration> enumerations;
};

struct PITerminology {
    uint8 majorVersion = 1;
    uint8 minorVersion = 0;
    int16 language = 0;
    int16 script = 0;
    std::vector<PITermSuite> suites;
};

// Terminology flags of a parameter.
inline constexpr uint16 kTermFlagOptional = 0x8000;
inline constexpr uint16 kTermFlagEnumerated = 0x2000;
inline constexpr uint16 kTermFlagChangesState = 0x1000;

// Empty when a text is longer than a Pascal string can hold.
inline std::vector<uint8> encodeTerminology(const PITerminology& t)
{
    PIByteWriter w;
    w.u8(t.majorVersion);
    w.u8(t.minorVersion);
    w.i16(t.language);
    w.i16(t.script);
    w.i16(int16(t.suites.size()));
    for (const PITermSuite& s : t.suites) {
        w.pascal(s.name);
        w.pascal(s.description);
        w.u32(s.suiteID);
        w.i16(s.level);
        w.i16(s.version);
        w.i16(int16(s.events.size()));
        for (const PITermEvent& e : s.events) {
            w.pascal(e.name);
            w.pascal(e.description);
            w.u32(e.eventClass);
            w.u32(e.eventID);
            w.u32(e.replyType);
            w.pascal(e.replyDescription);
            w.u16(e.replyFlags);
            w.u32(e.directType);
            w.pascal(e.directDescription);
            w.u16(e.directFlags);
            w.i16(int16(e.parameters.size()));
            for (const PITermParameter& p : e.parameters) {
                w.pascal(p.name);
                w.u32(p.key);
                w.u32(p.type);
                w.pascal(p.description);
                w.u16(p.flags);
            }
        }
        w.i16(0);
        w.i16(0);
        w.i16(int16(s.enumerations.size()));
        for (const PITermEnumeration& en : s.enumerations) {
            w.u32(en.type);
            w.i16(int16(en.entries.size()));
            for (const PITermEnumEntry& entry : en.entries) {
                w.pascal(entry.name);
                w.u32(entry.code);
                w.pascal(entry.description);
            }
        }
    }
    if (w.failed())
        return {};
    return std::move(w.bytes());
}

inline bool decodeTerminology(const uint8* data, std::size_t size, PITerminology& t, std::string* error = nullptr)
{
    PIByteReader r(data, size);
    auto fail = [&](const std::string& what) {
        if (error)
            *error = "terminology: " + what;
        return false;
    };
    auto count = [&](const char* what, int16& n) {
        n = r.i16();
        if (r.failed())
            return fail(std::string("ends before the ") + what + " count");
        if (n < 0)
            return fail(std::string("negative ") + what + " count");
        return true;
    };
    t = PITerminology{};
    t.majorVersion = r.u8();
    t.minorVersion = r.u8();
    t.language = r.i16();
    t.script = r.i16();
    int16 suites = 0;
    if (!count("suite", suites))
        return false;
    for (int16 si = 0; si < suites; ++si) {
        PITermSuite s;
        s.name = r.pascal();
        s.description = r.pascal();
        s.suiteID = r.u32();
        s.level = r.i16();
        s.version = r.i16();
        int16 events = 0;
        if (!count("event", events))
            return false;
        for (int16 ei = 0; ei < events; ++ei) {
            PITermEvent e;
            e.name = r.pascal();
            e.description = r.pascal();
            e.eventClass = r.u32();
            e.eventID = r.u32();
            e.replyType = r.u32();
            e.replyDescription = r.pascal();
            e.replyFlags = r.u16();
            e.directType = r.u32();
            e.directDescription = r.pascal();
            e.directFlags = r.u16();
            int16 params = 0;
            if (!count("parameter", params))
                return false;
            for (int16 pi = 0; pi < params; ++pi) {
                PITermParameter p;
                p.name = r.pascal();
                p.key = r.u32();
                p.type = r.u32();
                p.description = r.pascal();
                p.flags = r.u16();
                e.parameters.push_back(std::move(p));
            }
            if (r.failed())
                return fail("event '" + e.name + "' runs past the end");
            s.events.push_back(std::move(e));
        }
        int16 classes = 0, comparisons = 0, enums = 0;
        if (!count("class", classes) || !count("comparison", comparisons))
            return false;
        if (classes != 0 || comparisons != 0)
            return fail("classes and comparison operators are not supported");
        if (!count("enumeration", enums))
            return false;
        for (int16 ni = 0; ni < enums; ++ni) {
            PITermEnumeration en;
            en.type = r.u32();
            int16 entries = 0;
            if (!count("enumeration entry", entries))
                return false;
            for (int16 k = 0; k < entries; ++k) {
                PITermEnumEntry entry;
                entry.name = r.pascal();
                entry.code = r.u32();
                entry.description = r.pascal();
                en.entries.push_back(std::move(entry));
            }
            if (r.failed())
                return fail("an enumeration runs past the end");
            s.enumerations.push_back(std::move(en));
        }
        t.suites.push_back(std::move(s));
    }
    if (r.failed())
        return fail("ends early");
    return true;
}

// Finds a resource of the table; nullptr when absent.
inline const PIResourceEntry* findPluginResource(const PIResourceTable* table, uint32 type, int16 id)
{
    if (table == nullptr || table->entries == nullptr)
        return nullptr;
    for (int32 i = 0; i < table->count; ++i)
        if (table->entries[i].type == type && table->entries[i].id == id)
            return &table->entries[i];
    return nullptr;
}
