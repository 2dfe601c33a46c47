// The dialog's pictures, compiled into the view library as Qt resources.
#pragma once
#include <QIcon>
#include <QImage>

#include "dialog/control_table.h"

namespace dialogqt {

// The picture of that file name (for example "background.png"); a null image when it is not built in.
QImage dialogPicture(const char* fileName);

// The file name of an icon button's or the logo's picture; nullptr for IconId::None.
const char* iconFileName(IconId icon);

// The icon of an icon button; an empty icon when its picture is not built in.
QIcon buttonIcon(IconId icon);

}  // namespace dialogqt
