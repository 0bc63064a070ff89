// SPDX-License-Identifier: GPL-3.0-or-later
// The disk fault tests run in a mount namespace of their own, so that the small
// file systems they mount (read-only, full) are seen by nothing else and vanish
// with the process. Entering it needs root; without it those tests skip.

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "disk_faults.h"
#include "support/test_main.h"

namespace faults {
std::string no_private_mounts;
}

namespace {

std::string EnterPrivateMountNamespace() {
  if (::geteuid() != 0) return "not running as root";
  if (::unshare(CLONE_NEWNS) != 0)
    return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
  // Mounts made from here on must not travel back to the parent namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("making / private: ") + std::strerror(errno);
  }
  return {};
}

// Before any thread of ours exists: the namespace is the calling thread's.
const BeforeAnyThread set_up([] { faults::no_private_mounts = EnterPrivateMountNamespace(); });

}  // namespace
