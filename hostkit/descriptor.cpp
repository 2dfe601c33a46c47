// Descriptors kept as bytes inside host handles; the reading token walks the items in their stored order.
#include "hostkit/descriptor.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "hostkit/memory.h"
#include "pluginapi/resources.h"

// Builds typed key/value lists through write tokens, stores them as bytes in host handles and
// gives them out again, item by item, through read tokens. A put procedure appends to its token's
// list, and closing the write token encodes that list into a new handle. Opening for reading
// decodes a handle into the token's own list; hostGetKey then steps to the next item and the
// getters read that current item, so they need a successful hostGetKey first. Both kinds of token
// are registered in one set, which is consulted before a token is dereferenced; closing a token
// removes it there and deletes it.
struct PIReadDescriptorRecord {
    hostkit::Descriptor items;
    // The keys the caller expects, copied at opening; hostCloseReadDescriptor reports an error
    // when one of them was never reached.
    std::vector<DescriptorKeyID> wanted;
    // Parallel to wanted: seen[i] turns true once hostGetKey has stepped onto an item with key
    // wanted[i].
    std::vector<bool> seen;
    // Index of the item the next hostGetKey call will take; it equals items.size() once the list
    // is used up.
    std::size_t next = 0;
    // Points into items, which is not changed after opening, so the pointer holds until the token
    // is deleted. Null before the first key and again after the last.
    const hostkit::DescriptorItem* current = nullptr;
};

// The list being written, in the order of the put calls. It becomes bytes only in
// hostCloseWriteDescriptor.
struct PIWriteDescriptorRecord {
    hostkit::Descriptor items;
};

namespace hostkit {

// Sets the members that belong to this type and leaves the others at their defaults; comparing and
// encoding look only at the members the type selects.
DescriptorValue DescriptorValue::makeInteger(std::int32_t v)
{
    DescriptorValue value;
    value.type = typeInteger;
    value.integer = v;
    return value;
}

DescriptorValue DescriptorValue::makeEnumerated(DescriptorEnumTypeID type, std::uint32_t code)
{
    DescriptorValue value;
    value.type = typeEnumerated;
    value.enumType = type;
    value.code = code;
    return value;
}

// Compares only the members that the common type uses, so leftovers in the others do not matter.
// An integer 1 and a float 1.0 are unequal because their types differ.
bool operator==(const DescriptorValue& a, const DescriptorValue& b)
{
    if (a.type != b.type)
        return false;
    switch (a.type) {
    case typeInteger: return a.integer == b.integer;
    case typeCount: return a.count == b.count;
    // Compared by bits, as the encoder stores them: a NaN equals a NaN of the same bits, while 0.0
    // and -0.0 differ.
    case typeFloat: return std::memcmp(&a.number, &b.number, sizeof a.number) == 0;
    case typeUnitFloat: return a.unit == b.unit && std::memcmp(&a.number, &b.number, sizeof a.number) == 0;
    case typeBoolean: return a.boolean == b.boolean;
    case typeChar:
    case typeString:
    case typeAlias: return a.text == b.text;
    case typeEnumerated: return a.enumType == b.enumType && a.code == b.code;
    case typeType:
    case typeGlobalClass: return a.code == b.code;
    case typeObjectSpecifier: return std::memcmp(&a.reference, &b.reference, sizeof a.reference) == 0;
    case typeObject:
    // Comparing the vectors calls this operator again for each nested item, so the order of the
    // items counts as well as their contents.
    case typeGlobalObject: return a.code == b.code && a.object == b.object;
    default: return true;
    }
}

namespace {

// The tag that starts the bytes of a whole descriptor. Nested lists are written without it.
constexpr std::uint32_t kDescriptorMagic = piCode("PDs1");

// Copies the representation instead of converting the value, so the decoder gets back exactly the
// same double; memcpy avoids the undefined behaviour of a pointer cast.
std::uint64_t doubleBits(double d)
{
    std::uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}

// Writes the item count, then for each item its key, its type and a payload whose layout depends
// on the type. decodeItems reads the same fields in the same order, so a change to one needs the
// matching change in the other.
void encodeItems(PIByteWriter& w, const Descriptor& items)
{
    w.u32(static_cast<std::uint32_t>(items.size()));
    for (const DescriptorItem& item : items) {
        const DescriptorValue& v = item.value;
        w.u32(item.key);
        w.u32(v.type);
        switch (v.type) {
        case typeInteger: w.i32(v.integer); break;
        case typeCount: w.u32(v.count); break;
        case typeFloat:
            // The upper half goes first: 1.0 has the bits 0x3FF0000000000000 and is written as
            // 0x3FF00000, then 0.
            w.u32(static_cast<std::uint32_t>(doubleBits(v.number) >> 32));
            w.u32(static_cast<std::uint32_t>(doubleBits(v.number)));
            break;
        case typeUnitFloat:
            w.u32(v.unit);
            w.u32(static_cast<std::uint32_t>(doubleBits(v.number) >> 32));
            w.u32(static_cast<std::uint32_t>(doubleBits(v.number)));
            break;
        case typeBoolean: w.u8(v.boolean ? 1 : 0); break;
        case typeChar:
        case typeString:
        case typeAlias:
            // The length comes before the bytes, so text may contain zero bytes and needs no
            // terminator.
            w.u32(static_cast<std::uint32_t>(v.text.size()));
            w.raw(v.text.data(), v.text.size());
            break;
        case typeEnumerated:
            w.u32(v.enumType);
            w.u32(v.code);
            break;
        case typeType:
        case typeGlobalClass: w.u32(v.code); break;
        case typeObjectSpecifier:
            w.u32(v.reference.desiredClass);
            w.u32(v.reference.keyForm);
            // The whole name array is written whatever its contents, which gives the field a fixed
            // length that the decoder can ask for with the same sizeof.
            w.raw(v.reference.keyData.name, sizeof v.reference.keyData.name);
            w.i32(v.reference.keyData.index);
            w.u32(v.reference.keyData.identifier);
            w.u32(v.reference.keyData.enumType);
            w.u32(v.reference.keyData.enumValue);
            break;
        case typeObject:
        case typeGlobalObject:
            w.u32(v.code);
            // The nested list follows its class code with a count of its own, which is how the
            // decoder knows where it ends.
            encodeItems(w, v.object);
            break;
        default: break;
        }
    }
}

// Reads a list that encodeItems wrote, appending to items. It may leave items partly filled when
// it returns false, so callers must drop the result then. With 20 bytes left after the count, at
// most 20 / 8 = 2 items are accepted and a count of 3 is refused before the loop.
bool decodeItems(PIByteReader& r, Descriptor& items, int depth)
{
    // The outermost list has depth 0, so 32 levels of objects below it are accepted and the 33rd
    // is refused. This bounds the recursion on damaged bytes.
    if (depth > kMaxDescriptorNesting)
        return false;
    const std::uint32_t count = r.u32();
    // Every item takes at least eight bytes, so a count beyond that is damage, not a reason to allocate.
    if (r.failed() || count > r.remaining() / 8)
        return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        DescriptorItem item;
        DescriptorValue& v = item.value;
        item.key = r.u32();
        v.type = r.u32();
        switch (v.type) {
        case typeInteger: v.integer = r.i32(); break;
        case typeCount: v.count = r.u32(); break;
        case typeFloat:
        case typeUnitFloat: {
            if (v.type == typeUnitFloat)
                v.unit = r.u32();
            // The upper half is read in a statement of its own because the operands of | have no
            // fixed evaluation order, and it is held in 64 bits so that the shift by 32 is
            // defined.
            const std::uint64_t hi = r.u32();
            const std::uint64_t bits = (hi << 32) | r.u32();
            std::memcpy(&v.number, &bits, sizeof bits);
            break;
        }
        // Any nonzero byte reads as true, though the encoder writes just 0 or 1.
        case typeBoolean: v.boolean = r.u8() != 0; break;
        case typeChar:
        case typeString:
        case typeAlias: {
            const std::uint32_t n = r.u32();
            const std::vector<std::uint8_t> bytes = r.bytes(n);
            v.text.assign(bytes.begin(), bytes.end());
            break;
        }
        case typeEnumerated:
            v.enumType = r.u32();
            v.code = r.u32();
            break;
        case typeType:
        case typeGlobalClass: v.code = r.u32(); break;
        case typeObjectSpecifier: {
            v.reference.desiredClass = r.u32();
            v.reference.keyForm = r.u32();
            const std::vector<std::uint8_t> name = r.bytes(sizeof v.reference.keyData.name);
            // Copies only when the full field was read; a short result must not be read past its
            // end. The failure itself is caught after the switch.
            if (name.size() == sizeof v.reference.keyData.name)
                std::memcpy(v.reference.keyData.name, name.data(), name.size());
            v.reference.keyData.index = r.i32();
            v.reference.keyData.identifier = r.u32();
            v.reference.keyData.enumType = r.u32();
            v.reference.keyData.enumValue = r.u32();
            break;
        }
        case typeObject:
        case typeGlobalObject:
            v.code = r.u32();
            // The nested call has its own count and failure checks; its false ends the whole
            // decoding.
            if (!decodeItems(r, v.object, depth + 1))
                return false;
            break;
        // The payload length of an unknown type is not known, so the start of the next item could
        // not be found either.
        default: return false;
        }
        // One check covers all the reads of this item: whatever they produced after a failure is
        // dropped with the item, before it reaches the list.
        if (r.failed())
            return false;
        items.push_back(std::move(item));
    }
    return true;
}

// The addresses of the open tokens, reading and writing alike. A lookup compares the pointer
// without dereferencing it, so a closed token's address can be refused after its memory is gone.
// The function-local static is created on first use.
std::unordered_set<void*>& liveTokens()
{
    static std::unordered_set<void*> tokens;
    return tokens;
}

// Gives null both for a token that is not open and for one that has no current key, so the getters
// answer errNoCurrentKey in either case.
const DescriptorItem* currentItem(PIReadDescriptor token)
{
    if (!token || !liveTokens().count(token))
        return nullptr;
    return token->current;
}

bool liveWriter(PIWriteDescriptor token)
{
    return token && liveTokens().count(token);
}

// The common end of the put procedures. It appends and never looks for an equal key: putting a key
// twice stores two items, and a reader meets both in that order.
OSErr put(PIWriteDescriptor token, DescriptorKeyID key, DescriptorValue value)
{
    if (!liveWriter(token))
        return paramErr;
    token->items.push_back({key, std::move(value)});
    return noErr;
}

// ---- Reading ----

extern "C" PIReadDescriptor hostOpenReadDescriptor(PIDescriptorHandle descriptor, DescriptorKeyIDArray keys)
{
    // The token works on its own decoded copy, so later changes to the handle do not affect the
    // reading. Damaged bytes are found here, before a token exists.
    std::optional<Descriptor> items = descriptorFromHandle(descriptor);
    if (!items)
        return nullptr;
    auto* token = new PIReadDescriptorRecord;
    token->items = std::move(*items);
    // The key list ends at a zero key; a null list means that no key is expected and closing
    // cannot report one missing.
    for (DescriptorKeyIDArray k = keys; k && *k != 0; ++k)
        token->wanted.push_back(*k);
    token->seen.assign(token->wanted.size(), false);
    liveTokens().insert(token);
    return token;
}

// The token is deleted even when errMissingParameter is returned, so the caller must not close it
// again. A key counts as present once hostGetKey has reached it, whether or not its value was
// read; a caller that stops stepping early can therefore get this error for keys that do exist.
extern "C" OSErr hostCloseReadDescriptor(PIReadDescriptor token)
{
    // erase returns the number of entries removed, so the check and the removal are one step and a
    // second close of the same token gets paramErr.
    if (!token || !liveTokens().erase(token))
        return paramErr;
    const bool missing = std::find(token->seen.begin(), token->seen.end(), false) != token->seen.end();
    delete token;
    return missing ? errMissingParameter : noErr;
}

// Steps to the next item and reports its key and type; any of the outputs may be null. False means
// the end of the list or a token that is not open.
extern "C" Boolean hostGetKey(PIReadDescriptor token, DescriptorKeyID* key, DescriptorTypeID* type, int32* flags)
{
    if (!token || !liveTokens().count(token))
        return false;
    if (token->next >= token->items.size()) {
        // Without this the getters would go on delivering the last item after the end has been
        // reported.
        token->current = nullptr;
        return false;
    }
    token->current = &token->items[token->next++];
    // Runs through the whole list without stopping at a match, so a key listed twice in wanted is
    // marked in both places.
    for (std::size_t i = 0; i < token->wanted.size(); ++i)
        if (token->wanted[i] == token->current->key)
            token->seen[i] = true;
    if (key)
        *key = token->current->key;
    if (type)
        *type = token->current->value.type;
    if (flags)
        *flags = 0;
    return true;
}

// The current value, or an error: no current key, or a type that none of the allowed ones matches.
template <typename... Types>
OSErr current(PIReadDescriptor token, const DescriptorValue*& value, Types... allowed)
{
    const DescriptorItem* item = currentItem(token);
    if (!item)
        return errNoCurrentKey;
    // The fold is true only when the type differs from every allowed one. For a float read with
    // typeFloat and typeInteger allowed, a stored integer makes the second comparison false and
    // passes.
    if (((item->value.type != allowed) && ...))
        return errWrongType;
    value = &item->value;
    return noErr;
}

// With a null out this only tests whether the current value is an integer.
extern "C" OSErr hostGetInteger(PIReadDescriptor token, int32* out)
{
    const DescriptorValue* v = nullptr;
    const OSErr err = current(token, v, typeInteger);
    if (err == noErr && out)
        *out = v->integer;
    return err;
}

extern "C" OSErr hostGetFloat(PIReadDescriptor token, double* out)
{
    const DescriptorValue* v = nullptr;
    const OSErr err = current(token, v, typeFloat, typeInteger);
    // A stored integer is accepted as well; a double holds every 32-bit integer exactly, so
    // nothing is lost.
    if (err == noErr && out)
        *out = v->type == typeInteger ? double(v->integer) : v->number;
    return err;
}

extern "C" OSErr hostGetUnitFloat(PIReadDescriptor token, DescriptorUnitID* unit, double* out)
{
    const DescriptorValue* v = nullptr;
    const OSErr err = current(token, v, typeUnitFloat);
    if (err == noErr) {
        if (unit)
            *unit = v->unit;
        if (out)
            *out = v->number;
    }
    return err;
}

extern "C" OSErr hostGetBoolean(PIReadDescriptor token, Boolean* out)
{
    const DescriptorValue* v = nullptr;
    const OSErr err = current(token, v, typeBoolean);
    if (err == noErr && out)
        *out = v->boolean ? 1 : 0;
    return err;
}

// Puts the bytes of a text-like value of type a or b into a new handle, without a length byte or
// terminator. The type is checked before out, so a wrong type is reported even when out is null.
OSErr textHandle(PIReadDescriptor token, Handle* out, DescriptorTypeID a, DescriptorTypeID b)
{
    const DescriptorValue* v = nullptr;
    const OSErr err = current(token, v, a, b);
    if (err != noErr)
        return err;
    if (!out)
        return paramErr;
    *out = newHandleWith(v->text.data(), v->text.size());
    return *out ? noErr : memFullErr;
}

extern "C" OSErr hostGetText(PIReadDescriptor token, Handle* out)
{
    return textHandle(token, out, typeChar, typeString);
}

extern "C" OSErr hostGetAlias(PIReadDescriptor token, Handle* out)
{
    // An alias has a single type, so it is passed for both alternatives.
    return textHandle(token, out, typeAlias, typeAlias);
}

extern "C" OSErr hostGetEnumerated(PIReadDescriptor token, DescriptorEnumID* out)
{
    const DescriptorValue* v = nullptr;
    const OSErr err = current(token, v, typeEnumerated);
    // Only the value is delivered; the stored enumType has no output here.
    if (err == noErr && out)
        *out = v->code;
    return err;
}

extern "C" OSErr hostGetClass(PIReadDescriptor token, DescriptorTypeID* out)
{
    const DescriptorValue* v = nullptr;
    // Both class types are accepted and not told apart here; the type that hostGetKey reported
    // says which it was.
    const OSErr err = current(token, v, typeType, typeGlobalClass);
    if (err == noErr && out)
        *out = v->code;
    return err;
}

extern "C" OSErr hostGetSimpleReference(PIReadDescriptor token, PIDescriptorSimpleReference* out)
{
    const DescriptorValue* v = nullptr;
    const OSErr err = current(token, v, typeObjectSpecifier);
    if (err == noErr && out)
        *out = v->reference;
    return err;
}

// Encodes the nested list into a new handle with its own starting tag, so the result can be opened
// with hostOpenReadDescriptor like any other descriptor.
extern "C" OSErr hostGetObject(PIReadDescriptor token, DescriptorTypeID* classID, PIDescriptorHandle* out)
{
    const DescriptorValue* v = nullptr;
    const OSErr err = current(token, v, typeObject, typeGlobalObject);
    if (err != noErr)
        return err;
    // Stored before out is checked, so the class is filled in even when the call then ends in
    // paramErr or memFullErr.
    if (classID)
        *classID = v->code;
    if (!out)
        return paramErr;
    *out = newDescriptorHandle(v->object);
    return *out ? noErr : memFullErr;
}

extern "C" OSErr hostGetCount(PIReadDescriptor token, uint32* out)
{
    const DescriptorValue* v = nullptr;
    const OSErr err = current(token, v, typeCount);
    if (err == noErr && out)
        *out = v->count;
    return err;
}

extern "C" OSErr hostGetString(PIReadDescriptor token, Str255* out)
{
    const DescriptorValue* v = nullptr;
    const OSErr err = current(token, v, typeString, typeChar);
    if (err != noErr)
        return err;
    if (!out)
        return paramErr;
    // A Str255 is one length byte and up to 255 characters. A text of 300 bytes gives the length
    // 255 and its first 255 bytes, still with noErr.
    const std::size_t n = std::min<std::size_t>(v->text.size(), 255);
    (*out)[0] = static_cast<unsigned char>(n);
    std::memcpy(*out + 1, v->text.data(), n);
    return noErr;
}

// Reads through hostGetInteger and moves the value into min..max. coercedParamErr tells that the
// value was changed, not that the read failed: out holds the pinned value then.
extern "C" OSErr hostGetPinnedInteger(PIReadDescriptor token, int32 min, int32 max, int32* out)
{
    int32 value = 0;
    const OSErr err = hostGetInteger(token, &value);
    if (err != noErr)
        return err;
    // std::clamp needs an upper bound not below the lower one, so a max below min is raised to
    // min: 7 with min 10 and max 5 gives 10.
    const int32 pinned = std::clamp(value, min, std::max(min, max));
    if (out)
        *out = pinned;
    return pinned == value ? OSErr(noErr) : coercedParamErr;
}

// Pins value in place; a null limit leaves that side open. The upper limit is applied last and
// wins when the two cross: 7 with min 10 and max 5 becomes 10, then 5, unlike the integer version.
OSErr pinDouble(double& value, const double* min, const double* max)
{
    const double original = value;
    if (min && value < *min)
        value = *min;
    if (max && value > *max)
        value = *max;
    return value == original ? OSErr(noErr) : coercedParamErr;
}

extern "C" OSErr hostGetPinnedFloat(PIReadDescriptor token, const double* min, const double* max, double* out)
{
    double value = 0;
    // Integers are accepted here too, since hostGetFloat converts them.
    const OSErr err = hostGetFloat(token, &value);
    if (err != noErr)
        return err;
    const OSErr pinned = pinDouble(value, min, max);
    if (out)
        *out = value;
    return pinned;
}

// The limits are compared with the stored number as it is, without converting units, so they must
// be meant in the unit that is delivered.
extern "C" OSErr hostGetPinnedUnitFloat(PIReadDescriptor token, const double* min, const double* max,
                                        DescriptorUnitID* unit, double* out)
{
    double value = 0;
    const OSErr err = hostGetUnitFloat(token, unit, &value);
    if (err != noErr)
        return err;
    const OSErr pinned = pinDouble(value, min, max);
    if (out)
        *out = value;
    return pinned;
}

// ---- Writing ----

extern "C" PIWriteDescriptor hostOpenWriteDescriptor()
{
    auto* token = new PIWriteDescriptorRecord;
    liveTokens().insert(token);
    return token;
}

// Encodes the token's list into a new handle and ends the token. The token is gone even when no
// handle could be made and memFullErr is returned, so the call cannot be repeated.
extern "C" OSErr hostCloseWriteDescriptor(PIWriteDescriptor token, PIDescriptorHandle* newDescriptor)
{
    if (!token || !liveTokens().erase(token))
        return paramErr;
    PIDescriptorHandle handle = newDescriptorHandle(token->items);
    delete token;
    // The handle goes to the caller when there is a place for it; otherwise it is disposed of,
    // since nothing else would refer to it.
    if (newDescriptor)
        *newDescriptor = handle;
    else
        disposeHandle(handle);
    return handle ? noErr : memFullErr;
}

extern "C" OSErr hostPutInteger(PIWriteDescriptor token, DescriptorKeyID key, int32 value)
{
    return put(token, key, DescriptorValue::makeInteger(value));
}

extern "C" OSErr hostPutFloat(PIWriteDescriptor token, DescriptorKeyID key, const double* value)
{
    if (!value)
        return paramErr;
    DescriptorValue v;
    v.type = typeFloat;
    v.number = *value;
    return put(token, key, v);
}

extern "C" OSErr hostPutUnitFloat(PIWriteDescriptor token, DescriptorKeyID key, DescriptorUnitID unit,
                                  const double* value)
{
    if (!value)
        return paramErr;
    DescriptorValue v;
    v.type = typeUnitFloat;
    v.unit = unit;
    v.number = *value;
    return put(token, key, v);
}

extern "C" OSErr hostPutBoolean(PIWriteDescriptor token, DescriptorKeyID key, Boolean value)
{
    DescriptorValue v;
    v.type = typeBoolean;
    // A Boolean may hold any byte value; it is reduced to true or false before it is stored.
    v.boolean = value != 0;
    return put(token, key, v);
}

// Copies the handle's contents into the value, so later changes to the handle do not reach the
// descriptor. The handle is checked before the token: when both are bad the answer is
// nilHandleErr.
OSErr putBytes(PIWriteDescriptor token, DescriptorKeyID key, DescriptorTypeID type, Handle value)
{
    if (!isLiveHandle(value))
        return nilHandleErr;
    const std::vector<std::uint8_t> bytes = handleBytes(value);
    DescriptorValue v;
    v.type = type;
    v.text.assign(bytes.begin(), bytes.end());
    return put(token, key, v);
}

extern "C" OSErr hostPutText(PIWriteDescriptor token, DescriptorKeyID key, Handle value)
{
    return putBytes(token, key, typeChar, value);
}

extern "C" OSErr hostPutAlias(PIWriteDescriptor token, DescriptorKeyID key, Handle value)
{
    return putBytes(token, key, typeAlias, value);
}

extern "C" OSErr hostPutEnumerated(PIWriteDescriptor token, DescriptorKeyID key, DescriptorTypeID type,
                                   DescriptorEnumID value)
{
    return put(token, key, DescriptorValue::makeEnumerated(type, value));
}

OSErr putClass(PIWriteDescriptor token, DescriptorKeyID key, DescriptorTypeID type, DescriptorTypeID value)
{
    DescriptorValue v;
    v.type = type;
    v.code = value;
    return put(token, key, v);
}

extern "C" OSErr hostPutClass(PIWriteDescriptor token, DescriptorKeyID key, DescriptorTypeID value)
{
    return putClass(token, key, typeType, value);
}

extern "C" OSErr hostPutScopedClass(PIWriteDescriptor token, DescriptorKeyID key, DescriptorTypeID value)
{
    return putClass(token, key, typeGlobalClass, value);
}

extern "C" OSErr hostPutSimpleReference(PIWriteDescriptor token, DescriptorKeyID key,
                                        const PIDescriptorSimpleReference* value)
{
    if (!value)
        return paramErr;
    DescriptorValue v;
    v.type = typeObjectSpecifier;
    v.reference = *value;
    return put(token, key, v);
}

// Decodes the nested descriptor at once and stores it as a list, not as a handle. A dead handle or
// damaged bytes are thus refused at the put with paramErr, instead of spoiling the outer
// descriptor.
OSErr putObject(PIWriteDescriptor token, DescriptorKeyID key, DescriptorTypeID type, DescriptorTypeID classID,
                PIDescriptorHandle value)
{
    std::optional<Descriptor> nested = descriptorFromHandle(value);
    if (!nested)
        return paramErr;
    DescriptorValue v;
    v.type = type;
    v.code = classID;
    v.object = std::move(*nested);
    return put(token, key, v);
}

extern "C" OSErr hostPutObject(PIWriteDescriptor token, DescriptorKeyID key, DescriptorTypeID classID,
                               PIDescriptorHandle value)
{
    return putObject(token, key, typeObject, classID, value);
}

extern "C" OSErr hostPutScopedObject(PIWriteDescriptor token, DescriptorKeyID key, DescriptorTypeID classID,
                                     PIDescriptorHandle value)
{
    return putObject(token, key, typeGlobalObject, classID, value);
}

extern "C" OSErr hostPutCount(PIWriteDescriptor token, DescriptorKeyID key, uint32 count)
{
    DescriptorValue v;
    v.type = typeCount;
    v.count = count;
    return put(token, key, v);
}

extern "C" OSErr hostPutString(PIWriteDescriptor token, DescriptorKeyID key, ConstStr255Param value)
{
    if (!value)
        return paramErr;
    DescriptorValue v;
    v.type = typeString;
    // The first byte is the length and the characters start after it: the bytes 3, 'a', 'b', 'c'
    // store "abc". A length of 0 stores an empty text.
    v.text.assign(reinterpret_cast<const char*>(value + 1), value[0]);
    return put(token, key, v);
}

}  // namespace

// An empty descriptor still gives bytes: the tag followed by a count of 0, which decodes to an
// empty list rather than to nullopt.
std::vector<std::uint8_t> encodeDescriptor(const Descriptor& descriptor)
{
    PIByteWriter w;
    w.u32(kDescriptorMagic);
    encodeItems(w, descriptor);
    return std::move(w.bytes());
}

std::optional<Descriptor> decodeDescriptor(const std::vector<std::uint8_t>& bytes)
{
    PIByteReader r(bytes);
    if (r.u32() != kDescriptorMagic || r.failed())
        return std::nullopt;
    Descriptor items;
    // The list must use up the bytes exactly; anything left over after the last item counts as
    // damage.
    if (!decodeItems(r, items, 0) || r.remaining() != 0)
        return std::nullopt;
    return items;
}

PIDescriptorHandle newDescriptorHandle(const Descriptor& descriptor)
{
    const std::vector<std::uint8_t> bytes = encodeDescriptor(descriptor);
    return newHandleWith(bytes.data(), bytes.size());
}

// The liveness check comes first because handleBytes is to be called only on a handle that is
// known to be live.
std::optional<Descriptor> descriptorFromHandle(PIDescriptorHandle handle)
{
    if (!isLiveHandle(handle))
        return std::nullopt;
    return decodeDescriptor(handleBytes(handle));
}

// Fills the table that modules call through. The braces zero it first, so a slot that is not
// assigned here would be null; a new procedure needs its line here as well as its function.
ReadDescriptorProcs makeReadDescriptorProcs()
{
    ReadDescriptorProcs p{};
    p.readDescriptorProcsVersion = kCurrentReadDescriptorProcsVersion;
    p.numReadDescriptorProcs = kCurrentReadDescriptorProcsCount;
    p.openReadDescriptorProc = hostOpenReadDescriptor;
    p.closeReadDescriptorProc = hostCloseReadDescriptor;
    p.getKeyProc = hostGetKey;
    p.getIntegerProc = hostGetInteger;
    p.getFloatProc = hostGetFloat;
    p.getUnitFloatProc = hostGetUnitFloat;
    p.getBooleanProc = hostGetBoolean;
    p.getTextProc = hostGetText;
    p.getAliasProc = hostGetAlias;
    p.getEnumeratedProc = hostGetEnumerated;
    p.getClassProc = hostGetClass;
    p.getSimpleReferenceProc = hostGetSimpleReference;
    p.getObjectProc = hostGetObject;
    p.getCountProc = hostGetCount;
    p.getStringProc = hostGetString;
    p.getPinnedIntegerProc = hostGetPinnedInteger;
    p.getPinnedFloatProc = hostGetPinnedFloat;
    p.getPinnedUnitFloatProc = hostGetPinnedUnitFloat;
    return p;
}

// The writing counterpart, zeroed first in the same way; version and count are the interface's
// current constants and must agree with the slots filled below.
WriteDescriptorProcs makeWriteDescriptorProcs()
{
    WriteDescriptorProcs p{};
    p.writeDescriptorProcsVersion = kCurrentWriteDescriptorProcsVersion;
    p.numWriteDescriptorProcs = kCurrentWriteDescriptorProcsCount;
    p.openWriteDescriptorProc = hostOpenWriteDescriptor;
    p.closeWriteDescriptorProc = hostCloseWriteDescriptor;
    p.putIntegerProc = hostPutInteger;
    p.putFloatProc = hostPutFloat;
    p.putUnitFloatProc = hostPutUnitFloat;
    p.putBooleanProc = hostPutBoolean;
    p.putTextProc = hostPutText;
    p.putAliasProc = hostPutAlias;
    p.putEnumeratedProc = hostPutEnumerated;
    p.putClassProc = hostPutClass;
    p.putSimpleReferenceProc = hostPutSimpleReference;
    p.putObjectProc = hostPutObject;
    p.putCountProc = hostPutCount;
    p.putStringProc = hostPutString;
    p.putScopedClassProc = hostPutScopedClass;
    p.putScopedObjectProc = hostPutScopedObject;
    return p;
}

// Counts reading and writing tokens together, since both are in the one set; it is back to 0 once
// each opened token has been closed.
std::size_t openDescriptorTokenCount()
{
    return liveTokens().size();
}

}  // namespace hostkit
