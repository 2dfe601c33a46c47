// The module's commands beside the filter run (PSD export, gallery pages, preset files), behind the
// PluginCommand entry point of pluginapi/command.h.
#pragma once
#include <cstdint>

#include "pluginapi/command.h"

// Runs one command on a record prepared as for Start; answers every failure, including exceptions, with a
// result code and a one-line message in reply.
OSErr pluginCommand(const PICommandRequest* request, FilterRecord* record, std::intptr_t* data,
                    PICommandReply* reply) noexcept;
