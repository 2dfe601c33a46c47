// The memory dots' states and the look of one dot that the view paints, and the well's picture size.
// Header only: the view library reads the look through DialogEvents and compiles none of the controller.
#pragma once
#include <cstdint>

// The slot's dotState: 0 empty, 1 stored, 2 current (holds the settings now in use).
inline constexpr std::int16_t kDotEmpty = 0;
inline constexpr std::int16_t kDotStored = 1;
inline constexpr std::int16_t kDotCurrent = 2;

// The thumbnail in the well: 88 x 88 pixels inside the 96 x 96 frame, 4 pixels from its top-left corner.
inline constexpr std::int32_t kWellPictureSide = 88;
inline constexpr std::int32_t kWellPictureInset = 4;

// The picture a dot is painted with; the pressed variant is chosen by the control's pressed flag.
enum class MemoryDotLook : std::uint8_t {
    Empty,
    StoredPermanent,   // grey-blue circle
    StoredTemporary,   // light grey square
    CurrentPermanent,  // orange circle
    CurrentTemporary,  // orange square
};

constexpr MemoryDotLook memoryDotLookOf(std::int16_t dotState, bool permanent)
{
    if (dotState == kDotEmpty)
        return MemoryDotLook::Empty;
    if (dotState == kDotCurrent)
        return permanent ? MemoryDotLook::CurrentPermanent : MemoryDotLook::CurrentTemporary;
    return permanent ? MemoryDotLook::StoredPermanent : MemoryDotLook::StoredTemporary;
}
