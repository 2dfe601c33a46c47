// The memory dots' ten pictures and the well frame, from the dialog's built-in pictures.
#include "dialog/qt/memory_dot_painting.h"

#include "dialog/qt/dialog_pictures.h"

namespace dialogqt {
namespace {

constexpr int kDotPictureSide = 8;
constexpr int kDotPictureDrop = 2;

// Plain and pressed picture of each look, in the order of MemoryDotLook.
constexpr std::array<const char*, 10> kDotFiles{
    "dot_empty.png",             "dot_empty_pressed.png",
    "dot_permanent.png",         "dot_permanent_pressed.png",
    "dot_temporary.png",         "dot_temporary_pressed.png",
    "dot_current_permanent.png", "dot_current_permanent_pressed.png",
    "dot_current_temporary.png", "dot_current_temporary_pressed.png",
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
    const QImage& picture = pictures.dot(look, pressed);
    const int left = rect.left;
    const int top = rect.top + kDotPictureDrop;
    if (!picture.isNull()) {
        painter.drawImage(left, top, picture);
        return;
    }
    // Without the picture: a grey shape, orange for the current dot, square for a temporary one.
    const bool current = look == MemoryDotLook::CurrentPermanent || look == MemoryDotLook::CurrentTemporary;
    const bool square = look == MemoryDotLook::StoredTemporary || look == MemoryDotLook::CurrentTemporary;
    const QColor colour = current ? QColor(240, 140, 30) : look == MemoryDotLook::Empty ? QColor(235, 235, 240)
                                                                                         : QColor(110, 130, 170);
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(pressed ? colour.darker(130) : colour);
    const QRect box(left, top, kDotPictureSide, kDotPictureSide);
    if (square)
        painter.drawRect(box);
    else
        painter.drawEllipse(box);
    painter.restore();
}

void paintThumbnailWell(QPainter& painter, const MemoryDotPictures& pictures, PixelRect rect)
{
    if (!pictures.wellFrame().isNull())
        painter.drawImage(rect.left, rect.top, pictures.wellFrame());
    else
        painter.fillRect(QRect(rect.left, rect.top, rect.width(), rect.height()), QColor(246, 247, 250));
}

}  // namespace dialogqt
