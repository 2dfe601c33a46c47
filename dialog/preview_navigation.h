// The dialog's preview: the fit scale and the preview rectangle, the buffer the host renders into, the
// display into the dialog's drawing surface, zoom, re-centring and panning.
#pragma once
#include <cstdint>
#include <vector>

#include "dialog/dialog_host.h"
#include "dialog/dialog_output.h"
#include "dialog/dialog_records.h"

class PreviewNavigation {
public:
    PreviewNavigation(ParameterBlock& parameters, PreviewRecords records, DialogHost& host, DialogOutput& output);
    // Leaves PluginGlobals without a pointer into the preview buffer.
    ~PreviewNavigation();
    PreviewNavigation(const PreviewNavigation&) = delete;
    PreviewNavigation& operator=(const PreviewNavigation&) = delete;

    // The opening: the fit scale, the first rectangle and, when the host has no error pending, the first
    // render (the preview stays off otherwise, and when the host cannot preview at all).
    void open();
    // false once the host could not show a preview or an error was pending at opening.
    bool on() const { return on_; }

    void computeFitScale();
    void setPreviewRect(std::int32_t z);
    // A render at the current scale, then its display.
    void render();
    void show(bool fillAround);
    bool zoomOut();  // each true when it asks for a render
    bool zoomIn();
    bool zoomTo100();
    void panBy(int dx, int dy);
    bool canZoomIn() const;
    bool canZoomOut() const;
    std::int32_t scale() const { return parameters_.previewScale; }
    // A press on the preview grabs it unless the scale is the fit scale; hovering shows the open hand
    // unless the scale is the one in use at fit.
    bool pressGrabs() const { return parameters_.previewScale != records_.fitScale; }
    bool canPan() const { return parameters_.previewScale != records_.effectiveFitScale; }

    // The dialog's drawing surface (the preview's picture and the well's are drawn into it).
    DrawingSurface surface() const;
    // Where the last display put the picture, or an empty rectangle when none is shown.
    PixelRect pictureDestination() const { return pictureShown_ ? pictureDestination_ : PixelRect{}; }
    const PreviewRecords& records() const { return records_; }

private:
    void allocateBuffer();
    PreviewRequest request() const;
    void clampViewOrigin();
    void recentre(std::int32_t from, std::int32_t to);

    ParameterBlock& parameters_;
    PreviewRecords records_;
    DialogHost& host_;
    DialogOutput& output_;
    bool on_ = false;
    bool pictureShown_ = false;
    PixelRect pictureDestination_;
    std::vector<std::uint8_t> storage_;
    std::vector<std::uint8_t> surfacePixels_;
};
