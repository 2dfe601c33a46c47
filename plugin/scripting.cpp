// Reading and writing the scripting descriptor through the host's descriptor procedures.
#include "plugin/scripting.h"

#include <algorithm>
#include <type_traits>

#include "plugin/host_services.h"
#include "settings/parameters.h"
#include "settings/settings_ops.h"

namespace {

// Searches the three enumerations the parameters use. A null result stands for an unknown type,
// and both conversion functions below check for it.
const EnumInfo* enumerationOfType(DescriptorEnumTypeID type)
{
    for (const EnumInfo* e : {&kGlueEnum, &kShapeEnum, &kStripeKindEnum})
        if (e->type == type)
            return e;
    return nullptr;
}

std::array<DescriptorKeyID, 15> buildKeyList()
{
    // Ties the written size to the table: one place for each parameter and one for the closing
    // zero. Adding a parameter without changing the 15 stops the build.
    static_assert(std::tuple_size_v<std::remove_cvref_t<decltype(kParameters)>> + 1 == 15);
    std::array<DescriptorKeyID, 15> keys{};
    for (std::size_t i = 0; i < kParameters.size(); ++i)
        keys[i] = kParameters[i].key;
    // The zero ends the list for the host, which is given no length.
    keys[kParameters.size()] = 0;
    return keys;
}

// Stores one value of the descriptor in the settings. When the host cannot deliver it, the member
// keeps what it had, which is the default because readScriptingParameters resets the settings
// first.
void readOneValue(const ReadDescriptorProcs& procs, PIReadDescriptor token, const ParameterInfo& p, Settings& s)
{
    if (p.kind == ParameterKind::Enumerated) {
        DescriptorEnumID code = 0;
        if (procs.getEnumeratedProc(token, &code) != noErr)
            return;
        const EnumLookup lookup = enumToIndex(p.enumeration->type, code);
        // An enumeration code that is not in the table falls back to the default, as there is no
        // nearest value to choose.
        s.*p.member = lookup.found ? lookup.number : p.defaultValue;
        return;
    }
    int32 value = 0;
    if (procs.getIntegerProc(token, &value) != noErr)
        return;
    // A number from a script may lie outside the parameter's range and is brought to the nearer
    // limit: with limits 0 and 100, 250 is stored as 100.
    s.*p.member = std::clamp(value, p.lo, p.hi);
}

}  // namespace

const std::array<DescriptorKeyID, 15> kDescriptorKeys = buildKeyList();

// Numbers count from 1, so the first entry gives 1. A miss gives 0 with found false, which cannot
// be confused with an entry.
EnumLookup enumToIndex(DescriptorEnumTypeID type, DescriptorEnumID code)
{
    if (const EnumInfo* e = enumerationOfType(type))
        for (std::size_t i = 0; i < e->entries.size(); ++i)
            if (e->entries[i].code == code)
                return {true, static_cast<std::int32_t>(i + 1)};
    return {false, 0};
}

DescriptorEnumID indexToEnum(DescriptorEnumTypeID type, std::int32_t number)
{
    const EnumInfo* e = enumerationOfType(type);
    // The lower limit is tested before the cast, since a negative number would turn into a huge
    // unsigned one. Number 3 reads entries[2].
    if (e == nullptr || number < 1 || static_cast<std::size_t>(number) > e->entries.size())
        return kNoEnumCode;
    return e->entries[number - 1].code;
}

// All or nothing: versions must match exactly, while the counts may be larger. The counts are
// tested before the pointers, so that a shorter table is not read past its end.
bool descriptorsAvailable(const FilterRecord& fr)
{
    const PIDescriptorParameters* d = fr.descriptorParameters;
    if (d == nullptr || d->descriptorParametersVersion != kCurrentDescriptorParametersVersion)
        return false;
    const ReadDescriptorProcs* r = d->readDescriptorProcs;
    const WriteDescriptorProcs* w = d->writeDescriptorProcs;
    if (r == nullptr || w == nullptr)
        return false;
    if (r->readDescriptorProcsVersion != kCurrentReadDescriptorProcsVersion ||
        r->numReadDescriptorProcs < kCurrentReadDescriptorProcsCount ||
        w->writeDescriptorProcsVersion != kCurrentWriteDescriptorProcsVersion ||
        w->numWriteDescriptorProcs < kCurrentWriteDescriptorProcsCount)
        return false;
    // Includes procedures that are not called here; one missing entry is enough to treat
    // descriptors as unavailable.
    const void* procs[] = {
        reinterpret_cast<const void*>(r->openReadDescriptorProc),
        reinterpret_cast<const void*>(r->closeReadDescriptorProc),
        reinterpret_cast<const void*>(r->getKeyProc),
        reinterpret_cast<const void*>(r->getIntegerProc),
        reinterpret_cast<const void*>(r->getFloatProc),
        reinterpret_cast<const void*>(r->getUnitFloatProc),
        reinterpret_cast<const void*>(r->getBooleanProc),
        reinterpret_cast<const void*>(r->getTextProc),
        reinterpret_cast<const void*>(r->getAliasProc),
        reinterpret_cast<const void*>(r->getEnumeratedProc),
        reinterpret_cast<const void*>(r->getClassProc),
        reinterpret_cast<const void*>(r->getSimpleReferenceProc),
        reinterpret_cast<const void*>(r->getObjectProc),
        reinterpret_cast<const void*>(r->getCountProc),
        reinterpret_cast<const void*>(r->getStringProc),
        reinterpret_cast<const void*>(r->getPinnedIntegerProc),
        reinterpret_cast<const void*>(r->getPinnedFloatProc),
        reinterpret_cast<const void*>(r->getPinnedUnitFloatProc),
        reinterpret_cast<const void*>(w->openWriteDescriptorProc),
        reinterpret_cast<const void*>(w->closeWriteDescriptorProc),
        reinterpret_cast<const void*>(w->putIntegerProc),
        reinterpret_cast<const void*>(w->putFloatProc),
        reinterpret_cast<const void*>(w->putUnitFloatProc),
        reinterpret_cast<const void*>(w->putBooleanProc),
        reinterpret_cast<const void*>(w->putTextProc),
        reinterpret_cast<const void*>(w->putAliasProc),
        reinterpret_cast<const void*>(w->putEnumeratedProc),
        reinterpret_cast<const void*>(w->putClassProc),
        reinterpret_cast<const void*>(w->putSimpleReferenceProc),
        reinterpret_cast<const void*>(w->putObjectProc),
        reinterpret_cast<const void*>(w->putCountProc),
        reinterpret_cast<const void*>(w->putStringProc),
        reinterpret_cast<const void*>(w->putScopedClassProc),
        reinterpret_cast<const void*>(w->putScopedObjectProc),
    };
    return std::none_of(std::begin(procs), std::end(procs), [](const void* p) { return p == nullptr; });
}

bool hasScriptingDescriptor(const FilterRecord& fr)
{
    if (isPspHost(fr) || !descriptorsAvailable(fr) || fr.descriptorParameters->descriptor == nullptr)
        return false;
    const ReadDescriptorProcs& procs = *fr.descriptorParameters->readDescriptorProcs;
    // The host gets a writable pointer to the keys, so it is given a copy and the shared list
    // stays intact.
    std::array<DescriptorKeyID, 15> keys = kDescriptorKeys;
    PIReadDescriptor token = procs.openReadDescriptorProc(fr.descriptorParameters->descriptor, keys.data());
    if (token == nullptr)
        return false;
    // The descriptor was opened only to see whether it can be; it is closed unread and stays with
    // the host record.
    procs.closeReadDescriptorProc(token);
    return true;
}

// Replaces the settings only if a descriptor can be opened; otherwise they stay as they were. The
// dialog flag is set in both cases.
void readScriptingParameters(HostCall& call)
{
    const FilterRecord& fr = *call.record;
    if (isPspHost(fr) || !descriptorsAvailable(fr))
        return;
    PIDescriptorParameters& d = *fr.descriptorParameters;
    const ReadDescriptorProcs& procs = *d.readDescriptorProcs;
    std::array<DescriptorKeyID, 15> keys = kDescriptorKeys;
    PIReadDescriptor token =
        d.descriptor != nullptr ? procs.openReadDescriptorProc(d.descriptor, keys.data()) : nullptr;
    if (token != nullptr) {
        Settings& s = call.parameters->settings;
        // Keys the descriptor leaves out are not reported by the loop, so their defaults have to
        // be in place before it.
        resetSettingsToDefaults(s);
        DescriptorKeyID key = 0;
        DescriptorTypeID type = 0;
        int32 flags = 0;
        while (procs.getKeyProc(token, &key, &type, &flags)) {
            // A key outside the parameter table is passed over without reading its value.
            if (const ParameterInfo* p = findParameterByKey(key))
                readOneValue(procs, token, *p, s);
        }
        const OSErr err = procs.closeReadDescriptorProc(token);
        // Disposed of only after the token that reads it is closed. The pointer is cleared so that
        // the old handle is not used again, and a later call then keeps the settings.
        disposeForeignHandle(fr, d.descriptor);
        d.descriptor = nullptr;
        // A missing parameter is no error here, because the reset has already given it its
        // default.
        if (err != noErr && err != errMissingParameter)
            call.fail(err);
    }
    call.globals->showDialog = d.playInfo == plugInDialogDisplay;
}

void writeScriptingParameters(HostCall& call)
{
    const FilterRecord& fr = *call.record;
    if (!descriptorsAvailable(fr))
        return;
    PIDescriptorParameters& d = *fr.descriptorParameters;
    const WriteDescriptorProcs& procs = *d.writeDescriptorProcs;
    PIWriteDescriptor token = procs.openWriteDescriptorProc();
    if (token == nullptr)
        return;
    const Settings& s = call.parameters->settings;
    for (const ParameterInfo& p : kParameters) {
        // The settings hold the number of an enumerated choice, counted from 1, while the
        // descriptor needs its code, so the value goes through indexToEnum.
        if (p.kind == ParameterKind::Enumerated)
            procs.putEnumeratedProc(token, p.key, p.enumeration->type, indexToEnum(p.enumeration->type, s.*p.member));
        else
            procs.putIntegerProc(token, p.key, s.*p.member);
    }
    // The record has room for one handle. The old one is released before the new one takes its
    // place, as it would be lost otherwise.
    if (d.descriptor != nullptr) {
        disposeForeignHandle(fr, d.descriptor);
        d.descriptor = nullptr;
    }
    PIDescriptorHandle written = nullptr;
    const OSErr err = procs.closeWriteDescriptorProc(token, &written);
    // Stored before the error is looked at: if closing gave no handle, the record holds null and
    // not the handle released above.
    d.descriptor = written;
    d.recordInfo = plugInDialogOptional;
    if (err != noErr)
        call.fail(err);
}
