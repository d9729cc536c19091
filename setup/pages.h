// The page painter: the cached background, the current page, the title bar,
// the language menu and the window border, recording every clickable region
// as it draws. Windows only.
#pragma once
#include "setup/canvas.h"

namespace qx::setup {

// Paints the whole frame for a target of width x height device pixels.
void paint(Canvas& c, int width, int height);

// Drops the cached background so the next paint makes it again.
void discard_background();

}  // namespace qx::setup
