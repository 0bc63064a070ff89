// SPDX-License-Identifier: GPL-3.0-or-later
#include "windows/screen_fit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <climits>

namespace {

// The start and length of a span of `length` plus `before` and `after`, at
// `start`, within [low, low + room): shrunk to the room (not below `least`),
// then moved in.
void FitSpan(int& start, int& length, int before, int after, int least, int low, int room) {
  const int outer_room = room - before - after;
  // When the frame leaves less room than least, least wins and the span stays larger than the
  // room.
  if (length > outer_room) length = std::max(least, outer_room);
  const int outer_start = start - before;
  const int outer_length = length + before + after;
  // Uses the length as shrunk above. With start 1800, length 400, margins of 4 and room 0 to 1920,
  // the outer end 2204 is too far, so start becomes 1920 - 408 + 4 = 1516.
  if (outer_start + outer_length > low + room) start = low + room - outer_length + before;
  // Checked last so that the low edge wins: a span too long for the room runs over the far end,
  // keeping its start in view.
  if (start - before < low) start = low + before;
}

}  // namespace

QRect FitOnScreen(const QRect& wanted, const QMargins& frame, const QSize& minimum,
                  const QRect& available) {
  int x = wanted.x(), y = wanted.y(), width = wanted.width(), height = wanted.height();
  FitSpan(x, width, frame.left(), frame.right(), minimum.width(), available.x(), available.width());
  FitSpan(y, height, frame.top(), frame.bottom(), minimum.height(), available.y(),
          available.height());
  return QRect(x, y, width, height);
}

QScreen* ScreenOf(const QRect& area) {
  QScreen* best = nullptr;
  long long best_overlap = 0;
  int nearest = INT_MAX;
  QScreen* closest = nullptr;
  for (QScreen* screen : QGuiApplication::screens()) {
    const QRect shared = screen->geometry().intersected(area);
    // 1LL widens the product before it can overflow an int.
    const long long overlap = shared.isEmpty() ? 0 : 1LL * shared.width() * shared.height();
    if (overlap > best_overlap) {
      best_overlap = overlap;
      best = screen;
    }
    const QPoint offset = screen->geometry().center() - area.center();
    if (offset.manhattanLength() < nearest) {
      nearest = offset.manhattanLength();
      closest = screen;
    }
  }
  // Distance between centres counts only when the area overlaps no screen.
  if (best) return best;
  return closest ? closest : QGuiApplication::primaryScreen();
}

void KeepOnScreen(QWidget* window) {
  const QRect client = window->geometry();
  QScreen* screen = ScreenOf(client);
  if (!screen) return;
  const QRect frame_rect = window->frameGeometry();
  // right() and bottom() are one less than the true edge in both rectangles, so the differences
  // are still exact.
  const QMargins frame(client.left() - frame_rect.left(), client.top() - frame_rect.top(),
                       frame_rect.right() - client.right(), frame_rect.bottom() - client.bottom());
  const QRect fitted =
      FitOnScreen(client, frame, window->minimumSize(), screen->availableGeometry());
  if (fitted == client) return;
  window->resize(fitted.size());
  // move() places a top-level window by its frame's corner, while resize() takes the size without
  // the frame, hence the margins subtracted here.
  window->move(fitted.topLeft() - QPoint(frame.left(), frame.top()));
}
