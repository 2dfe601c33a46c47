// The IPTC-NAA resource block that exported pictures carry (PSD resource 1028, JPEG APP13).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

inline constexpr int kIptcMaximumKeywords = 19;
inline constexpr int kIptcKeywordLength = 49;

struct IptcDate {
    int year = 1970;
    int month = 1;
    int day = 1;
};

// Today's date in universal time.
IptcDate utcDateToday();

// "8BIM", ID 0x0404, an empty name, the length, then the records: version, source (the website),
// date created, caption, the keyword "Prismatoria" and the given keywords (at most 19, each cut to
// 49 characters); one zero byte pads an odd length.
std::vector<std::uint8_t> buildIptcBlock(const std::vector<std::string>& keywords, const IptcDate& date);
