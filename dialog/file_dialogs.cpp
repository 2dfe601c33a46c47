// The file dialogs' purposes and the path arithmetic around them.
#include "dialog/file_dialogs.h"

#include <algorithm>
#include <array>

namespace {

// Looks up what each kind of file dialog needs and does the path and position arithmetic around
// it. The table is indexed directly by a purpose's enumerator value, so its rows must stay in the
// order of FileDialogPurpose, with one row for each. The functions below keep no state and work
// only on what they are given.
constexpr std::array<FileDialogKind, 5> kFileDialogKinds{{
    {FileDialogPurpose::SavePreset, true, false, "Save a settings file", "Prismatoria presets (*.sa9)", "*.sa9"},
    {FileDialogPurpose::LoadPreset, false, true, "Open a settings file", "Prismatoria presets (*.sa9)", "*.sa9"},
    {FileDialogPurpose::PickPresetFolder, false, true, "Choose any file in the source folder",
     "Prismatoria presets (*.sa9)", "*.sa9"},
    {FileDialogPurpose::SavePage, true, false, "Save an HTML page", "HTML files (*.html)", "*.html"},
    {FileDialogPurpose::SavePsd, true, false, "Save a PSD file", "Photoshop files (*.psd)", "*.psd"},
}};

}  // namespace

const FileDialogKind& fileDialogKind(FileDialogPurpose purpose)
{
    return kFileDialogKinds[static_cast<std::size_t>(purpose)];
}

std::string_view defaultExtension(const FileDialogKind& kind)
{
    const std::size_t star = kind.pattern.find("*.");
    // A pattern without "*." gives an empty extension. Otherwise the result is a view into the
    // pattern's own characters.
    return star == std::string_view::npos ? std::string_view() : kind.pattern.substr(star + 2);
}

std::string folderOfPath(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    // The slash stays on the end, so a file name can be appended directly, as resaveFolder does.
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

ScreenPoint fileDialogPosition(PixelRect owner, std::int32_t width, std::int32_t height)
{
    // A dialog wider or taller than its owner gives a negative offset, and the limit of 0 keeps
    // its corner on screen.
    return ScreenPoint{std::max(0, owner.left + (owner.width() - width) / 2),
                       std::max(0, owner.top + (owner.height() - height) / 2)};
}

PixelRect thumbnailSquare(PixelRect box)
{
    // For a box 140 x 130 the side is 130, placed 5 pixels in from the left.
    const std::int32_t side = std::max(0, std::min(box.width(), box.height()));
    const std::int32_t left = box.left + (box.width() - side) / 2;
    const std::int32_t top = box.top + (box.height() - side) / 2;
    return PixelRect{top, left, top + side, left + side};
}
