// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFont>

// The font of the program's small windows: a plain sans-serif with characters
// 11 pixels high. DejaVu Sans is what fontconfig gives for sans-serif on a
// stock Debian desktop; where it is missing, the style hint picks the nearest.
inline QFont SmallWindowFont() {
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(11);
  return font;
}
