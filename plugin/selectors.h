// The entry point's dispatch and the steps of each selector: the two host-held records, their locking,
// and what About, Parameters, Prepare, Start, Continue and Finish do.
#pragma once
#include <cstdint>

#include "plugin/plugin_globals.h"
#include "pluginapi/filter_record.h"

// Locks the parameters handle and the PluginGlobals handle; -30100 when one is missing, -108 when a lock
// yields nothing.
bool lockRecords(HostCall& call);
// Allocates whichever record is missing, locks both and initialises PluginGlobals.
bool createRecords(HostCall& call);
// Unlocks the data handle, then the parameters handle, each when it exists.
void unlockRecords(HostCall& call);

// Steps 1 to 8 of Start: locks the records, allocates the working memory, sets up the run (sampling table,
// preset thumbnail, cached settings unless a descriptor came, memory-dot map), refuses hosts and modes it
// cannot serve and reads the descriptor. false when the start ended; everything is released then.
bool beginRun(HostCall& call);
// Writes the memory-dot map (when this run read it) and releases the working memory.
void endRun(HostCall& call);
// endRun, and the host gets no more requests.
void endFailedStart(HostCall& call);

void runParameters(HostCall& call);
void runPrepare(HostCall& call);
void runStart(HostCall& call);
void runContinue(HostCall& call);
void runFinish(HostCall& call);

// The bytes the module asks for beside the host's requests, for a filter rectangle of width x height.
std::int32_t announcedBufferSpace(std::int32_t width, std::int32_t height);
// The largest request the module makes: 2 bytes per sample of a 256 x 256 tile and every plane (and mask).
std::int64_t maxSpaceLimit(std::int32_t width, std::int32_t height, std::int32_t planes);

// PluginMain's body: records the module instance and the host's suite, dispatches, unlocks, and answers
// every failure, including exceptions, with a result code.
void pluginMain(int16 selector, void* pluginParamBlock, std::intptr_t* data, int16* result) noexcept;
