// The module's property list and scripting terminology, built from the parameter and glue tables, and the
// resource table that the module exports for hosts.
#pragma once
#include "pluginapi/resources.h"

inline constexpr const char* kMenuName = "Prismatoria...";
inline constexpr const char* kCategoryName = "Kestrelworks";
inline constexpr const char* kTerminologyScope = "Kestrelworks Prismatoria";
inline constexpr uint32 kPluginClassAndEvent = piCode("Kprt");
inline constexpr int16 kTerminologyResourceID = 16000;

PIPropertyListInfo modulePropertyListInfo();
PITerminology moduleTerminology();

// The encoded property list and terminology; built once, nullptr if that failed.
const PIResourceTable* moduleResourceTable();
