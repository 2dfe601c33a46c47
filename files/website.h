// The maker's website address, a setting of the build, written into exported files.
#pragma once

#ifndef PRISMATORIA_WEBSITE
#error "the build passes PRISMATORIA_WEBSITE"
#endif

inline constexpr char kWebsiteAddress[] = PRISMATORIA_WEBSITE;
