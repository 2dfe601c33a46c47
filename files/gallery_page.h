// The HTML gallery page: its heading, framed picture cells in rows, the closing, and the escapings
// that put file names into the page.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "io/file_io.h"

inline constexpr int kGalleryPresetsKind = 0;
inline constexpr int kGalleryMemoryDotsKind = 3;
inline constexpr int kGalleryMaximumColumns = 10;
inline constexpr char kGalleryImageFolderName[] = "web_images";

// The state while one page is written.
struct GalleryPageWriter {
    int column = 1;   // 1-based position of the next cell in the current row
    int columns = 5;  // cells per row, 1..10
    int pageKind = kGalleryPresetsKind;
    FileHandle page;
    std::string imageFolder;      // the page's folder + "web_images/"
    FileResult result = kFileOk;  // the first failed write
};

// Entity escaping of text and alt text: the four markup characters by name, 123..159 as "&#NNN;",
// 160..255 by their HTML 4 Latin-1 names, every other byte as it is.
std::string entityEscape(std::string_view text);

// URL escaping of picture addresses: ASCII letters and digits as they are, every other byte "%xx".
std::string urlEscape(std::string_view text);

// The folder the page's pictures go into: the page's folder (or "./" when the path names none)
// followed by "web_images/".
std::string galleryImageFolder(const char* pagePath);

// Creates the picture folder beside the page and writes the four frame pictures into it, opens the
// page (cutting any older, longer page at the end) and writes its heading. folder, when given, is the
// source folder named in the heading. Returns 0 or the page's open error (the picture folder may then
// exist already).
FileResult beginGalleryPage(GalleryPageWriter& writer, const char* pagePath, const char* folder, int kind, int columns);

// One framed picture "web_images/<cleaned name>.jpg" of width x height with its caption; ends the row
// when it is full.
void writeGalleryCell(GalleryPageWriter& writer, const std::string& baseName, int width, int height);

// Closes the current row and writes a spacer row.
void endRow(GalleryPageWriter& writer);

// Fills the last row with empty cells, closes the table and the page, cuts the file and closes it.
// Returns the first write error of the whole page, or 0.
FileResult endGalleryPage(GalleryPageWriter& writer);
