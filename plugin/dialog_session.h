// One opening of the main dialog inside the start selector: the module's side of the controller's host
// interface (over the FilterRecord, render/ and the undo files) and runDialog, which shows the dialog through
// the view library.
#pragma once
#include <string>

#include "dialog/dialog_host.h"
#include "plugin/plugin_globals.h"

// The pixel maps the host's display service draws: a preview request's planar 8-bit buffer in the given
// 8-bit image mode, and an interleaved 8-bit RGB picture of width x height (rows of rowBytes).
PSPixelMap previewPixelMap(const PreviewRequest& request, std::int32_t imageMode);
PSPixelMap rgbPixelMap(const std::uint8_t* rgb, std::int32_t width, std::int32_t height, std::int32_t rowBytes);

// DialogHost over one selector call: the host's record and display service, the preview renders of render/
// and the module's working files.
class ModuleDialogHost final : public DialogHost {
public:
    explicit ModuleDialogHost(HostCall& call) : call_(call) {}

    PixelRect filterRect() const override;
    std::int32_t planes() const override;
    std::int32_t imageMode() const override;
    bool is32Bit() const override;
    bool hostCanPreview() const override;
    bool hostSupportsReducedPreview() const override;
    bool hostErrorPending() const override;
    void clearHostError() override;
    void setHostResult(std::int16_t code) override;
    std::int32_t exportPsd(const std::string& path, const std::function<bool()>& keepGoing) override;
    void openWebsite() override;
    void renderPreview(const PreviewRequest& request) override;
    void fetchPreviewSource(const PreviewRequest& request) override;
    void displayPreview(const PreviewRequest& request, std::int32_t row, std::int32_t column,
                        DrawingSurface& surface) override;
    std::vector<std::uint8_t> hostColourProfile() const override;
    void writeUndoFile(int slot, const Settings& settings) override;
    void readUndoFile(int slot, Settings& settings) override;
    void displayRgbPicture(const std::uint8_t* rgb, std::int32_t width, std::int32_t height, std::int32_t rowBytes,
                           std::int32_t row, std::int32_t column, DrawingSurface& surface) override;
    bool writeMemoryDotsPage(const std::string& pagePath, const std::array<bool, kMemoryDotCount>& holds,
                             std::string& leftOff) override;

private:
    // The request's rectangle, scale, origin and buffer become the records' that render/ reads.
    void useRequest(const PreviewRequest& request);

    HostCall& call_;
};

enum class DialogOutcome {
    Ok,
    Cancelled,
    NotShown
};

// Shows the dialog modally over the records of call and answers how it closed. OK leaves the result 0 and
// Settings as edited; Cancel leaves the opening Settings and the result -128; when no dialog can be shown the
// result is errReportString with the reason in the host's errorString.
DialogOutcome runDialog(HostCall& call, ModuleDialogHost& host);

// The selector's result becomes errReportString, with text (cut to 255 bytes) in the host's errorString when
// the host offers one.
void reportError(HostCall& call, const std::string& text);

// The About box for the host's About command: through the view library when a window system is there, else
// a few lines on standard error. Nothing is shown while one is already open.
void showAboutBox();

// The "Plug-in error" alert with text, when a window system is there; the caller keeps its result code.
void showRefusalAlert(const char* text);
