// The file dialogs as the controller runs them, and the preset pictures their thumbnail panel shows.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "dialog/dialog_controller.h"
#include "files/preset_file.h"

namespace {

// A path of exactly 260 bytes still passes; from 261 on, presetThumbnail refuses it before
// touching the caller's pixels.
constexpr std::size_t kLongestThumbnailPath = 260;

// Matches the extension anywhere in the path, not just at its end, so "look.SA9.bak" counts too.
// The casts to unsigned char are needed because tolower is undefined for negative char values.
bool containsPresetExtension(std::string_view path)
{
    const std::string_view ext = kPresetExtension;
    const auto equalIgnoringCase = [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    };
    return std::search(path.begin(), path.end(), ext.begin(), ext.end(), equalIgnoringCase) != path.end();
}

// Cuts text that does not fit to capacity - 1 bytes and always terminates it. The capacity must be
// at least 1, since 0 would wrap around in the subtraction.
void copyText(char* out, std::size_t capacity, std::string_view text)
{
    const std::size_t n = std::min(text.size(), capacity - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

}  // namespace

// Returns the chosen path, or an empty string without a view or when the dialog yields none;
// folder and name then keep their contents. A non-null name must have room for
// kSettingsNameCapacity bytes.
std::string DialogController::chooseFile(FileDialogPurpose purpose, std::string_view proposedName, char* name)
{
    if (view_ == nullptr)
        return {};
    ParameterBlock& pb = records_.parameters;
    // Points into the parameter block itself, so the copy after the dialog updates the remembered
    // folder in place. Saving and loading presets share one folder.
    char* folder = purpose == FileDialogPurpose::SavePreset || purpose == FileDialogPurpose::LoadPreset
                       ? pb.lastFolder
                       : purpose == FileDialogPurpose::PickPresetFolder ? pb.pickFolder : pb.pageFolder;
    // strnlen keeps the read inside the field even if no terminator is there.
    const FileDialogRequest request{fileDialogKind(purpose),
                                    std::string(folder, strnlen(folder, kSettingsNameCapacity)),
                                    std::string(proposedName)};
    std::string path = view_->runFileDialog(request);
    if (path.empty())
        return path;
    copyText(folder, kSettingsNameCapacity, folderOfPath(path));
    if (name != nullptr)
        copyText(name, kSettingsNameCapacity, fileNameOfPath(path));
    return path;
}

bool DialogController::presetThumbnail(std::string_view path, std::uint8_t* rgba)
{
    if (path.size() > kLongestThumbnailPath || rgba == nullptr)
        return false;
    const int side = kPresetThumbnailSide;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            std::uint8_t* p = rgba + (static_cast<std::size_t>(y) * side + x) * 4;
            // The grey falls by one per row, from 255 at the top to 128 in row 127.
            p[0] = p[1] = p[2] = static_cast<std::uint8_t>(255 - y);
            p[3] = 255;
        }
    TiledImage* thumbnail = records_.presetThumbnail;
    if (thumbnail == nullptr || !containsPresetExtension(path))
        return true;
    // The file's picture is read into the module's shared thumbnail record, so what that held
    // before is lost.
    clearThumbnail(*thumbnail);
    // Takes the settings argument of the read, so the ones being edited stay untouched.
    Settings scratch{};
    const std::string file(path);
    if (readPresetFile(file.c_str(), PresetReadMode::ThumbnailOnly, scratch, *thumbnail, nullptr,
                       records_.pyramidSteps) != kFileOk)
        return true;
    // The copy below reads side x side pixels of level 0; with any other size the ramp stays.
    if (thumbnail->levelWidth[0] != side || thumbnail->levelHeight[0] != side)
        return true;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const IntChannels c = getPixelRgba8(x, y, *thumbnail, 0);
            std::uint8_t* p = rgba + (static_cast<std::size_t>(y) * side + x) * 4;
            p[0] = static_cast<std::uint8_t>(c.r);
            p[1] = static_cast<std::uint8_t>(c.g);
            p[2] = static_cast<std::uint8_t>(c.b);
            p[3] = 255;
        }
    return true;
}

// Leaves the stored thumbnail as it is when either the record or the preview buffer is absent.
void DialogController::captureThumbnail()
{
    const PreviewRecords& p = records_.preview;
    if (records_.presetThumbnail == nullptr || p.previewBuffer == nullptr)
        return;
    ::captureThumbnail(PreviewPicture{p.previewBuffer, p.previewWidth, p.previewHeight, p.previewPlanes},
                       *records_.presetThumbnail, records_.pyramidSteps);
}

void DialogController::savePreset() {}
bool DialogController::loadPreset() { return false; }
void DialogController::buildPresetsGallery() {}
