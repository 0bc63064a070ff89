#pragma once

#include <functional>
#include <string>

// Opens `address` (cp1251 bytes, passed on unchanged) in the default browser
// without waiting for it. A failed launch is not reported.
void OpenInBrowser(const std::string& address);

// Test seam: while set, OpenInBrowser calls it instead of starting a browser.
void SetBrowserLauncherForTest(std::function<void(const std::string& address)> launcher);
