// The whole filter plug-in interface: basic types and codes, procedure tables, host records, module resources
// and the module's commands.
#pragma once
#include "pluginapi/basics.h"
#include "pluginapi/filter_record.h"
#include "pluginapi/procs.h"
#include "pluginapi/resources.h"
#include "pluginapi/command.h"
