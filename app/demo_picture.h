// The built-in test picture of the demo command, made by code.
#pragma once
#include "hostkit/image.h"

namespace app {

// 512 x 384 RGB 8-bit: a hue sweep fading to white, two rows of colour patches, a smooth and a stepped grey ramp.
hostkit::HostImage makeDemoPicture();

}  // namespace app
