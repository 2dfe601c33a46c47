// The memory dots' and the thumbnail well's pictures, and how the view paints them.
#pragma once
#include <QImage>
#include <QPainter>

#include <array>

#include "dialog/memory_dots.h"
#include "image/pixel_rect.h"

namespace dialogqt {

class MemoryDotPictures {
public:
    MemoryDotPictures();
    // The 8 x 8 picture of a look, plain or pressed; a null image when it is not built in.
    const QImage& dot(MemoryDotLook look, bool pressed) const;
    const QImage& wellFrame() const { return wellFrame_; }

private:
    std::array<QImage, 10> dots_;
    QImage wellFrame_;
};

// The dot's picture with its top-left corner at (left, top + 2) of the dot's rectangle.
void paintMemoryDot(QPainter& painter, const MemoryDotPictures& pictures, PixelRect rect, MemoryDotLook look,
                    bool pressed);

// The well's 96 x 96 frame at the control's top-left; the thumbnail inside it comes with the drawing surface.
void paintThumbnailWell(QPainter& painter, const MemoryDotPictures& pictures, PixelRect rect);

}  // namespace dialogqt
