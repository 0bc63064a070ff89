// SPDX-License-Identifier: GPL-3.0-or-later
#include "site/browser.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/file_bytes.h"
#include "support/temp_dir.h"

namespace {

using Argv = std::vector<std::string>;

// Checks how an address becomes the argument list for xdg-open and which addresses are refused
// before anything starts. Some tests look at the command alone, one records launches through a
// replaced launcher, and two run OpenInBrowser with a changed PATH. The recorder's callback points
// into the spy, so the destructor takes it out before the list of opened addresses is gone.
class LauncherSpy {
 public:
  LauncherSpy() {
    SetBrowserLauncherForTest([this](const std::string& address) { opened.push_back(address); });
  }
  ~LauncherSpy() { SetBrowserLauncherForTest(nullptr); }
  std::vector<std::string> opened;
};

}  // namespace

TEST(BrowserCommand, PassesTheAddressAsOneArgument) {
  const std::string address = "http://h/i.php?act=ST&t=1&s=a b;$(x)`y`|z'\"\xF1\xE5";
  EXPECT_EQ(BrowserCommand(address), (Argv{"xdg-open", address}));
  // A leading space keeps the dash from being the first character, so this is passed on untouched.
  EXPECT_EQ(BrowserCommand(" -x"), (Argv{"xdg-open", " -x"}));
}

TEST(BrowserCommand, RefusesWhatTheOpenerWouldTakeAsAnOption) {
  for (const char* address : {"-", "--help", "--manual", "-x http://h/"}) {
    SCOPED_TRACE(address);
    EXPECT_FALSE(BrowserCommand(address).has_value());
  }
  EXPECT_FALSE(BrowserCommand("").has_value());
}

TEST(OpenInBrowser, RefusedAddressesReachNoLauncher) {
  LauncherSpy spy;
  OpenInBrowser("--version");
  OpenInBrowser("");
  OpenInBrowser("http://h/?t=1");
  EXPECT_EQ(spy.opened, (std::vector<std::string>{"http://h/?t=1"}));
}

// A stand-in opener first in PATH writes the arguments it got, one per NUL.
TEST(OpenInBrowser, StartsTheOpenerWithoutAShell) {
  TempCurrentDir dir;
  const std::string base = dir.path().string();
  const std::string script = base + "/xdg-open";
  {
    std::ofstream out(script);
    // The arguments go to a .part file that is then renamed, so the polling loop below never finds
    // a half-written .args file.
    out << "#!/bin/sh\n"
           "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$0.part\"\n"
           "mv \"$0.part\" \"$0.args\"\n";
  }
  ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
  const char* old_path = std::getenv("PATH");
  // Copied, because setenv may invalidate the pointer getenv returned.
  const std::string saved = old_path ? old_path : "";
  ::setenv("PATH", (base + ":" + saved).c_str(), 1);

  // Appears only if a shell interprets the ";" or "$(...)" in the address.
  const std::string marker = base + "/shell-ran";
  const std::string address =
      "http://h/i.php?act=ST&t=7&s=a b;touch " + marker + "$(touch " + marker + ")\xF1\xE5";
  OpenInBrowser(address);
  ::setenv("PATH", saved.c_str(), 1);

  const std::string args_file = script + ".args";
  struct stat st {};
  // The opener runs on its own, so wait for its file, up to 1000 times 10 ms, about ten seconds.
  for (int i = 0; i < 1000 && ::stat(args_file.c_str(), &st) != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(::stat(args_file.c_str(), &st), 0) << "the opener did not run";
  // Exactly one NUL, at the end, shows one argument; splitting at the spaces would leave several.
  EXPECT_EQ(ReadBytes(args_file), address + '\0');
  EXPECT_NE(::stat(marker.c_str(), &st), 0);
}

TEST(OpenInBrowser, MissingOpenerIsSilent) {
  const char* old_path = std::getenv("PATH");
  const std::string saved = old_path ? old_path : "";
  ::setenv("PATH", "/nonexistent", 1);
  OpenInBrowser("http://h/");
  ::setenv("PATH", saved.c_str(), 1);
}
