// The host's side of one filter run: a FilterRecord over an in-memory image, advanceState, progress,
// displayPixels and the scripting parameters. Tests build one, change the record, and call selectors.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "hostkit/byte_buffer.h"
#include "hostkit/descriptor.h"
#include "hostkit/image.h"
#include "pluginapi/command.h"
#include "pluginapi/filter_record.h"
#include "pluginapi/resources.h"

namespace hostkit {

struct HostSetup {
    const HostImage* mask = nullptr;  // grey 8-bit selection of the image's size, or none
    bool useBigDocument = false;      // the module reads and writes the 32-bit rectangle forms
    // Filter case information from the module's property list; input handling 2..4 mattes the input.
    std::optional<std::array<PIFilterCaseInfo, 7>> filterCases;
    // The run only reads the image (a module's command): the host keeps no copy of it as the source, and
    // what the module writes into outData is not taken back.
    bool readOnly = false;
    // A host may lack the display service or reduced-resolution delivery; tests turn either off to see the
    // module's dialog work without it.
    bool offerDisplayPixels = true;
    bool offerReducedPreviews = true;
    // How to get the image as it was before the run again (reading its file once more). With it the host
    // copies nothing before the run: the image serves the module's requests itself until the module asks for
    // pixels it may already have written, and only then is the original read again, once, and kept as the
    // source. Without it the host copies the image first. It may throw; the request then fails, and
    // hostFailure() gives the reason.
    std::function<HostImage()> rereadOriginal;
};

class FilterHost {
public:
    // The image is filtered in place; the host keeps the original as the source of every request (or can get
    // it again, see HostSetup::rereadOriginal).
    FilterHost(HostImage& image, const HostSetup& setup = {});
    ~FilterHost();
    FilterHost(const FilterHost&) = delete;
    FilterHost& operator=(const FilterHost&) = delete;

    // The record and the tables it points to; tests may change any of them before a call.
    FilterRecord record{};
    HandleProcs handleProcs{};
    BufferProcs bufferProcs{};
    ReadDescriptorProcs readDescriptorProcs{};
    WriteDescriptorProcs writeDescriptorProcs{};
    PIDescriptorParameters descriptorParameters{};
    BigDocumentStruct bigDocument{};
    PlatformData platformData{};
    std::intptr_t dataSlot = 0;  // the module's own handle
    Str255 errorText{};          // where record.errorString points: the module's reason for errReportString

    // Calls the entry with a selector (result starts at 0), then writes back what the module left in outData.
    int16 call(PluginMainProc entry, int16 selector);

    // Calls a module's command entry on this record, as call does for a selector; returns its result code.
    int16 callCommand(PluginCommandProc command, const PICommandRequest& request, PICommandReply& reply);

    // advanceState as the module calls it; public so that tests can step without a module.
    OSErr advance();
    // Copies the last delivered outData back into the image (done by advance and after every call).
    void writeBack();
    void reportOutputWritten(const VRect& rect, int planes);

    // Parameters the module got back or sent: the descriptor handle and the play mode.
    void setDescriptor(const std::optional<Descriptor>& descriptor, int16 playMode);
    // The descriptor the module handed back, nullopt when the field holds none or still the one passed in.
    std::optional<Descriptor> writtenDescriptor() const;

    // The request rectangles as the module left them (32-bit form when the module uses it).
    VRect inRect() const;
    VRect outRect() const;
    VRect maskRect() const;
    bool requestsEmpty() const;

    // The module's reason, when the last call answered errReportString; empty otherwise.
    std::string reportedError() const;

    // The module's progress reports.
    std::function<void(int32 done, int32 total)> onProgress;
    // The host's own progress: the share of the image's samples (in thousandths) that the module's output
    // rectangles have given back so far. A module may report seldom; the host sees every rectangle.
    std::function<void(int32 done, int32 total)> onOutputProgress;
    int advanceCount() const { return advanceCount_; }
    // The pixels requests are served from: the original, or the image itself while it holds the original
    // wherever the module may still read.
    const HostImage& source() const { return keepsOriginal_ ? source_ : image_; }
    bool keepsOriginal() const { return keepsOriginal_; }
    // Why a request failed on the host's side (the original could not be read again); empty otherwise.
    const std::string& hostFailure() const { return hostFailure_; }

private:
    std::int64_t samplesWritten_ = 0;
    bool pendingReport_ = false;  // the last output rectangle is still the module's
    struct Delivery {
        VRect rect{};
        int lo = 0;
        int hi = -1;
        bool active = false;  // outData is the host's copy and still has to go back into the image
        bool masked = false;  // the host fades the module's changes by the selection
    };

    // Fills data and rowBytes for one request: a pointer straight into the image when mayPoint allows it and
    // the request is the image's own rows unchanged, the host's copy in buffer otherwise.
    OSErr deliver(const HostImage& from, const VRect& rect, int lo, int hi, Fixed rate, int16 padding, bool matte,
                  bool mayPoint, ByteBuffer& buffer, void*& data, int32& rowBytes);

    // Before the module may read pixels it has written: the original read again and kept (readErr and
    // hostFailure_ when that fails).
    OSErr keepOriginal();
    bool mayHaveWritten(const VRect& rect) const;
    void noteWritten(const VRect& rect);

    HostImage& image_;
    HostImage source_;            // the original, when kept
    bool keepsOriginal_ = false;  // false for a read-only run and while the image itself is the original
    bool readOnly_ = false;
    std::function<HostImage()> rereadOriginal_;
    // While the original is not kept: the parts of the image that the module may have changed, merged where
    // they line up (a module that goes tile by tile, row of tiles by row, leaves one or two).
    std::vector<VRect> written_;
    std::string hostFailure_;
    std::optional<HostImage> mask_;
    std::optional<std::array<PIFilterCaseInfo, 7>> filterCases_;
    ByteBuffer inBuffer_, outBuffer_, maskBuffer_;
    ByteBuffer deliveredOut_;  // outData as delivered, to see what the module changed
    Delivery outDelivery_;
    int inputMatte_ = 0;                 // 0 none, 2 black, 3 grey, 4 white
    std::uint64_t givenDescriptor_ = 0;  // serial of the descriptor handle passed in
    int advanceCount_ = 0;
};

// displayPixels: draws an 8-bit pixel map into a PIDrawingSurface (RGBA8), clipped to both.
OSErr drawPixelMap(const PSPixelMap* source, const VRect* srcRect, int32 dstRow, int32 dstCol, void* platformContext);

}  // namespace hostkit
