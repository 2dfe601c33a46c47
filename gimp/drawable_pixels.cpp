// The drawable's pixels through GEGL buffers. 8-bit and 16-bit drawables keep their depth and their tone
// curve (linear or perceptual, as GIMP holds them), so they go to the filter and back without loss; every
// other precision becomes the filter's 32-bit float mode in the drawable's own tone curve.
#include "gimp/drawable_pixels.h"

#include <gegl.h>
#include <libgimp/gimp.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "hostkit/errors.h"

namespace gimpbridge {

namespace {

struct PixelLayout {
    int depth = 8;
    bool linear = false;
};

PixelLayout layoutOf(std::int32_t image)
{
    const GimpPrecision precision = gimp_image_get_precision(image);
    PixelLayout layout;
    layout.linear = static_cast<int>(precision) % 100 == 0;
    switch (precision) {
    case GIMP_PRECISION_U8_LINEAR:
    case GIMP_PRECISION_U8_GAMMA: layout.depth = 8; break;
    case GIMP_PRECISION_U16_LINEAR:
    case GIMP_PRECISION_U16_GAMMA: layout.depth = 16; break;
    default: layout.depth = 32; break;
    }
    return layout;
}

// The babl format of the host's samples, in the colour space of the drawable so that babl converts nothing
// but the sample type (and that only for the precisions the filter has no mode for).
const Babl* hostFormat(std::int32_t drawable, bool grey, bool alpha, const PixelLayout& layout)
{
    std::string name = grey ? (layout.linear ? "Y" : "Y'") : (layout.linear ? "RGB" : "R'G'B'");
    if (alpha)
        name += "A";
    name += layout.depth == 8 ? " u8" : layout.depth == 16 ? " u16" : " float";
    return babl_format_with_space(name.c_str(), gimp_drawable_get_format(drawable));
}

struct BufferRef {
    GeglBuffer* buffer;
    explicit BufferRef(GeglBuffer* b) : buffer(b) {}
    ~BufferRef()
    {
        if (buffer)
            g_object_unref(buffer);
    }
    BufferRef(const BufferRef&) = delete;
    BufferRef& operator=(const BufferRef&) = delete;
};

const Babl* formatOf(const DrawablePixels& pixels)
{
    const hostkit::HostImage& image = pixels.image;
    const PixelLayout layout{image.depth, pixels.linear};
    return hostFormat(pixels.drawable, image.colourPlanes == 1, image.hasAlpha, layout);
}

// The item's name and number as GIMP's messages give them: "Item 'Background' (2)".
std::string itemText(std::int32_t item)
{
    gchar* name = gimp_item_get_name(item);
    const std::string text = "Item '" + std::string(name ? name : "") + "' (" + std::to_string(item) + ")";
    g_free(name);
    return text;
}

}  // namespace

std::string whyNotModifiable(std::int32_t drawable)
{
    if (gimp_item_is_group(drawable))
        return itemText(drawable) + " cannot be modified because it is a group item";
    for (std::int32_t item = drawable; item > 0; item = gimp_item_get_parent(item))
        if (gimp_item_get_lock_content(item))
            return itemText(drawable) + " cannot be modified because its contents are locked";
    return {};
}

std::string whyNotTogether(std::int32_t image, std::int32_t drawable)
{
    if (!gimp_item_is_valid(drawable) || !gimp_item_is_drawable(drawable))
        return "Drawable " + std::to_string(drawable) + " is not a valid drawable";
    if (!gimp_image_is_valid(image))
        return "Image " + std::to_string(image) + " is not a valid image; " + itemText(drawable) +
               " belongs to image " + std::to_string(gimp_item_get_image(drawable));
    if (gimp_item_get_image(drawable) != image)
        return itemText(drawable) + " cannot be used because it is attached to another image";
    return {};
}

std::optional<DrawablePixels> readDrawable(std::int32_t image, std::int32_t drawable)
{
    const bool grey = gimp_drawable_is_gray(drawable);
    if (!grey && !gimp_drawable_is_rgb(drawable))
        throw hostkit::HostError("Prismatoria", "works on RGB and greyscale layers only");
    const PixelLayout layout = layoutOf(image);
    DrawablePixels pixels;
    pixels.drawable = drawable;
    pixels.linear = layout.linear;
    const int width = gimp_drawable_width(drawable);
    const int height = gimp_drawable_height(drawable);
    pixels.image = hostkit::makeImage(width, height, grey ? 1 : 3, gimp_drawable_has_alpha(drawable), layout.depth);
    hostkit::HostImage& host = pixels.image;

    pixels.box = Box{0, 0, width, height};
    if (!gimp_selection_is_empty(image)) {
        Box& b = pixels.box;
        if (!gimp_drawable_mask_intersect(drawable, &b.x, &b.y, &b.width, &b.height))
            return std::nullopt;
        int offsetX = 0, offsetY = 0;
        gimp_drawable_offsets(drawable, &offsetX, &offsetY);
        // The selection is the image's size; the mask is the drawable's, zero outside the selection's box.
        std::vector<std::uint8_t> rows(static_cast<std::size_t>(b.width) * b.height);
        const BufferRef selection(gimp_drawable_get_buffer(gimp_image_get_selection(image)));
        const GeglRectangle rect{offsetX + b.x, offsetY + b.y, b.width, b.height};
        gegl_buffer_get(selection.buffer, &rect, 1.0, babl_format("Y u8"), rows.data(), GEGL_AUTO_ROWSTRIDE,
                        GEGL_ABYSS_NONE);
        pixels.mask = hostkit::makeImage(width, height, 1, false, 8);
        for (int y = 0; y < b.height; ++y)
            std::copy_n(rows.data() + static_cast<std::size_t>(y) * b.width, b.width, pixels.mask->pixel(b.x, b.y + y));
    }

    const BufferRef buffer(gimp_drawable_get_buffer(drawable));
    const GeglRectangle whole{0, 0, width, height};
    const Babl* format = hostFormat(drawable, grey, host.hasAlpha, layout);
    if (host.depth == 16) {
        // GIMP's 16-bit samples run to 65535, the filter's to 32768.
        pixels.original16.resize(host.samples.size() / 2);
        gegl_buffer_get(buffer.buffer, &whole, 1.0, format, pixels.original16.data(), GEGL_AUTO_ROWSTRIDE,
                        GEGL_ABYSS_NONE);
        auto* samples = reinterpret_cast<std::uint16_t*>(host.samples.data());
        std::transform(pixels.original16.begin(), pixels.original16.end(), samples, hostkit::fileToHost16);
    } else {
        gegl_buffer_get(buffer.buffer, &whole, 1.0, format, host.samples.data(), GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
    }
    // A layer whose alpha is locked keeps it, as GIMP's own filters leave it; the filter changes colour only.
    pixels.keepAlpha = host.hasAlpha && gimp_item_is_layer(drawable) && gimp_layer_get_lock_alpha(drawable);
    if (pixels.keepAlpha && host.depth != 16)
        pixels.asRead = host;
    return pixels;
}

void writeDrawable(std::int32_t image, const DrawablePixels& pixels)
{
    const hostkit::HostImage& host = pixels.image;
    const Box& b = pixels.box;
    const GeglRectangle rect{b.x, b.y, b.width, b.height};
    const std::size_t rowBytes = host.pixelBytes() * static_cast<std::size_t>(b.width);
    std::vector<std::uint8_t> rows(rowBytes * static_cast<std::size_t>(b.height));
    const std::size_t samplesPerRow = static_cast<std::size_t>(host.planes()) * b.width;
    for (int y = 0; y < b.height; ++y) {
        // The filter leaves the pixels outside the selection as they were, so the box goes back as it is.
        std::uint8_t* to = rows.data() + static_cast<std::size_t>(y) * rowBytes;
        const std::uint8_t* from = host.pixel(b.x, b.y + y);
        if (host.depth != 16) {
            std::copy_n(from, rowBytes, to);
            if (pixels.keepAlpha) {
                const std::size_t sample = static_cast<std::size_t>(host.depth / 8);
                const std::size_t alpha = static_cast<std::size_t>(host.colourPlanes) * sample;
                for (int x = 0; x < b.width; ++x)
                    std::memcpy(to + x * host.pixelBytes() + alpha, pixels.asRead.pixel(b.x + x, b.y + y) + alpha,
                                sample);
            }
            continue;
        }
        // A sample the filter left as it was keeps GIMP's own value, which the 0..32768 scale cannot hold.
        const std::size_t first = (static_cast<std::size_t>(b.y + y) * host.width + b.x) * host.planes();
        for (std::size_t i = 0; i < samplesPerRow; ++i) {
            std::uint16_t v;
            std::memcpy(&v, from + i * 2, 2);
            const std::uint16_t original = pixels.original16[first + i];
            const bool alpha = host.hasAlpha && i % host.planes() == static_cast<std::size_t>(host.colourPlanes);
            const std::uint16_t out = v == hostkit::fileToHost16(original) || (alpha && pixels.keepAlpha)
                                          ? original
                                          : hostkit::hostToFile16(v);
            std::memcpy(to + i * 2, &out, 2);
        }
    }

    gimp_image_undo_group_start(image);
    {
        // Merging an unchanged copy through the shadow buffer records the box for undo without a change;
        // the filtered samples then go straight into the drawable, since merging them would apply the
        // selection a second time over what the filter already faded by it.
        const BufferRef buffer(gimp_drawable_get_buffer(pixels.drawable));
        const BufferRef shadow(gimp_drawable_get_shadow_buffer(pixels.drawable));
        gegl_buffer_copy(buffer.buffer, &rect, GEGL_ABYSS_NONE, shadow.buffer, &rect);
        gegl_buffer_flush(shadow.buffer);
    }
    gimp_drawable_merge_shadow(pixels.drawable, TRUE);
    {
        const BufferRef buffer(gimp_drawable_get_buffer(pixels.drawable));
        gegl_buffer_set(buffer.buffer, &rect, 0, formatOf(pixels), rows.data(), static_cast<gint>(rowBytes));
        gegl_buffer_flush(buffer.buffer);
    }
    gimp_image_undo_group_end(image);
    gimp_drawable_update(pixels.drawable, b.x, b.y, b.width, b.height);
}

}  // namespace gimpbridge
