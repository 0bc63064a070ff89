// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QWidget;

namespace platform {

// Before the application object: a Wayland session runs the program on its X
// server (XWayland) where one is reachable, natively otherwise, since under
// native Wayland a window cannot place itself and the notice could not slide
// into its corner. Only the displays that DISPLAY and WAYLAND_DISPLAY name are
// tried. A platform the user chose (QT_QPA_PLATFORM, -platform) wins.
void ChooseDefaultPlatform();
// After the application object is made: the choice was for this program only;
// the programs it starts (the browser) see the environment it was given.
void ForgetDefaultPlatform();

// Whether the program runs natively on Wayland, where a window can neither place
// itself nor stay out of the focus by its own choice.
bool OnNativeWayland();

// Keeps `window` out of taskbars and pagers (_NET_WM_STATE_SKIP_TASKBAR on X11),
// now and every time it is shown again. Does nothing on other platforms.
void SetSkipTaskbar(QWidget* window);

}  // namespace platform
