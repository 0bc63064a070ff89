// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

// Opens `address` (cp1251 bytes, passed on unchanged) in the default browser
// without waiting for it. A failed or refused launch is not reported.
void OpenInBrowser(const std::string& address);

// The command that opens `address`: xdg-open with the address as its one
// argument, byte for byte. None for an address that the opener would take as
// an option (it begins with "-"; xdg-open knows no "--") or for an empty one.
std::optional<std::vector<std::string>> BrowserCommand(const std::string& address);

// Test seam: while set, OpenInBrowser calls it with an address it would launch
// instead of starting a browser; an empty function restores the real launch.
void SetBrowserLauncherForTest(std::function<void(const std::string& address)> launcher);
