#include "site/browser.h"
void OpenInBrowser(const std::string&) {}
void SetBrowserLauncherForTest(std::function<void(const std::string&)>) {}
