// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <functional>

namespace platform {

// Shows an error box: no owner window, application-modal, critical icon, OK, the
// caption "Ошибка". Main thread only.
void ShowErrorBox(const QString& text);

// Closes every open modal box and dialog (as its close button would), so that
// their own message loops end. Main thread only.
void CloseModalWindows();

// Test seam: while a hook is set, ShowErrorBox calls it instead of showing a box.
using MessageBoxHook = std::function<void(const QString& text)>;
void SetMessageBoxHook(MessageBoxHook hook);

}  // namespace platform
