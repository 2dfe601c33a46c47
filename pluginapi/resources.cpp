// The encoders and decoders of the property list and the terminology, and the lookup in the table.
#include "pluginapi/resources.h"

#include <utility>

// Writes the properties in the order given. A property with 5 data bytes takes 24 bytes: 16 for
// its four numbers, 5 of data and 3 of padding.
std::vector<uint8> encodePropertyList(const std::vector<PIProperty>& properties)
{
    PIByteWriter w;
    w.i32(0);
    w.i32(int32(properties.size()));
    for (const PIProperty& p : properties) {
        w.u32(p.vendorID);
        w.u32(p.propertyKey);
        w.i32(p.propertyID);
        // The length leaves out the padding; decodePropertyList works the padding out again from
        // this number.
        w.u32(uint32(p.data.size()));
        w.raw(p.data.data(), p.data.size());
        // Pads the whole stream, not just the value. This comes to the same thing because the
        // 8-byte header and the earlier padded properties end on a multiple of 4.
        w.padTo4();
    }
    // bytes() returns a reference to the writer's own vector, so without the move the buffer would
    // be copied.
    return std::move(w.bytes());
}

// A bad header leaves out untouched, while damage further on leaves in it the properties decoded
// so far. The error text is set on failure alone, and error may be null. Bytes after the last
// property are ignored.
bool decodePropertyList(const uint8* data, std::size_t size, std::vector<PIProperty>& out, std::string* error)
{
    PIByteReader r(data, size);
    const int32 version = r.i32();
    const int32 count = r.i32();
    // Reads past the end yield zeros, so without failed() an empty input would pass for version 0
    // with no properties.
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
        // bytes() compares the length with what is left before it allocates, so an oversized
        // length gives an empty vector and sets the failure flag.
        p.data = r.bytes(length);
        // The outer % 4 turns a padding of 4 into 0: length 5 skips 3 bytes, length 8 skips none.
        // The padding must be present even after the last property.
        r.skip((4 - length % 4) % 4);
        // The reader's failure flag stays set, so one test here covers all the reads of this
        // property.
        if (r.failed()) {
            if (error)
                *error = "property " + std::to_string(i) + " runs past the end of the property list";
            return false;
        }
        out.push_back(std::move(p));
    }
    return true;
}

// Builds each value in a writer of its own, so the lengths stay separate. The field order inside a
// value has to match the reads in infoFromProperties.
std::vector<PIProperty> propertiesFromInfo(const PIPropertyListInfo& info)
{
    std::vector<PIProperty> out;
    // Moves the buffer out of the writer, which must not be used for another value afterwards. The
    // property ID is 0 throughout.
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
        // The fields are packed without gaps: 14 bytes of numbers, then the scope and its NUL. A
        // scope of 3 characters gives 18 bytes.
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
    // Gives one property per rule, all under the same key. The text needs no terminator because
    // the property's length marks its end.
    for (const std::string& rule : info.enableRules) {
        PIByteWriter w;
        w.raw(rule.data(), rule.size());
        add(kPhotoshopVendor, PIEnableInfoProperty, w);
    }
    {
        PIByteWriter w;
        // No count is written, as the array has a fixed 7 entries: 28 bytes, with filterCases[0]
        // standing for case 1.
        for (const PIFilterCaseInfo& c : info.filterCases) {
            w.u8(c.inputHandling);
            w.u8(c.outputHandling);
            w.u8(c.flags1);
            w.u8(c.flags2);
        }
        add(kPhotoshopVendor, PIFilterCaseInfoProperty, w);
    }
    // Leaving the property out when there are no ranges reads back the same, since the decoder
    // starts with an empty list.
    if (!info.ranges.empty()) {
        PIByteWriter w;
        w.i32(int32(info.ranges.size()));
        for (const PIParameterRange& range : info.ranges) {
            w.u32(range.key);
            w.i32(range.lo);
            w.i32(range.hi);
            // The flag is widened to an int32, which makes a range five 4-byte fields, or 20
            // bytes; the decoder's count check relies on that size.
            w.i32(range.hasDefault ? 1 : 0);
            w.i32(range.defaultValue);
        }
        add(kOwnVendor, kParameterRangesProperty, w);
    }
    return out;
}

// Starts from a default info, so a property that is absent keeps its default. When a single-valued
// property occurs twice the later one wins, whereas enable rules and ranges accumulate. After a
// failure info may be partly filled.
bool infoFromProperties(const std::vector<PIProperty>& properties, PIPropertyListInfo& info, std::string* error)
{
    info = PIPropertyListInfo{};
    for (const PIProperty& p : properties) {
        // A reader per property keeps a short value from running on into the next one.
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
            // Dividing what is left avoids a multiplication that could overflow. With a 44-byte
            // value, 40 bytes remain after the count, so 2 ranges are accepted and 3 are refused.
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
        // By now zeros from reads past the end may already be stored in info, so callers have to
        // go by the return value.
        if (known && r.failed()) {
            if (error) {
                // Unpacks the key from its highest byte down and adds a NUL: 0x6E616D65 becomes
                // "name" in the message.
                const char key[5] = {char(p.propertyKey >> 24), char(p.propertyKey >> 16), char(p.propertyKey >> 8),
                                     char(p.propertyKey), 0};
                *error = std::string("property '") + key + "' is too short";
            }
            return false;
        }
    }
    return true;
}

// Writes the nested lists depth first, each with an int16 count in front. TerminologyReader reads
// the same sequence, so a field added here has to be added there at the same place. Nothing is
// padded, and numbers may start at odd offsets.
std::vector<uint8> encodeTerminology(const PITerminology& t)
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
        // The class and comparison counts, both 0. They have to be written, or the reader would
        // take the enumeration count for the class count.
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
    // An overlong text is left out without even its length byte, which shifts all that follows, so
    // the whole result is dropped. The flag stays set, and one test at the end is enough.
    if (w.failed())
        return {};
    return std::move(w.bytes());
}

namespace {

// The terminology's reader: its counts, events, enumerations and suites, each false (with the error said)
// when the bytes are damaged.
struct TerminologyReader {
    // A reference to the reader of decodeTerminology, so the position and the failure flag are
    // shared by the nested calls and the final check.
    PIByteReader& r;
    std::string* error;

    // The result is false in every case, so a caller can report and leave in one return statement.
    bool fail(const std::string& what)
    {
        if (error)
            *error = "terminology: " + what;
        return false;
    }

    // Also catches failures in the fields read just before it, since the reader's flag stays set.
    // A count is signed: the bytes FF FF read as -1 and are refused.
    bool count(const char* what, int16& n)
    {
        n = r.i16();
        if (r.failed())
            return fail(std::string("ends before the ") + what + " count");
        if (n < 0)
            return fail(std::string("negative ") + what + " count");
        return true;
    }

    bool event(PITermEvent& e)
    {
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
        // Past the end the reads give zeros and the loop still finishes, at most 32767 rounds; the
        // test after it rejects the result.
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
        return true;
    }

    bool enumeration(PITermEnumeration& en)
    {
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
        return true;
    }

    // The helpers it calls have already set the error text when they return false, so it passes
    // the failure up without a message of its own.
    bool suite(PITermSuite& s)
    {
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
            if (!event(e))
                return false;
            s.events.push_back(std::move(e));
        }
        int16 classes = 0, comparisons = 0, enums = 0;
        if (!count("class", classes) || !count("comparison", comparisons))
            return false;
        // There is no reader for such entries, so their size is unknown and the enumeration count
        // behind them could not be found.
        if (classes != 0 || comparisons != 0)
            return fail("classes and comparison operators are not supported");
        if (!count("enumeration", enums))
            return false;
        for (int16 ni = 0; ni < enums; ++ni) {
            PITermEnumeration en;
            if (!enumeration(en))
                return false;
            s.enumerations.push_back(std::move(en));
        }
        return true;
    }
};

}  // namespace

// Clears t first and adds a suite once it has been read completely, so after a failure t holds the
// suites before the damaged one. The version bytes are stored without being checked, and bytes
// after the last suite are ignored.
bool decodeTerminology(const uint8* data, std::size_t size, PITerminology& t, std::string* error)
{
    PIByteReader r(data, size);
    TerminologyReader reader{r, error};
    t = PITerminology{};
    t.majorVersion = r.u8();
    t.minorVersion = r.u8();
    t.language = r.i16();
    t.script = r.i16();
    int16 suites = 0;
    // Also covers the five header fields read above, whose failure would still be flagged.
    if (!reader.count("suite", suites))
        return false;
    for (int16 si = 0; si < suites; ++si) {
        PITermSuite s;
        if (!reader.suite(s))
            return false;
        t.suites.push_back(std::move(s));
    }
    if (r.failed())
        return reader.fail("ends early");
    return true;
}

// The result points into the table's own entries, so it is valid as long as they are and is not
// the caller's to free. If two entries share type and ID the first is returned, and a count of
// zero or less finds nothing.
const PIResourceEntry* findPluginResource(const PIResourceTable* table, uint32 type, int16 id)
{
    if (table == nullptr || table->entries == nullptr)
        return nullptr;
    for (int32 i = 0; i < table->count; ++i)
        if (table->entries[i].type == type && table->entries[i].id == id)
            return &table->entries[i];
    return nullptr;
}
