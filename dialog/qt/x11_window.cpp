// The X11 window geometry query; see x11_window.h.
#include "dialog/qt/x11_window.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <dlfcn.h>

#include <cstdlib>

namespace dialogqt {
namespace {

// The requests' cookies and replies as the X protocol lays them out.
struct Cookie {
    unsigned int sequence;
};
struct GeometryReply {
    std::uint8_t responseType;
    std::uint8_t depth;
    std::uint16_t sequence;
    std::uint32_t length;
    std::uint32_t root;
    std::int16_t x, y;
    std::uint16_t width, height, borderWidth;
};
struct TranslateReply {
    std::uint8_t responseType;
    std::uint8_t sameScreen;
    std::uint16_t sequence;
    std::uint32_t length;
    std::uint32_t child;
    std::int16_t x, y;
};

}  // namespace

QRect x11WindowArea(std::uintptr_t window)
{
    if (window == 0 || window > 0xffffffffu || qGuiApp == nullptr)
        return {};
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
    // Qt's X11 platform holds the library loaded for the life of the process.
    static void* const xcb = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (connection == nullptr || xcb == nullptr)
        return {};
    using GetGeometry = Cookie (*)(xcb_connection_t*, std::uint32_t);
    using GeometryOf = GeometryReply* (*)(xcb_connection_t*, Cookie, void**);
    using Translate = Cookie (*)(xcb_connection_t*, std::uint32_t, std::uint32_t, std::int16_t, std::int16_t);
    using TranslationOf = TranslateReply* (*)(xcb_connection_t*, Cookie, void**);
    const auto getGeometry = reinterpret_cast<GetGeometry>(dlsym(xcb, "xcb_get_geometry"));
    const auto geometryOf = reinterpret_cast<GeometryOf>(dlsym(xcb, "xcb_get_geometry_reply"));
    const auto translate = reinterpret_cast<Translate>(dlsym(xcb, "xcb_translate_coordinates"));
    const auto translationOf = reinterpret_cast<TranslationOf>(dlsym(xcb, "xcb_translate_coordinates_reply"));
    if (!getGeometry || !geometryOf || !translate || !translationOf)
        return {};
    const auto id = static_cast<std::uint32_t>(window);
    // A window that does not exist answers with an error instead of a reply; the error is not kept.
    void* error = nullptr;
    GeometryReply* geometry = geometryOf(connection, getGeometry(connection, id), &error);
    std::free(error);
    if (geometry == nullptr)
        return {};
    const std::uint32_t root = geometry->root;
    const int width = geometry->width, height = geometry->height;
    std::free(geometry);
    error = nullptr;
    TranslateReply* onRoot = translationOf(connection, translate(connection, id, root, 0, 0), &error);
    std::free(error);
    if (onRoot == nullptr)
        return {};
    const QRect area(onRoot->x, onRoot->y, width, height);
    std::free(onRoot);
    return area;
}

}  // namespace dialogqt
