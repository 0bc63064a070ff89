// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// Starts a program without a shell and without waiting for it; the child is
// reaped in the background. False if it could not be started.
bool SpawnDetached(const std::vector<std::string>& argv);

// Runs `on_signal` in the main thread's event loop when SIGTERM, SIGINT or SIGHUP
// arrives; on Linux these end a program rather than ask it. Call once, after the
// application object exists.
void InstallExitSignalHandlers(QObject* context, std::function<void()> on_signal);

}  // namespace platform
