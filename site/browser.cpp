// SPDX-License-Identifier: GPL-3.0-or-later
#include "site/browser.h"

#include <utility>

#include "platform/process.h"

namespace {

std::function<void(const std::string&)>& TestLauncher() {
  static std::function<void(const std::string&)> launcher;
  return launcher;
}

}  // namespace

std::optional<std::vector<std::string>> BrowserCommand(const std::string& address) {
  // The address comes from settings and stored posts. One that begins with "-"
  // would reach xdg-open (and, through it, a browser) as an option.
  if (address.empty() || address.front() == '-') return std::nullopt;
  return std::vector<std::string>{"xdg-open", address};
}

void OpenInBrowser(const std::string& address) {
  auto argv = BrowserCommand(address);
  if (!argv) return;
  if (const auto& launcher = TestLauncher()) {
    launcher(address);
    return;
  }
  // The opener waits for the browser; SpawnDetached reaps it away from us.
  platform::SpawnDetached(*argv);
}

void SetBrowserLauncherForTest(std::function<void(const std::string& address)> launcher) {
  TestLauncher() = std::move(launcher);
}
