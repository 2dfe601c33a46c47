// The host document's colour profile, locked for as long as an export or a page needs it.
#pragma once
#include <cstdint>
#include <span>

#include "plugin/host_services.h"

// The host's colour profile, locked while the object lives; empty when the host has none.
class HostProfile {
public:
    explicit HostProfile(const FilterRecord& fr) : fr_(fr)
    {
        if (fr.iCCprofileData == nullptr || fr.iCCprofileSize <= 0 || !handleProcsUsable(fr))
            return;
        const Ptr p = fr.handleProcs->lockProc(fr.iCCprofileData, false);
        if (p == nullptr)
            return;
        locked_ = true;
        bytes_ = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(p),
                                               static_cast<std::size_t>(fr.iCCprofileSize));
    }
    ~HostProfile()
    {
        if (locked_)
            fr_.handleProcs->unlockProc(fr_.iCCprofileData);
    }
    HostProfile(const HostProfile&) = delete;
    HostProfile& operator=(const HostProfile&) = delete;
    std::span<const std::uint8_t> bytes() const { return bytes_; }

private:
    const FilterRecord& fr_;
    bool locked_ = false;
    std::span<const std::uint8_t> bytes_;
};
