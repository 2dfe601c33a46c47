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

std::vector<uint8> encodePropertyList(const std::vector<PIProperty>& properties);

bool decodePropertyList(const uint8* data, std::size_t size, std::vector<PIProperty>& out,
                        std::string* error = nullptr);

// The properties in their published order: kind, name, catg, vers, 8664, hstm, mode, enbl..., fici, Krng.
std::vector<PIProperty> propertiesFromInfo(const PIPropertyListInfo& info);

// Reads the properties this interface knows; unknown ones are skipped. Fails on a damaged known value.
bool infoFromProperties(const std::vector<PIProperty>& properties, PIPropertyListInfo& info,
                        std::string* error = nullptr);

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
std::vector<uint8> encodeTerminology(const PITerminology& t);

bool decodeTerminology(const uint8* data, std::size_t size, PITerminology& t, std::string* error = nullptr);

// Finds a resource of the table; nullptr when absent.
const PIResourceEntry* findPluginResource(const PIResourceTable* table, uint32 type, int16 id);
