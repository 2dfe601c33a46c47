// Builds the IPTC-NAA resource block.
#include "files/iptc_block.h"

#include <cstdio>
#include <ctime>

#include "files/website.h"

// Packs a date, fixed texts and keywords into one length-prefixed metadata block. buildIptcBlock
// collects the records through addRecord first, because the header in front needs their total
// size; utcDateToday offers a date and falls back to 1970-01-01 if the conversion fails.
IptcDate utcDateToday()
{
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    if (::gmtime_r(&now, &parts) == nullptr)
        return {};
    return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday};
}

namespace {

void addRecord(std::vector<std::uint8_t>& out, std::uint8_t dataset, const std::string& data)
{
    // The length field has two bytes, high byte first, so longer data is cut to 65535 bytes.
    const std::size_t length = data.size() < 0xFFFF ? data.size() : 0xFFFF;
    out.push_back(0x1C);
    out.push_back(2);
    out.push_back(dataset);
    out.push_back(static_cast<std::uint8_t>(length >> 8));
    out.push_back(static_cast<std::uint8_t>(length));
    out.insert(out.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(length));
}

}  // namespace

std::vector<std::uint8_t> buildIptcBlock(const std::vector<std::string>& keywords, const IptcDate& date)
{
    std::vector<std::uint8_t> records;
    // The explicit length is needed because the first byte is zero and would end a C string.
    addRecord(records, 0, std::string("\x00\x02", 2));
    addRecord(records, 115, kWebsiteAddress);
    char created[32];
    std::snprintf(created, sizeof created, "%04d%02d%02d", date.year, date.month, date.day);
    addRecord(records, 55, created);
    addRecord(records, 120, "Made with Prismatoria");
    addRecord(records, 25, "Prismatoria");
    for (std::size_t i = 0; i < keywords.size() && i < kIptcMaximumKeywords; ++i)
        addRecord(records, 25, keywords[i].substr(0, kIptcKeywordLength));
    // Padding comes before the size is taken, so the stored length includes it: 101 bytes are
    // stored as 102.
    if (records.size() % 2 != 0)
        records.push_back(0);

    std::vector<std::uint8_t> block = {'8', 'B', 'I', 'M', 0x04, 0x04, 0, 0};
    const auto n = static_cast<std::uint32_t>(records.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        block.push_back(static_cast<std::uint8_t>(n >> shift));
    block.insert(block.end(), records.begin(), records.end());
    return block;
}
