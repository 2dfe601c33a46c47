// Operations on single-byte texts: searching, cutting paths and names, making safe file names.
#pragma once
#include <cstdint>
#include <string>

// The length of a terminated text, 0 when missing, counting at most 32767 characters.
std::int16_t boundedLength(const char* text);

// "A".."Z" become "a".."z"; every other byte is returned unchanged.
std::uint8_t toLowerAscii(std::uint8_t c);

// Index of the first occurrence of needle in haystack, or -1 (also for a missing or empty text and
// for a needle longer than the haystack).
int findText(const char* needle, const char* haystack, bool ignoreCase);

// Index of the last c in text; -1 when the text is missing or empty or holds no c.
int lastIndexOf(const char* text, char c);

// The text after the last "/" (empty when the path ends with one); the whole path when it has none.
std::string fileNameOf(const char* path);

void stripExtension(std::string& text);            // cut at the last ".", if any
std::string extensionOf(const std::string& text);  // from the last "." on; empty without dot or under 2 chars
void appendJpg(std::string& text);
void keepNumericCharacters(std::string& text, bool allowDot);  // keep "0".."9", "+", "-" (and ".")
void spacesToUnderscores(std::string& text);

// Per byte: control characters become spaces, bytes above 127 fold to (b AND 127) + 32 with a folded
// "." made "_", and "\", "/" and ":" become "_".
void sanitiseFileName(std::string& text);
void makeSafeFileName(std::string& text);  // spacesToUnderscores, then sanitiseFileName

// In place inside a buffer of the given capacity: a terminated text becomes a length byte (at most
// 255) and its characters, and back.
void toLengthPrefixed(char* text, int capacity);
void fromLengthPrefixed(char* text, int capacity);
