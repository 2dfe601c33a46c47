// The text operations on names and paths.
#include "io/text.h"

#include <cstring>

// Measures, searches and rewrites single-byte texts. The searches on C strings take their lengths
// from boundedLength, so a null pointer counts as an empty text and nothing past the first 32767
// characters is looked at. The std::string functions edit their argument in place or return a new
// piece of it. The last two convert a raw buffer between terminated and length-prefixed form,
// cutting whatever does not fit the capacity.
std::int16_t boundedLength(const char* text)
{
    if (text == nullptr)
        return 0;
    std::int16_t length = 0;
    // The limit is tested before the character is read, and it keeps the 16-bit counter from
    // overflowing.
    while (length < 32767 && text[length] != '\0')
        ++length;
    return length;
}

std::uint8_t toLowerAscii(std::uint8_t c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<std::uint8_t>(c + ('a' - 'A')) : c;
}

int findText(const char* needle, const char* haystack, bool ignoreCase)
{
    const int needleLength = boundedLength(needle);
    const int haystackLength = boundedLength(haystack);
    if (needleLength == 0 || haystackLength == 0 || needleLength > haystackLength)
        return -1;
    auto fold = [ignoreCase](char c) {
        const auto b = static_cast<std::uint8_t>(c);
        return ignoreCase ? toLowerAscii(b) : b;
    };
    // The last start tried is haystackLength - needleLength: "cd" in "abcd" is tried at 0, 1 and
    // 2, and found at 2.
    for (int start = 0; start + needleLength <= haystackLength; ++start) {
        int i = 0;
        while (i < needleLength && fold(haystack[start + i]) == fold(needle[i]))
            ++i;
        if (i == needleLength)
            return start;
    }
    return -1;
}

int lastIndexOf(const char* text, char c)
{
    const int length = boundedLength(text);
    for (int i = length - 1; i >= 0; --i)
        if (text[i] == c)
            return i;
    return -1;
}

std::string fileNameOf(const char* path)
{
    if (path == nullptr)
        return {};
    const int slash = lastIndexOf(path, '/');
    // Without a slash the index is -1, so the copy starts at path + 0; "a/b.psd" gives 1 and the
    // copy starts at "b".
    return std::string(path + slash + 1);
}

void stripExtension(std::string& text)
{
    const std::size_t dot = text.rfind('.');
    if (dot != std::string::npos)
        text.resize(dot);
}

std::string extensionOf(const std::string& text)
{
    const std::size_t dot = text.rfind('.');
    if (text.size() < 2 || dot == std::string::npos)
        return {};
    return text.substr(dot);
}

void appendJpg(std::string& text)
{
    text += ".jpg";
}

void keepNumericCharacters(std::string& text, bool allowDot)
{
    std::string kept;
    for (char c : text)
        if ((c >= '0' && c <= '9') || c == '+' || c == '-' || (allowDot && c == '.'))
            kept += c;
    text = kept;
}

void spacesToUnderscores(std::string& text)
{
    for (char& c : text)
        if (c == ' ')
            c = '_';
}

void sanitiseFileName(std::string& text)
{
    for (char& c : text) {
        auto b = static_cast<std::uint8_t>(c);
        if (b < 32)
            b = ' ';
        if (b > 127) {
            b = static_cast<std::uint8_t>((b & 127) + 32);
            if (b == '.')
                b = '_';
        }
        // Tested after the folding, because a folded byte can land on one of these: 143 becomes 15
        // + 32 = 47, which is "/".
        if (b == '\\' || b == '/' || b == ':')
            b = '_';
        c = static_cast<char>(b);
    }
}

void makeSafeFileName(std::string& text)
{
    spacesToUnderscores(text);
    sanitiseFileName(text);
}

void toLengthPrefixed(char* text, int capacity)
{
    if (text == nullptr || capacity < 1)
        return;
    std::size_t length = ::strnlen(text, static_cast<std::size_t>(capacity));
    if (length > 255)
        length = 255;
    // One byte is kept for the length itself: four characters filling a capacity of 4 are cut to
    // 3.
    if (length + 1 > static_cast<std::size_t>(capacity))
        length = static_cast<std::size_t>(capacity) - 1;
    // Source and destination overlap, hence memmove; the length byte is written afterwards because
    // it replaces the first character.
    std::memmove(text + 1, text, length);
    text[0] = static_cast<char>(static_cast<unsigned char>(length));
}

void fromLengthPrefixed(char* text, int capacity)
{
    if (text == nullptr || capacity < 1)
        return;
    std::size_t length = static_cast<unsigned char>(text[0]);
    // A length byte larger than the buffer is cut, which leaves room for the terminator.
    if (length + 1 > static_cast<std::size_t>(capacity))
        length = static_cast<std::size_t>(capacity) - 1;
    std::memmove(text, text + 1, length);
    text[length] = '\0';
}
