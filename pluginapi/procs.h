// The host's procedure tables: handles, tile buffers and the scripting descriptors.
// Every procedure uses C calling conventions so that a module and a host built apart agree.
#pragma once
#include "pluginapi/basics.h"

extern "C" {

// ---- Handles (version 1, 8 procedures) ----
using NewPIHandleProc = Handle (*)(int32 size);
using DisposePIHandleProc = void (*)(Handle h);
using GetPIHandleSizeProc = int32 (*)(Handle h);
using SetPIHandleSizeProc = OSErr (*)(Handle h, int32 newSize);
using LockPIHandleProc = Ptr (*)(Handle h, Boolean moveHigh);  // nullptr when it cannot be locked
using UnlockPIHandleProc = void (*)(Handle h);
using RecoverSpaceProc = void (*)(int32 size);
using DisposeRegularHandlePIHandleProc = void (*)(Handle h);

// Goes into handleProcsVersion of the table below, while the count goes into numHandleProcs. The
// two describe the table together, so a change to its members has to be matched here.
inline constexpr int16 kCurrentHandleProcsVersion = 1;
// Counts the procedure pointers from newProc to disposeRegularHandleProc, which are 8; the two
// int16 fields at the front are not included.
inline constexpr int16 kCurrentHandleProcsCount = 8;

// The member order is a binary contract: a module and a host compiled separately find each pointer
// by its offset. With 8-byte pointers the two int16 fields take 4 bytes, 4 bytes of padding follow
// and newProc sits at offset 8. Inserting or reordering members would make the other side call the
// wrong procedure.
struct HandleProcs {
    int16 handleProcsVersion;
    int16 numHandleProcs;
    NewPIHandleProc newProc;
    DisposePIHandleProc disposeProc;
    GetPIHandleSizeProc getSizeProc;
    // The handle goes in by value, so the caller's variable stays the same whether the resize
    // succeeds or not; the result code is the sign of failure.
    SetPIHandleSizeProc setSizeProc;
    // No error code comes with the pointer, so the result has to be tested before the memory is
    // touched.
    LockPIHandleProc lockProc;
    UnlockPIHandleProc unlockProc;
    RecoverSpaceProc recoverSpaceProc;
    // Shares its signature with disposeProc and unlockProc, so the compiler accepts a table filled
    // with these three in the wrong order.
    DisposeRegularHandlePIHandleProc disposeRegularHandleProc;
};

// ---- Tile buffers (version 2, 6 procedures) ----
struct PIBufferRecord;
using BufferID = PIBufferRecord*;

using AllocateBufferProc = OSErr (*)(int32 size, BufferID* bufferID);
using LockBufferProc = Ptr (*)(BufferID bufferID, Boolean moveHigh);
using UnlockBufferProc = void (*)(BufferID bufferID);
using FreeBufferProc = void (*)(BufferID bufferID);
using BufferSpaceProc = int32 (*)();
using ReserveBufferSpaceProc = void (*)(int32 size);

inline constexpr int16 kCurrentBufferProcsVersion = 2;
// Counts allocateProc to reserveProc, without the two int16 fields.
inline constexpr int16 kCurrentBufferProcsCount = 6;

// A buffer's ID starts at allocateProc and is then passed to lockProc for an address, to
// unlockProc and to freeProc. BufferID points to an incomplete type, so code using this header can
// hold and hand back an ID but cannot look inside it.
struct BufferProcs {
    int16 bufferProcsVersion;
    int16 numBufferProcs;
    // The return value carries the error, so the new ID comes back through the pointer argument.
    AllocateBufferProc allocateProc;
    LockBufferProc lockProc;
    UnlockBufferProc unlockProc;
    FreeBufferProc freeProc;
    // The result is a signed 32-bit number, so it cannot express more than 2147483647 bytes.
    BufferSpaceProc spaceProc;
    // Returns nothing, so the caller does not learn here whether the space was found; allocateProc
    // is the member that reports an error.
    ReserveBufferSpaceProc reserveProc;
};

// ---- Scripting descriptors ----
using PIDescriptorHandle = Handle;
// Both token records stay incomplete, so a token can be stored and passed on but not dereferenced.
// As they are two distinct types, the compiler rejects a reading token given to a writing
// procedure and the reverse.
struct PIReadDescriptorRecord;
struct PIWriteDescriptorRecord;
using PIReadDescriptor = PIReadDescriptorRecord*;    // a reading token, nullptr when none
using PIWriteDescriptor = PIWriteDescriptorRecord*;  // a writing token, nullptr when none

using DescriptorKeyID = uint32;
using DescriptorTypeID = uint32;
using DescriptorClassID = uint32;
using DescriptorEnumID = uint32;
using DescriptorEnumTypeID = uint32;
using DescriptorUnitID = uint32;
using DescriptorKeyIDArray = DescriptorKeyID*;  // ends with a 0 key

using Str255 = unsigned char[256];  // length byte, then up to 255 characters
using ConstStr255Param = const unsigned char*;

// A reference to one object of the host, by name, index, identifier or enumerated value.
struct PIDescriptorSimpleReference {
    DescriptorTypeID desiredClass;
    // Tells which member of keyData identifies the object.
    DescriptorKeyID keyForm;
    // A struct and not a union: the members have separate storage, so writing one leaves the
    // others as they were.
    struct {
        // Takes 256 bytes inside the record, not a pointer, which puts index at offset 264 (4 + 4
        // + 256). A name of 5 characters is stored as the byte 5 followed by the characters, and
        // its end is given by that byte.
        Str255 name;
        int32 index;
        uint32 identifier;
        // Belongs with enumValue: the type names the enumeration and the value names the entry in
        // it.
        DescriptorEnumTypeID enumType;
        DescriptorEnumID enumValue;
    } keyData;
};

// Descriptor value types as keys and tokens report them.
inline constexpr DescriptorTypeID typeInteger = 0x6C6F6E67;          // 'long'
// The first character sits in the highest byte: 'd' 64, 'o' 6F, 'u' 75, 'b' 62. Written as
// numbers, the codes do not depend on how a compiler packs a multi-character literal.
inline constexpr DescriptorTypeID typeFloat = 0x646F7562;            // 'doub'
inline constexpr DescriptorTypeID typeUnitFloat = 0x556E7446;        // 'UntF'
inline constexpr DescriptorTypeID typeBoolean = 0x626F6F6C;          // 'bool'
inline constexpr DescriptorTypeID typeChar = 0x54455854;             // 'TEXT'
inline constexpr DescriptorTypeID typeAlias = 0x616C6973;            // 'alis'
inline constexpr DescriptorTypeID typeEnumerated = 0x656E756D;       // 'enum'
inline constexpr DescriptorTypeID typeType = 0x74797065;             // 'type'
// The code has four characters, so the trailing space (20) is part of it. Case counts too: this
// one begins with 6F, typeObject with 4F.
inline constexpr DescriptorTypeID typeObjectSpecifier = 0x6F626A20;  // 'obj '
inline constexpr DescriptorTypeID typeObject = 0x4F626A63;           // 'Objc'
// Kept apart from typeInteger because the count procedures carry a uint32 and the integer ones an
// int32.
inline constexpr DescriptorTypeID typeCount = 0x636F756E;            // 'coun' (our own)
// Kept apart from typeChar: the string procedures work on a Str255 of at most 255 characters, the
// text ones on a Handle.
inline constexpr DescriptorTypeID typeString = 0x70737472;           // 'pstr' (our own)
inline constexpr DescriptorTypeID typeGlobalClass = 0x476C6243;      // 'GlbC'
inline constexpr DescriptorTypeID typeGlobalObject = 0x476C624F;     // 'GlbO'

using OpenReadDescriptorProc = PIReadDescriptor (*)(PIDescriptorHandle descriptor, DescriptorKeyIDArray keys);
using CloseReadDescriptorProc = OSErr (*)(PIReadDescriptor token);  // also disposes the token
using GetKeyProc = Boolean (*)(PIReadDescriptor token, DescriptorKeyID* key, DescriptorTypeID* type, int32* flags);
using GetIntegerProc = OSErr (*)(PIReadDescriptor token, int32* value);
using GetFloatProc = OSErr (*)(PIReadDescriptor token, double* value);
using GetUnitFloatProc = OSErr (*)(PIReadDescriptor token, DescriptorUnitID* unit, double* value);
using GetBooleanProc = OSErr (*)(PIReadDescriptor token, Boolean* value);
using GetTextProc = OSErr (*)(PIReadDescriptor token, Handle* value);
using GetAliasProc = OSErr (*)(PIReadDescriptor token, Handle* value);
using GetEnumeratedProc = OSErr (*)(PIReadDescriptor token, DescriptorEnumID* value);
using GetClassProc = OSErr (*)(PIReadDescriptor token, DescriptorTypeID* value);
using GetSimpleReferenceProc = OSErr (*)(PIReadDescriptor token, PIDescriptorSimpleReference* value);
using GetObjectProc = OSErr (*)(PIReadDescriptor token, DescriptorTypeID* classID, PIDescriptorHandle* value);
using GetCountProc = OSErr (*)(PIReadDescriptor token, uint32* value);
using GetStringProc = OSErr (*)(PIReadDescriptor token, Str255* value);
using GetPinnedIntegerProc = OSErr (*)(PIReadDescriptor token, int32 min, int32 max, int32* value);
using GetPinnedFloatProc = OSErr (*)(PIReadDescriptor token, const double* min, const double* max, double* value);
using GetPinnedUnitFloatProc = OSErr (*)(PIReadDescriptor token, const double* min, const double* max,
                                         DescriptorUnitID* unit, double* value);

// Zero is a real version here, so a cleared table cannot be told from a filled one by its version;
// the procedure count can tell them apart.
inline constexpr int16 kCurrentReadDescriptorProcsVersion = 0;
inline constexpr int16 kCurrentReadDescriptorProcsCount = 18;

// Reading begins with openReadDescriptorProc, which turns a descriptor into a token. getKeyProc
// then reports a key with its type, and the type decides which of the get procedures fits. Those
// take no key argument: they read the value at the token's current key. closeReadDescriptorProc
// ends the sequence.
struct ReadDescriptorProcs {
    int16 readDescriptorProcsVersion;
    int16 numReadDescriptorProcs;
    OpenReadDescriptorProc openReadDescriptorProc;
    // The token is passed by value, so the caller's copy is not cleared and must not be used after
    // this call.
    CloseReadDescriptorProc closeReadDescriptorProc;
    GetKeyProc getKeyProc;
    GetIntegerProc getIntegerProc;
    GetFloatProc getFloatProc;
    GetUnitFloatProc getUnitFloatProc;
    GetBooleanProc getBooleanProc;
    GetTextProc getTextProc;
    GetAliasProc getAliasProc;
    // Hands back just the value; the enumeration's type, which putEnumeratedProc takes, is not
    // among the outputs.
    GetEnumeratedProc getEnumeratedProc;
    GetClassProc getClassProc;
    GetSimpleReferenceProc getSimpleReferenceProc;
    GetObjectProc getObjectProc;
    GetCountProc getCountProc;
    // Takes the address of a whole Str255, so the caller has to provide all 256 bytes even for a
    // short string.
    GetStringProc getStringProc;
    GetPinnedIntegerProc getPinnedIntegerProc;
    // The bounds go in by address, unlike those of getPinnedIntegerProc; doubles cross this
    // interface by pointer in both directions.
    GetPinnedFloatProc getPinnedFloatProc;
    GetPinnedUnitFloatProc getPinnedUnitFloatProc;
};

using OpenWriteDescriptorProc = PIWriteDescriptor (*)();
using CloseWriteDescriptorProc = OSErr (*)(PIWriteDescriptor token, PIDescriptorHandle* newDescriptor);
using PutIntegerProc = OSErr (*)(PIWriteDescriptor token, DescriptorKeyID key, int32 value);
using PutFloatProc = OSErr (*)(PIWriteDescriptor token, DescriptorKeyID key, const double* value);
using PutUnitFloatProc = OSErr (*)(PIWriteDescriptor token, DescriptorKeyID key, DescriptorUnitID unit,
                                   const double* value);
using PutBooleanProc = OSErr (*)(PIWriteDescriptor token, DescriptorKeyID key, Boolean value);
using PutTextProc = OSErr (*)(PIWriteDescriptor token, DescriptorKeyID key, Handle value);
using PutAliasProc = OSErr (*)(PIWriteDescriptor token, DescriptorKeyID key, Handle value);
using PutEnumeratedProc = OSErr (*)(PIWriteDescriptor token, DescriptorKeyID key, DescriptorTypeID type,
                                    DescriptorEnumID value);
using PutClassProc = OSErr (*)(PIWriteDescriptor token, DescriptorKeyID key, DescriptorTypeID value);
using PutSimpleReferenceProc = OSErr (*)(PIWriteDescriptor token, DescriptorKeyID key,
                                         const PIDescriptorSimpleReference* value);
using PutObjectProc = OSErr (*)(PIWriteDescriptor token, DescriptorKeyID key, DescriptorTypeID classID,
                                PIDescriptorHandle value);
using PutCountProc = OSErr (*)(PIWriteDescriptor token, DescriptorKeyID key, uint32 count);
using PutStringProc = OSErr (*)(PIWriteDescriptor token, DescriptorKeyID key, ConstStr255Param value);
using PutScopedClassProc = OSErr (*)(PIWriteDescriptor token, DescriptorKeyID key, DescriptorTypeID value);
using PutScopedObjectProc = OSErr (*)(PIWriteDescriptor token, DescriptorKeyID key, DescriptorTypeID classID,
                                      PIDescriptorHandle value);

inline constexpr int16 kCurrentWriteDescriptorProcsVersion = 0;
// Counts openWriteDescriptorProc to putScopedObjectProc, without the two int16 fields.
inline constexpr int16 kCurrentWriteDescriptorProcsCount = 16;

// Writing mirrors reading, except that opening needs no descriptor and the put procedures name
// their key themselves. The finished descriptor appears at closeWriteDescriptorProc, through its
// output pointer.
struct WriteDescriptorProcs {
    int16 writeDescriptorProcsVersion;
    int16 numWriteDescriptorProcs;
    OpenWriteDescriptorProc openWriteDescriptorProc;
    CloseWriteDescriptorProc closeWriteDescriptorProc;
    PutIntegerProc putIntegerProc;
    PutFloatProc putFloatProc;
    PutUnitFloatProc putUnitFloatProc;
    PutBooleanProc putBooleanProc;
    PutTextProc putTextProc;
    PutAliasProc putAliasProc;
    PutEnumeratedProc putEnumeratedProc;
    PutClassProc putClassProc;
    PutSimpleReferenceProc putSimpleReferenceProc;
    PutObjectProc putObjectProc;
    PutCountProc putCountProc;
    PutStringProc putStringProc;
    // Has the signature of putClassProc, as putScopedObjectProc has that of putObjectProc, so a
    // mix-up within either pair compiles.
    PutScopedClassProc putScopedClassProc;
    PutScopedObjectProc putScopedObjectProc;
};

inline constexpr int16 kCurrentDescriptorParametersVersion = 0;

// The scripting state of one run: the descriptor the host passes in and the one the module hands back.
struct PIDescriptorParameters {
    int16 descriptorParametersVersion;
    int16 playInfo;    // plugInDialogDontDisplay, plugInDialogDisplay or plugInDialogSilent
    int16 recordInfo;  // plugInDialogOptional, plugInDialogRequired or plugInDialogNone
    // One field serves both directions, so the incoming descriptor has to be read before the
    // outgoing one replaces it.
    PIDescriptorHandle descriptor;
    WriteDescriptorProcs* writeDescriptorProcs;
    ReadDescriptorProcs* readDescriptorProcs;
};

}  // extern "C"
