// The working memory of a run, which lives from Start until Finish or until a Start fails or is cancelled.
#pragma once
#include "plugin/plugin_globals.h"

// false when any part could not be allocated; whatever was obtained is then released again.
bool allocateWorkingMemory(PluginGlobals& globals);
void releaseWorkingMemory(PluginGlobals& globals);
