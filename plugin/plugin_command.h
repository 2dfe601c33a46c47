// The module's commands beside the filter run (PSD export, gallery pages, preset files), behind the
// PluginCommand entry point of pluginapi/command.h.
#pragma once
#include <array>
#include <cstdint>

#include "files/gallery_export.h"
#include "plugin/plugin_globals.h"
#include "pluginapi/command.h"

// Runs one command on a record prepared as for Start; answers every failure, including exceptions, with a
// result code and a one-line message in reply.
OSErr pluginCommand(const PICommandRequest* request, FilterRecord* record, std::intptr_t* data,
                    PICommandReply* reply) noexcept;

// The memory-dots page of the slots marked in holds, rendered onto the host image and written to pagePath as
// it stands (callers write it to a temporary file they rename); the browser is not started. The live Settings
// and thumbnail are the same afterwards.
GalleryReport writeMemoryDotsPage(HostCall& call, TiledImage& thumbnail, const std::array<bool, kMemoryDotCount>& holds,
                                  const char* pagePath);
