// Writes the gallery page text piece by piece, exactly as browsers of HTML 4.01 pages expect it.
#include "files/gallery_page.h"

#include <cstdio>

#include "io/replace_file.h"
#include "io/text.h"
#include "resources/embedded.h"

namespace {

// Builds an HTML page that shows pictures in a table, and puts the frame images into a folder
// beside it. One GalleryPageWriter passes through beginGalleryPage, then writeGalleryCell once per
// picture, then endGalleryPage. The page text goes through emit, which keeps the first write error
// in the writer, so the cell functions return nothing and the error comes out at the end. The
// writer's column decides when a table row is opened, closed or filled up. Names are escaped one
// way for picture addresses and another way for visible text.
constexpr char kCrlf[] = "\r\n";
constexpr char kCellOpen[] = "<td align=\"center\" valign=\"top\" width=\"20%\">";
constexpr char kFrameNames[4][11] = {"top", "left", "right", "bottom"};

// The HTML 4 names of the ISO-8859-1 characters 160..255.
constexpr const char* kLatin1Names[96] = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",   "ordf",
    "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",   "acute",  "micro",
    "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12", "frac34", "iquest", "Agrave",
    "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",
    "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",
    "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",  "szlig",  "agrave", "aacute",
    "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave",
    "iacute", "icirc",  "iuml",   "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide",
    "oslash", "ugrave", "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml"};

// Later pieces are still attempted after a failure, but w.result keeps the first error, because it
// is set only while it is still kFileOk.
void emit(GalleryPageWriter& w, std::string_view text)
{
    if (text.empty())
        return;
    const FileResult r = writeBytes(w.page, text.data(), static_cast<std::int64_t>(text.size()));
    if (r != kFileOk && w.result == kFileOk)
        w.result = r;
}

std::string quotedNumber(int v)
{
    return "\"" + std::to_string(v) + "\"";
}

std::string cleaned(const std::string& name)
{
    // sanitiseFileName changes its argument in place, so it works on a copy and the caller's name
    // stays intact for the caption.
    std::string s = name;
    sanitiseFileName(s);
    return s;
}

// One image element; the alt text is written for pictures only.
void emitImage(GalleryPageWriter& w, const std::string& name, const char* extension, int width, int height,
               bool withAlt)
{
    const std::string clean = cleaned(name);
    std::string piece = "<img src=\"";
    piece += kGalleryImageFolderName;
    piece += "/";
    // Only the name is escaped. The slash and the extension are added as they are, since urlEscape
    // would turn the "/" into "%2f" and the "." into "%2e".
    piece += urlEscape(clean);
    piece += extension;
    piece += "\"";
    if (withAlt) {
        piece += " alt=\"";
        piece += entityEscape(clean);
        piece += extension;
        piece += "\"";
    }
    piece += " width=" + quotedNumber(width);
    piece += " height=" + quotedNumber(height);
    piece += " border=\"0\">";
    emit(w, piece);
}

// Each frame picture replaces the older one only when written whole; the first failure is returned.
FileResult writeFramePictures(const std::string& folder)
{
    FileResult first = kFileOk;
    for (const char* name : kFrameNames) {
        const std::string file = std::string(name) + ".gif";
        const auto bytes = embeddedResource(file);
        // A frame picture without embedded bytes is skipped and does not count as an error.
        if (bytes.empty())
            continue;
        ReplacementFile replacement;
        FileResult r = beginReplacement((folder + file).c_str(), replacement);
        // The write result is handed to finishReplacement, which therefore runs after every
        // successful beginReplacement, even when the write failed.
        if (r == kFileOk)
            r = finishReplacement(replacement,
                                  writeBytes(replacement.file, bytes.data(), static_cast<std::int64_t>(bytes.size())));
        // The loop goes on after a failure, so one bad picture does not keep the others from being
        // written.
        if (first == kFileOk)
            first = r;
    }
    return first;
}

// The folder of the page, "./" when its path names none.
std::string pageFolder(const char* pagePath)
{
    std::string folder;
    // A result of "*" is treated like a failure: both give the current folder.
    if (folderOf(pagePath, folder) != kFileOk || folder == "*")
        folder = "./";
    return folder;
}

// Writes a cell with an empty caption and no picture. It leaves w.column alone; the loop in
// endGalleryPage advances it.
void emitEmptyCell(GalleryPageWriter& w)
{
    emit(w, kCellOpen);
    emit(w, "<p></p>");
    emit(w, kCrlf);
    emit(w, "<div align=\"center\">");
    emit(w, kCrlf);
    emit(w, "<p><font face=\"Hoefler Text,Times New Roman,Georgia,Times\"><b></b></font></p>");
    emit(w, kCrlf);
    emit(w, "</div>");
    emit(w, kCrlf);
    emit(w, "</td>");
    emit(w, kCrlf);
    emit(w, kCrlf);
}

}  // namespace

// Takes each byte as one ISO-8859-1 character, the charset the page declares in its heading. The
// unsigned copy matters: with a signed char, 233 would be negative and miss every range test.
std::string entityEscape(std::string_view text)
{
    std::string out;
    for (char ch : text) {
        const auto b = static_cast<std::uint8_t>(ch);
        if (b == 34)
            out += "&quot;";
        else if (b == 38)
            out += "&amp;";
        else if (b == 60)
            out += "&lt;";
        else if (b == 62)
            out += "&gt;";
        else if (b >= 123 && b <= 159) {
            // The longest result, such as "&#123;", has six characters and a terminating zero, so
            // it fits in eight.
            char number[8];
            std::snprintf(number, sizeof number, "&#%03u;", static_cast<unsigned>(b));
            out += number;
        } else if (b >= 160) {
            out += "&";
            // The table starts at character 160, so byte 233 reads entry 73 and becomes
            // "&eacute;".
            out += kLatin1Names[b - 160];
            out += ";";
        } else
            out += ch;
    }
    return out;
}

// Each escaped byte becomes two lower-case hex digits, high half first: a space (32) gives "%20"
// and byte 233 gives "%e9". Punctuation such as "-" and "_" is escaped too.
std::string urlEscape(std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (char ch : text) {
        const auto b = static_cast<std::uint8_t>(ch);
        const bool plain = (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
        if (plain) {
            out += ch;
        } else {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 15];
        }
    }
    return out;
}

// Only builds the path; the folder itself is created by beginGalleryPage.
std::string galleryImageFolder(const char* pagePath)
{
    return pageFolder(pagePath) + kGalleryImageFolderName + "/";
}

// Errors from the frame pictures and from opening the page are returned here. Failed writes of the
// heading are not: they stay in writer.result until endGalleryPage returns it.
FileResult beginGalleryPage(GalleryPageWriter& writer, const char* pagePath, const char* folder, int kind, int columns)
{
    writer = GalleryPageWriter{};
    writer.pageKind = kind;
    // Brings the count into 1..10, so 0 becomes 1 and 25 becomes 10. With at least one column,
    // every cell moves the row towards its end.
    writer.columns = columns < 1 ? 1 : (columns > kGalleryMaximumColumns ? kGalleryMaximumColumns : columns);

    const std::string parent = pageFolder(pagePath);
    createSubfolder(parent.c_str(), kGalleryImageFolderName, writer.imageFolder);
    // The frame pictures come before the page is opened, so a failure here leaves an older page
    // untouched.
    if (const FileResult frames = writeFramePictures(writer.imageFolder); frames != kFileOk)
        return frames;

    const FileResult opened = openFile(pagePath, true, writer.page);
    if (opened != kFileOk)
        return opened;
    writer.column = 1;

    GalleryPageWriter& w = writer;
    emit(w, "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">");
    emit(w, kCrlf);
    emit(w, kCrlf);
    emit(w, "<html>");
    emit(w, kCrlf);
    emit(w, "<head>");
    emit(w, kCrlf);
    emit(w, "<meta http-equiv=\"content-type\" content=\"text/html;charset=ISO-8859-1\">");
    emit(w, kCrlf);
    emit(w, "<meta name=\"generator\" content=\"Kestrelworks ");
    emit(w, "Prismatoria");
    emit(w, "\">");
    emit(w, "<title>");
    emit(w, "Prismatoria");
    emit(w, kind == kGalleryMemoryDotsKind ? " memory dots" : " presets");
    emit(w, "</title>");
    emit(w, kCrlf);
    emit(w, "</head>");
    emit(w, kCrlf);
    emit(w, kCrlf);
    emit(w, "<body bgcolor=\"#ffffff\">");
    emit(w, kCrlf);
    emit(w, "<p>");
    emit(w, "<br>");
    emit(w, kCrlf);
    emit(w, kCrlf);
    emit(w, "<font size=\"4\" face=\"Gill Sans,Verdana,Helvetica,Arial,Geneva\">");
    emit(w, "<b>");
    emit(w, "Prismatoria");
    if (folder != nullptr) {
        std::string source;
        folderOf(folder, source);
        // The folder is a path from outside the page, so its markup characters must be escaped
        // before it goes into the heading.
        emit(w, " presets from ");
        emit(w, entityEscape(source));
    }
    if (kind == kGalleryMemoryDotsKind)
        emit(w, " memory dots ");
    emit(w, "<br>");
    emit(w, kCrlf);
    emit(w, "</b>");
    emit(w, "</font>");
    emit(w, "</p>");
    // The table stays open here: writeGalleryCell adds the rows and endGalleryPage closes it.
    emit(w, "<table width=\"100%\" border=\"0\" cellspacing=\"12\" cellpadding=\"0\" align=\"center\">");
    return kFileOk;
}

// Writes the markup only; the .jpg it points to has to be stored separately, under the cleaned
// name. The caption shows baseName uncleaned, so it can differ from the file name in the address.
void writeGalleryCell(GalleryPageWriter& w, const std::string& baseName, int width, int height)
{
    if (w.column == 1)
        emit(w, "<tr>");
    emit(w, kCellOpen);
    emit(w, kCrlf);
    // The outer size is the picture plus its frame: 3 + 3 pixels at the sides and 2 + 5 at top and
    // bottom. A 100 x 80 picture gives a table of 106 x 87, and the frame images below must keep
    // to the same numbers.
    emit(w, "<table id=\"Table_01\" width=" + quotedNumber(width + 6) +
                " border=\"0\" cellspacing=\"0\" cellpadding=\"0\" height=" + quotedNumber(height + 7) + ">");
    emit(w, kCrlf);
    emit(w, "<tr>");
    emit(w, kCrlf);
    emit(w, "<td colspan=\"3\">");
    emitImage(w, "top", ".gif", width + 6, 2, false);
    emit(w, "</td>");
    emit(w, kCrlf);
    emit(w, "</tr>");
    emit(w, kCrlf);
    emit(w, "<tr>");
    emit(w, kCrlf);
    emit(w, "<td>");
    emitImage(w, "left", ".gif", 3, height, false);
    emit(w, "</td>");
    emit(w, kCrlf);
    emit(w, "<td>");
    emitImage(w, baseName, ".jpg", width, height, true);
    emit(w, "</td>");
    emit(w, kCrlf);
    emit(w, "<td>");
    emitImage(w, "right", ".gif", 3, height, false);
    emit(w, "</td>");
    emit(w, kCrlf);
    emit(w, "</tr>");
    emit(w, kCrlf);
    emit(w, "<tr>");
    emit(w, kCrlf);
    emit(w, "<td colspan=\"3\">");
    emitImage(w, "bottom", ".gif", width + 6, 5, false);
    emit(w, "</td>");
    emit(w, kCrlf);
    emit(w, "</tr>");
    emit(w, kCrlf);
    emit(w, "</table>");
    emit(w, kCrlf);
    emit(w, "<div align=\"center\">");
    emit(w, kCrlf);
    emit(w, "<br><font  size=\"3\" face=\"Gill Sans,Verdana,Helvetica,Arial\">");
    emit(w, entityEscape(baseName));
    emit(w, "</font>");
    emit(w, "</div>");
    emit(w, "</td>");
    emit(w, kCrlf);
    emit(w, kCrlf);
    w.column += 1;
    // With five columns, the fifth cell raises column to 6, and endRow closes the row and sets it
    // back to 1.
    if (w.column > w.columns)
        endRow(w);
}

// The spacer row is opened and closed here, so no row is open afterwards. Column 1 tells
// writeGalleryCell to open the next one.
void endRow(GalleryPageWriter& w)
{
    emit(w, "</tr>");
    emit(w, kCrlf);
    emit(w, "<tr>");
    for (int i = 0; i < w.columns; ++i)
        emit(w, std::string(kCellOpen) + "<p>&nbsp;</p></td>");
    emit(w, "</tr>");
    w.column = 1;
}

FileResult endGalleryPage(GalleryPageWriter& w)
{
    // Column 1 means no row is open, so a full last row or a page without pictures gets no empty
    // cells. With five columns and seven pictures, column is 3: three empty cells follow, then
    // endRow sets column to 1, which ends the loop.
    while (w.column > 1) {
        emitEmptyCell(w);
        w.column += 1;
        if (w.column > w.columns)
            endRow(w);
    }
    emit(w, "</table>");
    emit(w, "<br>");
    emit(w, kCrlf);
    emit(w, "</body>");
    emit(w, "</html>");
    // The page may have been opened over a longer, older one, so the rest after the current
    // position is cut off. This has to come after the last emit and before the file is closed.
    const FileResult cut = truncateHere(w.page);
    if (cut != kFileOk && w.result == kFileOk)
        w.result = cut;
    closeFile(w.page);
    return w.result;
}
