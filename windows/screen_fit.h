// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

class QScreen;
class QWidget;

// Where a top-level window goes: its client area as `wanted`, with `frame`
// (the window manager's, around it), moved into `available` (a screen's area
// for windows) where the frame would stick out, and shrunk, not below
// `minimum`, where it is larger than the area. A window that fits stays as
// wanted; one that cannot fit even at `minimum` keeps the area's top left.
QRect FitOnScreen(const QRect& wanted, const QMargins& frame, const QSize& minimum,
                  const QRect& available);

// The screen that holds most of `area`, else the one nearest to its middle;
// the primary screen when there is none.
QScreen* ScreenOf(const QRect& area);

// Moves and shrinks `window` as FitOnScreen says, on the screen that holds it,
// with its present frame; its minimum size is the floor.
void KeepOnScreen(QWidget* window);
