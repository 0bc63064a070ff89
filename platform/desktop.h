#pragma once

class QWidget;

namespace platform {

// Keeps `window` out of taskbars and pagers (_NET_WM_STATE_SKIP_TASKBAR on X11),
// now and every time it is shown again. Does nothing on other platforms.
void SetSkipTaskbar(QWidget* window);

}  // namespace platform
