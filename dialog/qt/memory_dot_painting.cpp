// The memory dots' ten pictures and the well frame, from the dialog's built-in pictures.
#include "dialog/qt/memory_dot_painting.h"

#include "dialog/qt/dialog_pictures.h"

namespace dialogqt {
namespace {

constexpr int kDotPictureDrop = 2;

// Plain and pressed picture of each look, in the order of MemoryDotLook.
constexpr std::array<const char*, 10> kDotFiles{
    "dot_empty.png",
    "dot_empty_pressed.png",
    "dot_permanent.png",
    "dot_permanent_pressed.png",
    "dot_temporary.png",
    "dot_temporary_pressed.png",
    "dot_current_permanent.png",
    "dot_current_permanent_pressed.png",
    "dot_current_temporary.png",
    "dot_current_temporary_pressed.png",
};

std::size_t pictureIndex(MemoryDotLook look, bool pressed)
{
    return 2 * static_cast<std::size_t>(look) + (pressed ? 1 : 0);
}

}  // namespace

MemoryDotPictures::MemoryDotPictures() : wellFrame_(dialogPicture("well_frame.png"))
{
    for (std::size_t i = 0; i < kDotFiles.size(); ++i)
        dots_[i] = dialogPicture(kDotFiles[i]);
}

const QImage& MemoryDotPictures::dot(MemoryDotLook look, bool pressed) const
{
    return dots_[pictureIndex(look, pressed) % dots_.size()];
}

void paintMemoryDot(QPainter& painter, const MemoryDotPictures& pictures, PixelRect rect, MemoryDotLook look,
                    bool pressed)
{
    painter.drawImage(rect.left, rect.top + kDotPictureDrop, pictures.dot(look, pressed));
}

void paintThumbnailWell(QPainter& painter, const MemoryDotPictures& pictures, PixelRect rect)
{
    painter.drawImage(rect.left, rect.top, pictures.wellFrame());
}

}  // namespace dialogqt
