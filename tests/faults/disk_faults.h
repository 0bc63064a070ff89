// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A small tmpfs mounted as the current directory, in the test process's own
// mount namespace (see mount_namespace.cpp), that a test can make read-only or fill.
// Root cannot write to a read-only or full file system, so these faults hold
// for the program however it runs.

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QProcess>
#include <QStringList>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace faults {

// Why this process cannot mount file systems of its own; empty when it can.
extern std::string no_private_mounts;

class TmpfsCurrentDir {
 public:
  explicit TmpfsCurrentDir(const std::string& size) : options_("size=" + size + ",mode=0700") {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "niteglaz-tmpfs-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      why_not_ = std::string("mkdtemp: ") + std::strerror(errno);
      return;
    }
    path_ = pattern;
    if (!no_private_mounts.empty()) {
      why_not_ = no_private_mounts;
      return;
    }
    if (::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options_.c_str()) != 0) {
      why_not_ = std::string("mount -t tmpfs: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(path_);
  }
  ~TmpfsCurrentDir() {
    if (mounted_) {
      std::filesystem::current_path(old_);
      ::umount2(path_.c_str(), MNT_DETACH);
    }
    if (!path_.empty()) ::rmdir(path_.c_str());
  }
  TmpfsCurrentDir(const TmpfsCurrentDir&) = delete;
  TmpfsCurrentDir& operator=(const TmpfsCurrentDir&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& path() const { return path_; }
  const std::string& why_not() const { return why_not_; }

  bool MakeReadOnly() {
    const unsigned long flags = MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV;
    return ::mount(nullptr, path_.c_str(), nullptr, flags, options_.c_str()) == 0;
  }

  // Takes every free block with the file "filler". True once the disk is full.
  bool Fill() { return FillCurrentDir(); }
  static bool FillCurrentDir() {
    int fd = ::open("filler", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::string block(4096, 'f');
    bool full = false;
    for (int i = 0; i < 1 << 16 && !full; ++i) {  // bounded: 256 MiB
      ssize_t n = ::write(fd, block.data(), block.size());
      full = n < 0 ? errno == ENOSPC : n == 0;
    }
    ::close(fd);
    return full;
  }
  void RemoveFiller() { ::unlink("filler"); }

 private:
  std::string options_;
  std::string path_;
  std::filesystem::path old_;
  std::string why_not_;
  bool mounted_ = false;
};

// Runs fault_file_ops (file_ops_main.cpp) in the current directory. Its output,
// or "blocked" when it has not ended within ten seconds (an open that waits for ever).
inline std::string RunFileOps(const QStringList& args) {
  QProcess process;
  process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process.start(QStringLiteral(FAULT_FILE_OPS), args);
  if (!process.waitForFinished(10000)) {
    process.kill();
    process.waitForFinished();
    return "blocked";
  }
  std::string out = process.readAllStandardOutput().toStdString();
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) out += "failed";
  return out;
}

// What fault_file_ops prints for one operation.
inline std::string OpsLine(const std::string& op, int load, int save) {
  return op + " " + std::to_string(load) + " " + std::to_string(save) + "\n";
}

}  // namespace faults

// Skips a test that needs its own tmpfs, saying why there is none.
#define REQUIRE_TMPFS(fs) \
  if (!(fs).mounted()) GTEST_SKIP() << "needs root to mount a private tmpfs: " << (fs).why_not()
