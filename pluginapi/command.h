// A module's commands beside the filter run: exports, web pages and preset files that a host starts on the
// user's behalf, through one more exported entry point of our own. Modules without commands omit it.
//
// The host looks up kPluginCommandSymbol, prepares a FilterRecord over an image as for Start (Prepare has run,
// so both host-held records exist; a scripting descriptor may be passed as for a run) and calls the entry
// once with the command's name and arguments. The module reads source pixels through advanceState and the
// colour profile from the record as in a run, answers a result code (0 success; the codes of PluginMain and
// the file codes 99, -19, -20 otherwise) and, on failure, fills message with one line saying what went wrong.
// The host calls no Finish afterwards; the module has released everything it allocated. No exception
// leaves the entry.
//
// The commands (names and arguments as the user typed them; numbers in decimal):
//   "psd" OUT MODE [WIDTH [HEIGHT]]   the pattern rendered onto the image as a layered PSD document at OUT,
//                                     written beside OUT and renamed into place when complete. MODE 1 same
//                                     size as the image, 2 same proportions at WIDTH, 3 WIDTH x HEIGHT.
//   "gallery presets" FOLDER PAGE     a web page of the thumbnails of the presets in FOLDER
//   "gallery dots" PAGE               a web page of the memory dots, rendered on the image
//   "preset show" FILE                the preset's settings, answered as the scripting descriptor that the
//                                     module writes into descriptorParameters (as at Finish)
//   "preset save" FILE THUMBNAIL      a preset of the settings (from the descriptor when one is passed);
//                                     THUMBNAIL "1" renders them onto the image for its picture, "0" keeps
//                                     the plain thumbnail ramp
//   "preset thumbnail" FILE           the preset's picture, answered in pixels
#pragma once
#include <cstdint>

#include "pluginapi/basics.h"
#include "pluginapi/filter_record.h"

extern "C" {

inline constexpr int32 kCurrentCommandVersion = 1;
inline constexpr int32 kCommandMessageCapacity = 512;

struct PICommandRequest {
    int32 version;        // kCurrentCommandVersion
    const char* command;  // one of the names above
    int32 argumentCount;
    const char* const* arguments;  // argumentCount texts, each NUL-terminated
};

struct PICommandReply {
    char message[kCommandMessageCapacity];  // one line, NUL-terminated; empty when there is nothing to say
    // A picture answer: width x height RGBA8 pixels, rows of width x 4 bytes, in a handle made with the host's
    // newProc; the host disposes it. Null for every other answer.
    Handle pixels;
    int32 width;
    int32 height;
};

// Returns the result code; reply is filled before the call returns.
using PluginCommandProc = OSErr (*)(const PICommandRequest* request, FilterRecord* record, std::intptr_t* data,
                                    PICommandReply* reply);

}  // extern "C"

inline constexpr const char* kPluginCommandSymbol = "PluginCommand";

// Notices: what went wrong without failing a run or a command (the module's own working files could not be
// saved, say), one line each. After every run and command the host takes them in order by calling the entry
// until it answers 0; each call copies one NUL-terminated line of at most capacity - 1 bytes and answers 1.
// Modules without notices omit the entry.
extern "C" {
using PluginNoticeProc = int32 (*)(char* text, int32 capacity);
}
inline constexpr const char* kPluginNoticeSymbol = "PluginNotice";

// Temporary files: a module that writes files through temporaries renamed into place offers this entry, which
// removes the temporaries of the writes it has in progress. It is safe to call from a signal handler; the host
// calls it from its handlers of interruption (INT, TERM, HUP), so that an interrupted run leaves none.
extern "C" {
using PluginRemoveTemporariesProc = void (*)();
}
inline constexpr const char* kPluginRemoveTemporariesSymbol = "PluginRemoveTemporaries";
