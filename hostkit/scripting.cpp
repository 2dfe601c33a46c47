// Scripting parameters by their terminology: --set values, the seed, and JSON action files.
#include "hostkit/scripting.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <type_traits>
#include <vector>

#include "hostkit/errors.h"
#include "hostkit/memory_limit.h"
#include "hostkit/memory.h"

namespace hostkit {

namespace {

using nlohmann::json;

// "Blur Radius", "blur-radius" and "BLUR_RADIUS" all become "blurradius", which is how names typed
// on a command line match those of the terminology.
std::string normalised(std::string_view name)
{
    std::string out;
    for (char c : name)
        if (c != ' ' && c != '-' && c != '_')
            out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return out;
}

// makeSetting dereferences the enumeration without a check of its own and relies on this answer.
// An integer parameter is never treated as enumerated, even if an enumeration is listed under that
// type.
bool isEnumerated(const ModuleInfo& info, const PITermParameter& p)
{
    return p.type != typeInteger && info.enumeration(p.type) != nullptr;
}

std::optional<std::int64_t> parseInteger(std::string_view text)
{
    std::int64_t value = 0;
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    // from_chars takes a minus sign but no plus sign, so a plus is stepped over here.
    if (begin != end && *begin == '+')
        ++begin;
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    // The whole text has to be the number: "12a", "3.5" and an empty text give nothing, and so
    // does a value beyond 64 bits.
    if (ec != std::errc() || ptr != end || begin == end)
        return std::nullopt;
    return value;
}

// Lists at most six entries, to keep an error message to one readable line; the total follows when
// there are more.
std::string enumChoices(const PITermEnumeration& en)
{
    std::string text;
    for (std::size_t i = 0; i < en.entries.size() && i < 6; ++i)
        text += (i ? ", " : "") + en.entries[i].name + " (" + codeText(en.entries[i].code) + ")";
    if (en.entries.size() > 6)
        text += ", ... (" + std::to_string(en.entries.size()) + " in all; see 'prismatoria describe')";
    return text;
}

// The passes run from the strictest match to the loosest, each over all entries, so a loose match
// on an early entry cannot hide an exact one on a later entry. The result points into en.
const PITermEnumEntry* findEntry(const PITermEnumeration& en, std::string_view value)
{
    const std::string wanted = normalised(value);
    for (const PITermEnumEntry& e : en.entries)
        if (codeText(e.code) == value)
            return &e;
    for (const PITermEnumEntry& e : en.entries)
        if (e.name == value)
            return &e;
    for (const PITermEnumEntry& e : en.entries)
        if (normalised(e.name) == wanted)
            return &e;
    // Codes in any case (gl09 as GL09), after the exact forms so that a code differing only in case wins.
    for (const PITermEnumEntry& e : en.entries)
        if (normalised(codeText(e.code)) == wanted)
            return &e;
    // Places count from 1, so "2" is entries[1]. This comes last so that an entry whose name or
    // code is itself a number wins over the place.
    if (const std::optional<std::int64_t> n = parseInteger(value);
        n && *n >= 1 && *n <= std::int64_t(en.entries.size()))
        return &en.entries[static_cast<std::size_t>(*n - 1)];
    return nullptr;
}

std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The unsigned type keeps c >> 4 within 0 to 15; a negative char would index outside digits.
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// Reverses hex and takes capital digits too. An empty text gives empty bytes, which differ from
// the nullopt of a malformed one.
std::optional<std::string> unhex(const std::string& text)
{
    if (text.size() % 2)
        return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        unsigned v = 0;
        const auto [p, ec] = std::from_chars(text.data() + i, text.data() + i + 2, v, 16);
        // from_chars stops at the first character that is no digit: "4g" reads as 4 without an
        // error, and only the end pointer shows that one character was left.
        if (ec != std::errc() || p != text.data() + i + 2)
            return std::nullopt;
        out.push_back(static_cast<char>(v));
    }
    return out;
}

// Declared ahead because itemToJson and itemsToJson call each other for objects inside objects.
json itemsToJson(const Descriptor& items, const ModuleInfo& info, bool top);

json itemToJson(const DescriptorItem& item, const ModuleInfo& info, bool top)
{
    const DescriptorValue& v = item.value;
    json j;
    j["key"] = codeText(item.key);
    // Only top-level keys are the event's parameters. Inside an object the same key may mean
    // something else, so nested items get no name.
    const PITermParameter* p = top ? findParameter(info, codeText(item.key)) : nullptr;
    // findParameter also matches names, so the key is compared again: a key whose text happens to
    // read like another parameter's name must not be labelled with it.
    if (p && p->key == item.key)
        j["name"] = p->name;
    switch (v.type) {
    case typeInteger:
        j["type"] = "long";
        j["value"] = v.integer;
        break;
    case typeCount:
        j["type"] = "coun";
        j["value"] = v.count;
        break;
    case typeFloat:
        j["type"] = "doub";
        j["value"] = v.number;
        break;
    case typeUnitFloat:
        j["type"] = "UntF";
        j["unit"] = codeText(v.unit);
        j["value"] = v.number;
        break;
    case typeBoolean:
        j["type"] = "bool";
        j["value"] = v.boolean;
        break;
    case typeChar:
        j["type"] = "TEXT";
        j["value"] = v.text;
        break;
    case typeString:
        j["type"] = "pstr";
        j["value"] = v.text;
        break;
    case typeAlias:
        j["type"] = "alis";
        // Alias data are arbitrary bytes, which a JSON string cannot hold, so they go out as
        // hexadecimal digits and come back through unhex.
        j["value"] = hex(v.text);
        break;
    case typeEnumerated: {
        const PITermEnumeration* en = info.enumeration(v.enumType);
        const PITermEnumEntry* entry = nullptr;
        if (en)
            for (const PITermEnumEntry& e : en->entries)
                if (e.code == v.code)
                    entry = &e;
        // The type is the enumeration's own code, not a general word. The value is the entry's
        // name where the terminology has one, else the code. Reading goes by the value; the "code"
        // member is there for the person who opens the file.
        j["type"] = codeText(v.enumType);
        j["value"] = entry ? entry->name : codeText(v.code);
        j["code"] = codeText(v.code);
        break;
    }
    case typeType:
        j["type"] = "type";
        j["value"] = codeText(v.code);
        break;
    case typeGlobalClass:
        j["type"] = "GlbC";
        j["value"] = codeText(v.code);
        break;
    case typeObjectSpecifier: {
        const PIDescriptorSimpleReference& r = v.reference;
        j["type"] = "obj ";
        // The name is a Pascal string: its first byte is the length and the characters follow, so
        // the text is built from a count and not up to a terminator.
        const std::size_t n = r.keyData.name[0];
        j["value"] = json{{"desiredClass", codeText(r.desiredClass)},
                          {"keyForm", codeText(r.keyForm)},
                          {"name", std::string(reinterpret_cast<const char*>(r.keyData.name + 1), n)},
                          {"index", r.keyData.index},
                          {"identifier", r.keyData.identifier},
                          {"enumType", codeText(r.keyData.enumType)},
                          {"enumValue", codeText(r.keyData.enumValue)}};
        break;
    }
    case typeObject:
    case typeGlobalObject:
        j["type"] = v.type == typeObject ? "Objc" : "GlbO";
        j["class"] = codeText(v.code);
        // Passing false for top leaves out parameter names in the nested list.
        j["value"] = itemsToJson(v.object, info, false);
        break;
    default: j["type"] = codeText(v.type); break;
    }
    return j;
}

json itemsToJson(const Descriptor& items, const ModuleInfo& info, bool top)
{
    // Made an array from the start, so that an empty descriptor is written as [] and not as null,
    // which JsonReader::items would refuse.
    json list = json::array();
    for (const DescriptorItem& item : items)
        list.push_back(itemToJson(item, info, top));
    return list;
}

// Reading errors name the entry: "descriptor[3] (glue): ...".
struct JsonReader {
    // Both members are references, so a reader must not outlive the module information and the
    // location text it was made with.
    const ModuleInfo& info;
    const std::string& where;

    // Every refusal in this reader leaves through here as a HostError. Being noreturn, it lets
    // callers use a value right after the check without an else branch.
    [[noreturn]] void fail(const std::string& what) const { throw HostError(where, what); }

    std::uint32_t code(const json& j, const std::string& context) const
    {
        if (!j.is_string())
            fail(context + " must be a four-character code");
        // Both forms of codeText come back here: four characters, or 0x and eight digits.
        const std::optional<std::uint32_t> c = codeFromText(j.get<std::string>());
        if (!c)
            fail(context + " '" + j.get<std::string>() + "' is not a four-character code");
        return *c;
    }

    // A text or a number member of an object; a missing member gives fallback.
    std::string textMember(const json& object, const char* name, const std::string& context) const
    {
        if (!object.contains(name))
            return {};
        if (!object[name].is_string())
            fail(context + " " + name + " must be text");
        return object[name].get<std::string>();
    }
    // Reads a whole number that must fit Integer; a missing member counts as 0, so a reference
    // need only state the fields it uses.
    template <typename Integer>
    Integer integerMember(const json& object, const char* name, const std::string& context) const
    {
        if (!object.contains(name))
            return 0;
        const json& v = object[name];
        // The parser stores negative and non-negative integers as different kinds, so an unsigned
        // member refuses -1 by its kind alone. For 32 unsigned bits 4294967295 passes and
        // 4294967296 does not; 3.0 is a floating number and passes for neither.
        const bool fits = std::is_signed_v<Integer>
                              ? v.is_number_integer() && v.get<std::int64_t>() >= std::numeric_limits<Integer>::min() &&
                                    v.get<std::int64_t>() <= std::numeric_limits<Integer>::max()
                              : v.is_number_unsigned() && v.get<std::uint64_t>() <= std::numeric_limits<Integer>::max();
        if (!fits)
            fail(context + " " + name + " must be an integer of " + std::to_string(sizeof(Integer) * 8) + " bits");
        return v.get<Integer>();
    }

    // items and item call each other for objects inside objects, and depth counts those levels,
    // starting at 0 for the action's own descriptor.
    Descriptor items(const json& list, bool top, const std::string& context, int depth = 0) const
    {
        // Checked before anything of the list is read, which bounds the recursion whatever the
        // file holds.
        if (depth > kMaxDescriptorNesting)
            fail(context + ": objects are nested more than " + std::to_string(kMaxDescriptorNesting) + " levels deep");
        if (!list.is_array())
            fail(context + " must be a list");
        Descriptor out;
        for (std::size_t i = 0; i < list.size(); ++i) {
            const std::string entry = context + "[" + std::to_string(i) + "]";
            try {
                out.push_back(item(list[i], top, entry, depth));
            } catch (const json::exception&) {
                fail(entry + " has a value of the wrong JSON type");
            }
        }
        return out;
    }

    // context is taken by value because the parameter's name is added to it for the messages that
    // follow.
    DescriptorItem item(const json& j, bool top, std::string context, int depth) const
    {
        if (!j.is_object())
            fail(context + " must be an object");
        DescriptorItem item;
        // Fills item.key and gives the terminology's parameter, or nullptr for nested items and
        // for keys the module does not list; those are read by their stated type alone.
        const PITermParameter* p = itemKey(j, top, context, item);
        if (p)
            context += " (" + p->name + ")";
        if (!j.contains("value"))
            fail(context + " has no value");
        const json& value = j["value"];
        const std::string type = itemType(j, p, context);
        DescriptorValue& v = item.value;
        // Takes any JSON number, so 5 is as good as 5.0 for the floating types.
        auto number = [&]() {
            if (!value.is_number())
                fail(context + ": the value must be a number");
            return value.get<double>();
        };
        if (p && isEnumerated(info, *p)) {
            if (!value.is_string())
                fail(context + ": the value must be an enumeration name or code");
            // The same lookup as on the command line: an entry's name, its code, or its place
            // given as text. The checked item replaces the one begun above, key included.
            item = makeChecked(*p, value.get<std::string>(), context);
            return item;
        }
        if (type == "long") {
            if (!value.is_number_integer())
                fail(context + ": the value must be an integer");
            if (p) {
                // Turned back into text so that an action file passes the same range check as a
                // --set value: 250 for a parameter that ends at 100 is refused in both.
                item = makeChecked(*p, std::to_string(value.get<std::int64_t>()), context);
                return item;
            }
            // Read at 64 bits first, so that 3000000000 is refused instead of being cut to some
            // other 32-bit number.
            const std::int64_t n = value.get<std::int64_t>();
            if (n < INT32_MIN || n > INT32_MAX)
                fail(context + ": the value does not fit 32 bits");
            v = DescriptorValue::makeInteger(static_cast<std::int32_t>(n));
        } else if (type == "coun") {
            if (!value.is_number_unsigned())
                fail(context + ": the value must be a count");
            v.type = typeCount;
            v.count = value.get<std::uint32_t>();
        } else if (type == "doub") {
            v.type = typeFloat;
            v.number = number();
        } else if (type == "UntF") {
            v.type = typeUnitFloat;
            // A missing unit stands for "#Pxl"; a unit that is given must be a four-character
            // code.
            v.unit = code(j.value("unit", json("#Pxl")), context + " unit");
            v.number = number();
        } else if (type == "bool") {
            if (!value.is_boolean())
                fail(context + ": the value must be true or false");
            v.type = typeBoolean;
            v.boolean = value.get<bool>();
        } else if (type == "TEXT" || type == "pstr") {
            if (!value.is_string())
                fail(context + ": the value must be text");
            v.type = type == "TEXT" ? typeChar : typeString;
            v.text = value.get<std::string>();
        } else if (type == "alis") {
            // A value that is not text and a text that is not hexadecimal both end as nullopt, so
            // one check covers them.
            const std::optional<std::string> bytes = value.is_string() ? unhex(value.get<std::string>()) : std::nullopt;
            if (!bytes)
                fail(context + ": the value must be hexadecimal bytes");
            v.type = typeAlias;
            v.text = *bytes;
        } else if (type == "type" || type == "GlbC") {
            v.type = type == "type" ? typeType : typeGlobalClass;
            v.code = code(value, context + " value");
        } else if (type == "Objc" || type == "GlbO") {
            v.type = type == "Objc" ? typeObject : typeGlobalObject;
            // The default is the text "null", itself a valid four-character code, and not a JSON
            // null, which code() would refuse.
            v.code = code(j.value("class", json("null")), context + " class");
            // The nested context grows with each level, for example "descriptor[1].value[0]", so a
            // message leads to the exact item.
            v.object = items(value, false, context + ".value", depth + 1);
        } else if (type == "obj ") {
            if (!value.is_object())
                fail(context + ": the value must be an object reference");
            v.type = typeObjectSpecifier;
            readReference(value, context, v.reference);
        } else {
            // Any other type text is tried as the code of an enumeration, the form in which
            // itemToJson writes enumerated values.
            v = untypedEnumeration(j, type, context);
        }
        return item;
    }

    // The item's "type", or the terminology's type of its parameter; it must agree with the terminology.
    std::string itemType(const json& j, const PITermParameter* p, const std::string& context) const
    {
        // A "type" that is not text counts as missing. Without a parameter to supply one the
        // result is empty, and item() then refuses it as an unknown type.
        std::string type = j.contains("type") && j["type"].is_string() ? j["type"].get<std::string>() : "";
        if (type.empty() && p)
            type = codeText(p->type);
        // The word "enum" is also let through for an enumerated parameter, since the terminology
        // already says which enumeration it is.
        if (p && type != codeText(p->type) && !(isEnumerated(info, *p) && type == "enum"))
            fail(context + ": the terminology gives the type " + codeText(p->type) + ", not " + type);
        return type;
    }

    // The item's key, from "key" or (at the top level) the parameter's "name"; the terminology's parameter
    // of that key at the top level, else nullptr.
    const PITermParameter* itemKey(const json& j, bool top, const std::string& context, DescriptorItem& item) const
    {
        const PITermParameter* p = nullptr;
        // "key" goes before "name": when an item has both, the name is not looked at. A key the
        // module does not list is still accepted here, only without a parameter to check it
        // against.
        if (j.contains("key")) {
            item.key = code(j["key"], context + " key");
            if (top)
                p = findParameter(info, codeText(item.key));
        } else if (top && j.contains("name") && j["name"].is_string()) {
            // Only the top level can be addressed by name, because nested keys have no terminology
            // to look the name up in.
            p = findParameter(info, j["name"].get<std::string>());
            if (!p)
                fail(context + ": the module has no parameter named '" + j["name"].get<std::string>() + "'");
            item.key = p->key;
        } else {
            fail(context + " has no key");
        }
        return p;
    }

    // An object reference: {"desiredClass", "keyForm", "name", "index", "identifier", "enumType", "enumValue"}.
    void readReference(const json& value, const std::string& context, PIDescriptorSimpleReference& r) const
    {
        // The four code members default to the code "null", the text to empty and the numbers to
        // 0, so a reference may leave out what its form does not need.
        r.desiredClass = code(value.value("desiredClass", json("null")), context + " desiredClass");
        r.keyForm = code(value.value("keyForm", json("null")), context + " keyForm");
        const std::string name = textMember(value, "name", context);
        // The length has to fit the single byte in front of the characters: a name of 300 bytes
        // keeps its first 255.
        const std::size_t n = std::min<std::size_t>(name.size(), 255);
        r.keyData.name[0] = static_cast<unsigned char>(n);
        std::memcpy(r.keyData.name + 1, name.data(), n);
        r.keyData.index = integerMember<std::int32_t>(value, "index", context);
        r.keyData.identifier = integerMember<std::uint32_t>(value, "identifier", context);
        r.keyData.enumType = code(value.value("enumType", json("null")), context + " enumType");
        r.keyData.enumValue = code(value.value("enumValue", json("null")), context + " enumValue");
    }

    // An enumeration of a type the terminology does not list: {"type": "XXty", "value": "XX01"}.
    DescriptorValue untypedEnumeration(const json& j, const std::string& type, const std::string& context) const
    {
        const json& value = j["value"];
        // With the general word "enum" the code of the enumeration must stand in "enumType";
        // otherwise the type text is that code.
        const std::string enumType = type == "enum" ? textMember(j, "enumType", context) : type;
        const std::optional<std::uint32_t> t = codeFromText(enumType);
        if (!t || !value.is_string())
            fail(context + ": unknown type '" + type + "'");
        // The terminology can list the enumeration even when no parameter was found for the item,
        // as for a nested one. Its names and places are then understood too; without it the value
        // has to be a code.
        const PITermEnumeration* en = info.enumeration(*t);
        const PITermEnumEntry* entry = en ? findEntry(*en, value.get<std::string>()) : nullptr;
        const std::optional<std::uint32_t> c =
            entry ? std::optional<std::uint32_t>(entry->code) : codeFromText(value.get<std::string>());
        if (!c)
            fail(context + ": '" + value.get<std::string>() + "' is not an enumeration code");
        return DescriptorValue::makeEnumerated(*t, *c);
    }

    // Lets an action file share the checks of makeSetting, while the error names the file and the
    // entry instead of a command-line option.
    DescriptorItem makeChecked(const PITermParameter& p, const std::string& value, const std::string& context) const
    {
        try {
            return makeSetting(info, p, value);
        } catch (const UsageError& e) {
            fail(context + ": " + e.message());
        }
    }
};

// JSON nesting an action can need: the top object, then a list and an item object for every level of
// objects inside objects, and an object reference's own object at the deepest level.
constexpr int kMaxJsonNesting = 2 * kMaxDescriptorNesting + 3;

// Thrown out of the parser callback to stop the parse. It is a type of its own so that
// parseActionJson can tell it from the library's exceptions.
struct NestedTooDeep {};

// Follows the parser through the file, so that a failure names the entry it happened in
// ("descriptor[0].value"), and stops it at nesting no action needs, before it costs stack or memory.
class JsonPosition {
public:
    bool operator()(int depth, json::parse_event_t event, json& parsed)
    {
        switch (event) {
        case json::parse_event_t::object_start:
        case json::parse_event_t::array_start:
            if (depth > kMaxJsonNesting)
                throw NestedTooDeep{};
            // A list starts at index 0, the entry about to be read; an object starts without a key
            // until its first key event.
            steps_.push_back({event == json::parse_event_t::array_start, 0, {}});
            break;
        case json::parse_event_t::key:
            // The key arrives before its value is parsed, so a failure inside the value is already
            // reported under that key.
            if (!steps_.empty() && parsed.is_string())
                steps_.back().key = parsed.get<std::string>();
            break;
        case json::parse_event_t::object_end:
        case json::parse_event_t::array_end:
            // The container is left first and next() called after, because the finished container
            // is itself one entry of its parent: in [[1, 2], 3] the outer index moves to 1 when
            // the inner list closes.
            if (!steps_.empty())
                steps_.pop_back();
            next();
            break;
        case json::parse_event_t::value: next(); break;
        }
        // Returning true keeps the value; false would make the parser drop it from the result.
        return true;
    }

    // Joins the open steps from the outside in: an object at key "descriptor", a list at index 2
    // and an object at key "value" give "descriptor[2].value". An object without a key yet adds
    // nothing.
    std::string entry() const
    {
        std::string text;
        for (const Step& s : steps_) {
            if (s.list)
                text += "[" + std::to_string(s.index) + "]";
            else if (!s.key.empty())
                text += (text.empty() ? "" : ".") + s.key;
        }
        return text.empty() ? "the top level" : text;
    }

private:
    // index has a meaning only for a list, key only for an object.
    struct Step {
        bool list;
        std::size_t index;
        std::string key;
    };
    // Moves a list on to its next entry. An object needs no such step, since its next key event
    // replaces the key.
    void next()
    {
        if (!steps_.empty() && steps_.back().list)
            ++steps_.back().index;
    }
    std::vector<Step> steps_;
};

// Line and column (from 1) of a byte offset of the text.
std::string lineAndColumn(const std::string& text, std::size_t byte)
{
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i + 1 < byte && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// Parses an action file's text; every failure is one line of our own naming the entry, never the JSON
// library's exception text.
json parseActionJson(const std::string& text, const std::string& where)
{
    // The parser takes the callback as a copyable function object. The shared pointer makes its
    // copies work on one position, which the handlers below can still read after the parse has
    // failed.
    auto position = std::make_shared<JsonPosition>();
    try {
        return json::parse(text, [position](int depth, json::parse_event_t event, json& parsed) {
            return (*position)(depth, event, parsed);
        });
    } catch (const NestedTooDeep&) {
        throw HostError(where, position->entry() + ": objects are nested more than " +
                                   std::to_string(kMaxDescriptorNesting) + " levels deep");
    } catch (const json::parse_error& e) {
        throw HostError(where, "not valid JSON at " + lineAndColumn(text, e.byte) + " (in " + position->entry() + ")");
    } catch (const json::out_of_range&) {
        throw HostError(where, position->entry() + ": a number is beyond the range of a double");
    } catch (const json::exception&) {
        // The library's base class comes last; ahead of parse_error and out_of_range it would take
        // their failures and lose the better messages.
        throw HostError(where, position->entry() + ": cannot be read as JSON");
    }
}

}  // namespace

// Tries every key exactly before any name loosely, so a text that is one parameter's key never
// lands on another parameter's name. Gives nullptr when the module describes no event.
const PITermParameter* findParameter(const ModuleInfo& info, std::string_view name)
{
    const PITermEvent* event = info.event();
    if (!event)
        return nullptr;
    for (const PITermParameter& p : event->parameters)
        if (codeText(p.key) == name)
            return &p;
    const std::string wanted = normalised(name);
    for (const PITermParameter& p : event->parameters)
        if (normalised(p.name) == wanted)
            return &p;
    return nullptr;
}

// Takes the first integer parameter whose name ends in "seed" whatever its case and separators,
// such as "Random Seed" or "noise-seed".
const PITermParameter* seedParameter(const ModuleInfo& info)
{
    const PITermEvent* event = info.event();
    if (!event)
        return nullptr;
    for (const PITermParameter& p : event->parameters) {
        const std::string n = normalised(p.name);
        // The length test has to come first: for a shorter name the subtraction would wrap round
        // and compare would throw.
        if (p.type == typeInteger && n.size() >= 4 && n.compare(n.size() - 4, 4, "seed") == 0)
            return &p;
    }
    return nullptr;
}

// The one place where a text becomes a checked item, for --set values and, through makeChecked,
// for the enumerated and integer parameters of action files.
DescriptorItem makeSetting(const ModuleInfo& info, const PITermParameter& p, const std::string& value)
{
    if (isEnumerated(info, p)) {
        const PITermEnumeration& en = *info.enumeration(p.type);
        const PITermEnumEntry* entry = findEntry(en, value);
        if (!entry) {
            const std::string count = std::to_string(en.entries.size());
            // A number names an entry by its place, so the answer is the places there are.
            if (parseInteger(value))
                throw UsageError(p.name, value + " is out of range; it takes a number from 1 to " + count +
                                             ", or a name or code ('prismatoria describe' lists them)");
            throw UsageError(p.name,
                             "'" + value + "' is not one of " + enumChoices(en) + ", or a number from 1 to " + count);
        }
        // The code is stored, never the name or the place the user typed, so "2" and the second
        // entry's name give the same item.
        return DescriptorItem{p.key, DescriptorValue::makeEnumerated(p.type, entry->code)};
    }
    // Past this point only integers are left; the other types have no text form here and can come
    // from an action file alone.
    if (p.type != typeInteger)
        throw UsageError(p.name, "parameters of type " + codeText(p.type) + " cannot be set from the command line");
    const std::optional<std::int64_t> n = parseInteger(value);
    const PIParameterRange* range = info.range(p.key);
    // Without a range in the module's information the whole 32-bit range is allowed. The
    // comparison is made at 64 bits, before the cast: 4294967297 cut to 32 bits first would pass
    // as 1.
    const std::int64_t lo = range ? range->lo : INT32_MIN;
    const std::int64_t hi = range ? range->hi : INT32_MAX;
    const std::string allowed = "whole numbers from " + std::to_string(lo) + " to " + std::to_string(hi);
    if (!n)
        throw UsageError(p.name, "'" + value + "' is not a whole number; it takes " + allowed);
    if (*n < lo || *n > hi)
        throw UsageError(p.name, value + " is out of range; it takes " + allowed);
    return DescriptorItem{p.key, DescriptorValue::makeInteger(static_cast<std::int32_t>(*n))};
}

DescriptorItem parseSetting(const ModuleInfo& info, const std::string& assignment)
{
    // The first equals sign divides the two, so a value may contain more of them. An empty name is
    // refused here, while an empty value goes on to makeSetting.
    const std::size_t eq = assignment.find('=');
    if (eq == std::string::npos || eq == 0)
        throw UsageError("--set", "'" + assignment + "' is not NAME=VALUE");
    const std::string name = assignment.substr(0, eq);
    const PITermParameter* p = findParameter(info, name);
    if (!p) {
        std::string names;
        // The names are gathered only for the message, so that a mistyped one is answered with
        // those that exist.
        if (const PITermEvent* event = info.event())
            for (const PITermParameter& q : event->parameters)
                names += (names.empty() ? "" : ", ") + q.name;
        throw UsageError("--set", "the module has no parameter '" + name + "'; it has " + names);
    }
    return makeSetting(info, *p, assignment.substr(eq + 1));
}

// Keeps a single item for a key: a later setting replaces the earlier one in its place, and only a
// new key is added at the end.
void setItem(Descriptor& descriptor, const DescriptorItem& item)
{
    for (DescriptorItem& existing : descriptor)
        if (existing.key == item.key) {
            existing = item;
            return;
        }
    descriptor.push_back(item);
}

// The pointer leads into descriptor and is good only until items are added or removed; nullptr
// means that the key is absent.
const DescriptorItem* findItem(const Descriptor& descriptor, std::uint32_t key)
{
    for (const DescriptorItem& item : descriptor)
        if (item.key == key)
            return &item;
    return nullptr;
}

Action makeAction(const ModuleInfo& info, Descriptor descriptor, int16 playMode)
{
    Action action;
    // Without an event the class, id and name keep the defaults of Action. The record mode is not
    // set here either and is left to the caller.
    if (const PITermEvent* event = info.event()) {
        action.eventClass = event->eventClass;
        action.eventID = event->eventID;
        action.eventName = event->name;
    }
    action.playMode = playMode;
    action.descriptor = std::move(descriptor);
    return action;
}

std::string actionToJson(const Action& action, const ModuleInfo& info)
{
    json j;
    j["format"] = "prismatoria action";
    // readAction refuses every other version, so the two have to change together.
    j["version"] = 1;
    j["event"] =
        json{{"name", action.eventName}, {"class", codeText(action.eventClass)}, {"id", codeText(action.eventID)}};
    j["playMode"] = playModeName(action.playMode);
    j["recordMode"] = recordModeName(action.recordMode);
    j["descriptor"] = itemsToJson(action.descriptor, info, true);
    // Texts that came from a filter may not be valid UTF-8. With the replace handler such bytes
    // become the replacement character, where the default handler would throw and no file would be
    // written.
    return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

namespace {
Action readAction(const json& j, const JsonReader& reader, const ModuleInfo& info);
}  // namespace

// Works in two stages, text to JSON and JSON to Action, so that a syntax error is reported by line
// and column and a wrong value by its entry.
Action actionFromJson(const std::string& text, const ModuleInfo& info, const std::string& where)
{
    const json j = parseActionJson(text, where);
    JsonReader reader{info, where};
    try {
        return readAction(j, reader, info);
    } catch (const json::exception&) {
        reader.fail("an entry has a value of the wrong JSON type");
    }
}

namespace {

Action readAction(const json& j, const JsonReader& reader, const ModuleInfo& info)
{
    if (!j.is_object())
        reader.fail("an action must be a JSON object");
    // An action without a version is accepted.
    if (j.contains("version") && j["version"] != 1)
        reader.fail("unknown action version " + j["version"].dump());
    Action action;
    const PITermEvent* event = info.event();
    // The module's own event is filled in first, so an action that leaves out class or id is taken
    // to mean it.
    if (event) {
        action.eventClass = event->eventClass;
        action.eventID = event->eventID;
        action.eventName = event->name;
    }
    // Any JSON object would otherwise replay as the defaults; an action names its event, as --record writes it.
    if (!j.contains("event"))
        reader.fail("not an action: it names no event (an action file is what --record writes)");
    {
        const json& e = j["event"];
        if (!e.is_object())
            reader.fail("event must be an object with name, class and id");
        if (e.contains("class"))
            action.eventClass = reader.code(e["class"], "event class");
        if (e.contains("id"))
            action.eventID = reader.code(e["id"], "event id");
        if (e.contains("name") && e["name"].is_string())
            action.eventName = e["name"].get<std::string>();
        // Class and id must both agree, or the parameters would be read against another event's
        // terminology; the name may differ. A module without an event has nothing to compare.
        if (event && (action.eventClass != event->eventClass || action.eventID != event->eventID))
            reader.fail("the action is for the event " + codeText(action.eventClass) + "/" + codeText(action.eventID) +
                        ", the module's is " + codeText(event->eventClass) + "/" + codeText(event->eventID));
    }
    // A missing mode keeps the default of Action, while one that is present but unknown is refused
    // and not replaced.
    if (j.contains("playMode")) {
        const std::optional<int16> mode =
            j["playMode"].is_string() ? playModeFromName(j["playMode"].get<std::string>()) : std::nullopt;
        if (!mode)
            reader.fail("playMode must be \"dontDisplay\", \"display\" or \"silent\"");
        action.playMode = *mode;
    }
    if (j.contains("recordMode")) {
        const std::optional<int16> mode =
            j["recordMode"].is_string() ? recordModeFromName(j["recordMode"].get<std::string>()) : std::nullopt;
        if (!mode)
            reader.fail("recordMode must be \"optional\", \"required\" or \"none\"");
        action.recordMode = *mode;
    }
    if (j.contains("descriptor"))
        action.descriptor = reader.items(j["descriptor"], true, "descriptor");
    return action;
}

}  // namespace

Action readActionFile(const std::string& path, const ModuleInfo& info)
{
    // Binary mode keeps the text byte for byte as it is on disk, which the offsets behind the line
    // and column rely on.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw HostError(path, "cannot open the action file");
    std::ostringstream text;
    // An empty file leaves the text empty, and the parser then refuses it as invalid JSON.
    text << in.rdbuf();
    return actionFromJson(text.str(), info, path);
}

std::string playModeName(int16 mode)
{
    switch (mode) {
    case plugInDialogDisplay: return "display";
    case plugInDialogSilent: return "silent";
    // Any other value is written as the default, so the result can always be read back by
    // playModeFromName.
    default: return "dontDisplay";
    }
}

// The match is exact, capitals included; the caller words the error for nullopt.
std::optional<int16> playModeFromName(std::string_view name)
{
    if (name == "dontDisplay")
        return plugInDialogDontDisplay;
    if (name == "display")
        return plugInDialogDisplay;
    if (name == "silent")
        return plugInDialogSilent;
    return std::nullopt;
}

std::string recordModeName(int16 mode)
{
    switch (mode) {
    case plugInDialogRequired: return "required";
    case plugInDialogNone: return "none";
    // As with the play mode, an unknown value falls back to a name that recordModeFromName
    // understands.
    default: return "optional";
    }
}

std::optional<int16> recordModeFromName(std::string_view name)
{
    if (name == "optional")
        return plugInDialogOptional;
    if (name == "required")
        return plugInDialogRequired;
    if (name == "none")
        return plugInDialogNone;
    return std::nullopt;
}

// The highest byte comes first: 0x676c7565 is "glue". A code with an unprintable byte is given in
// hexadecimal instead, so the text stays fit for messages and JSON, and codeFromText reads both
// forms.
std::string codeText(std::uint32_t code)
{
    std::string text(4, ' ');
    bool printable = true;
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((code >> (24 - 8 * i)) & 0xFF);
        printable = printable && c >= 0x20 && c < 0x7F;
        text[static_cast<std::size_t>(i)] = c;
    }
    if (printable)
        return text;
    // Room for "0x", eight digits and the terminator.
    char buffer[11];
    std::snprintf(buffer, sizeof buffer, "0x%08x", code);
    return buffer;
}

std::optional<std::uint32_t> codeFromText(std::string_view text)
{
    // Any four bytes are a code, so "0x1f" is taken as four characters and not as a number.
    // Shorter codes need their trailing spaces, as in "obj ".
    if (text.size() == 4) {
        std::uint32_t code = 0;
        for (char c : text)
            code = (code << 8) | static_cast<unsigned char>(c);
        return code;
    }
    // The hexadecimal form needs all eight digits; the end pointer check refuses a text with
    // another character among them.
    if (text.size() == 10 && text.substr(0, 2) == "0x") {
        std::uint32_t code = 0;
        const auto [p, ec] = std::from_chars(text.data() + 2, text.data() + 10, code, 16);
        if (ec == std::errc() && p == text.data() + 10)
            return code;
    }
    return std::nullopt;
}

std::string resultCodeText(int16 code)
{
    const char* meaning = "unknown error";
    switch (code) {
    case noErr: meaning = "no error"; break;
    case kResultRefused: meaning = "the filter refused to run"; break;
    case kResultNoWorkingMemory: meaning = "the filter could not get its working memory"; break;
    case readErr: meaning = "read failed"; break;
    case writErr: meaning = "write failed"; break;
    case paramErr: meaning = "bad parameter"; break;
    case memFullErr: meaning = "out of memory"; break;
    case nilHandleErr: meaning = "missing handle"; break;
    case memLockedErr: meaning = "handle is locked"; break;
    case userCanceledErr: meaning = "cancelled by the user"; break;
    case errWrongType: meaning = "wrong descriptor value type"; break;
    case errMissingParameter: meaning = "a scripting parameter was not read"; break;
    case filterBadParameters: meaning = "bad parameters"; break;
    case filterBadMode: meaning = "the filter does not work in this image mode"; break;
    case errPlugInHostInsufficient: meaning = "the host does not offer what the filter needs"; break;
    case errReportString: meaning = "the filter gave no reason"; break;
    default: break;
    }
    // Memory the filter asked for through the program's allocator and did not get is named by its size.
    if (code == memFullErr && lastFailedAllocation() > 0)
        return std::to_string(code) + " (" + notEnoughMemory() + ")";
    // The number stays in front of the words, so that codes without an entry in the table can
    // still be told apart.
    return std::to_string(code) + " (" + meaning + ")";
}

}  // namespace hostkit
