// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace platform {
namespace {

// Links followed before a path counts as a loop, as the kernel counts them.
constexpr size_t kMaxLinks = 40;

int OpenRetrying(const char* path, int flags) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

void CloseKeepingErrno(int fd) {
  const int saved = errno;
  ::close(fd);
  errno = saved;
}

// Opens a regular file only. The open itself does not wait: a FIFO would block it
// until a peer came, and no signal could end the program meanwhile. Once we know
// it is a regular file, the descriptor blocks again as usual.
int OpenRegular(const char* path, int flags, struct stat* st = nullptr) {
  const int fd = OpenRetrying(path, flags | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat s;
  if (::fstat(fd, &s) != 0) {
    CloseKeepingErrno(fd);
    return -1;
  }
  if (!S_ISREG(s.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
    CloseKeepingErrno(fd);
    return -1;
  }
  if (st) *st = s;
  return fd;
}

int OpenLocked(const char* path, int flags, struct stat* st = nullptr) {
  const int fd = OpenRegular(path, flags, st);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    CloseKeepingErrno(fd);
    return -1;
  }
  return fd;
}

bool WriteAll(int fd, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string DirectoryOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Temporary files are hidden and marked, so that only our own are ever removed:
// "<dir>/.<name>.tmp-XXXXXX".
std::string TempPrefix(const std::string& path) {
  auto slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return dir + "." + name + ".tmp-";
}

// Calls `visit(full path, the rest of the name, its d_type)` for each entry of
// the folder that `prefix` (a path) names whose name begins with the prefix's
// last part.
template <typename Visit>
void ForEachNamed(const std::string& prefix, Visit visit) {
  const auto slash = prefix.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : prefix.substr(0, slash);
  const std::string start = slash == std::string::npos ? prefix : prefix.substr(slash + 1);
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (dirent* entry = ::readdir(d)) {
    const std::string name = entry->d_name;
    if (name.compare(0, start.size(), start) != 0) continue;
    visit(dir + "/" + name, name.substr(start.size()), entry->d_type);
  }
  ::closedir(d);
}

// Removes the temporary files of saves that were killed before they could finish.
// A live writer keeps its temporary file locked, so a file we can lock is dead.
// Only regular files are touched: anything else with such a name is not ours.
void RemoveStaleTemps(const std::string& path) {
  ForEachNamed(TempPrefix(path),
               [](const std::string& full, const std::string& rest, unsigned char type) {
                 if ((type != DT_REG && type != DT_UNKNOWN) || rest.size() != 6) return;
                 const int fd = OpenLocked(full.c_str(), O_RDONLY | O_NOFOLLOW);
                 if (fd < 0) return;
                 ::unlink(full.c_str());
                 ::close(fd);
               });
}

// A new temporary file for `path` in its folder, 0600 and locked; -1 with errno set.
int MakeTemp(const std::string& path, std::string* name) {
  const std::string pattern = TempPrefix(path) + "XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const int fd = ::mkostemp(buffer.data(), O_CLOEXEC);  // mkostemp creates it 0600
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::unlink(buffer.data());
    CloseKeepingErrno(fd);
    return -1;
  }
  *name = buffer.data();
  return fd;
}

// The file that `path` leads to through its symlinks; it need not exist yet.
// A link is followed only when root, this process's user or the owner of what it
// leads to made it: a run as root in a user's folder must not write wherever a
// link of the user's points.
bool ResolveLinks(const std::string& path, std::string* resolved) {
  std::string at = path;
  std::vector<uid_t> link_owners;
  struct stat st;
  bool exists = false;
  for (;;) {
    if (::lstat(at.c_str(), &st) != 0) {
      if (errno != ENOENT) return false;
      break;
    }
    if (!S_ISLNK(st.st_mode)) {
      exists = true;
      break;
    }
    if (link_owners.size() == kMaxLinks) return false;
    link_owners.push_back(st.st_uid);
    std::vector<char> link(PATH_MAX);
    const ssize_t n = ::readlink(at.c_str(), link.data(), link.size());
    if (n <= 0 || static_cast<size_t>(n) == link.size()) return false;
    const std::string to(link.data(), static_cast<size_t>(n));
    at = to[0] == '/' ? to : DirectoryOf(at) + "/" + to;
  }
  if (!link_owners.empty()) {
    if (!exists && ::stat(DirectoryOf(at).c_str(), &st) != 0) return false;
    for (uid_t owner : link_owners) {
      if (owner != 0 && owner != ::geteuid() && owner != st.st_uid) return false;
    }
  }
  *resolved = at;
  return true;
}

// Whether this process may write the file, as its permission bits say. Root's
// override does not count for a file that nobody may write: a file made
// read-only stays read-only, whoever runs the program.
bool MayWrite(const std::string& path, const struct stat& st) {
  if ((st.st_mode & 0222) == 0) return false;
  return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

// Gives a new file the old one's owner, group and mode. False where the process
// may not: only root gives a file away, a user only to a group of theirs.
bool CopyOwnerAndMode(int fd, const struct stat& old) {
  struct stat now;
  if (::fstat(fd, &now) != 0) return false;
  if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
      ::fchown(fd, old.st_uid, old.st_gid) != 0) {
    return false;
  }
  // After the chown, which clears set-id bits.
  return ::fchmod(fd, old.st_mode & 07777) == 0;
}

// All of `fd` from its start; false on a failed read.
bool ReadWhole(int fd, std::vector<char>* bytes) {
  bytes->clear();
  struct stat st;
  if (::fstat(fd, &st) == 0 && st.st_size > 0) bytes->reserve(static_cast<size_t>(st.st_size));
  char buffer[1 << 16];
  for (off_t offset = 0;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    bytes->insert(bytes->end(), buffer, buffer + n);
    offset += n;
  }
}

// All of `bytes` at the start of `fd`, which is then cut to their length and flushed.
bool WriteWholeAt0(int fd, const std::vector<char>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0 && ::fsync(fd) == 0;
}

void SyncDirectoryOf(const std::string& path) {
  const int dir = ::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

// A flushed copy of `bytes` in a new temporary file beside `path`, still open
// and locked so that no clean-up takes it; -1 with errno set.
int WriteTempCopy(const std::string& path, const std::vector<char>& bytes, std::string* temp) {
  const int fd = MakeTemp(path, temp);
  if (fd < 0) return -1;
  if (!WriteAll(fd, bytes.data(), bytes.size()) || ::fsync(fd) != 0) {
    ::unlink(temp->c_str());
    CloseKeepingErrno(fd);
    return -1;
  }
  return fd;
}

// "<path>.bak-": what every backup of `path` is named after.
std::string BackupPrefix(const std::string& path) {
  return path + ".bak-";
}

// Gives the temporary copy `temp` (open as `fd`, which this closes) the first
// free backup name of `path`; never replaces a file.
std::string NameBackup(int fd, const std::string& temp, const std::string& path) {
  char stamp[32] = {};
  const std::time_t now = std::time(nullptr);
  struct tm local {};
  if (::localtime_r(&now, &local) == nullptr ||
      std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local) == 0) {
    std::snprintf(stamp, sizeof stamp, "%lld", static_cast<long long>(now));
  }
  std::string named;
  bool moved = false;  // the temporary name is gone with the rename
  for (int n = 1; n < 1000 && named.empty(); ++n) {
    std::string name = BackupPrefix(path) + stamp;
    if (n > 1)
      name.append("-").append(std::to_string(n));  // not "-" + ...: GCC 12's false -Wrestrict
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) {
      named = name;
      moved = true;
    } else if (errno == EINVAL) {
      // A file system that cannot rename without replacing: a link never replaces either.
      if (::link(temp.c_str(), name.c_str()) == 0) {
        named = name;
      } else if (errno != EEXIST) {
        break;
      }
    } else if (errno != EEXIST) {
      break;
    }
  }
  const int saved = errno;
  if (!moved) ::unlink(temp.c_str());
  ::close(fd);
  errno = saved;
  if (!named.empty()) SyncDirectoryOf(named);
  return named;
}

// One backup of a file, as its name tells: "<prefix>YYYYMMDD-HHMMSS[-N]".
struct BackupName {
  std::string name;
  std::string stamp;
  unsigned long n = 1;
  off_t size = 0;
};

bool AllDigits(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool ReadBackupName(const std::string& rest, BackupName* backup) {
  if (rest.size() < 15 || rest[8] != '-' || !AllDigits(rest.substr(0, 8)) ||
      !AllDigits(rest.substr(9, 6))) {
    return false;
  }
  backup->stamp = rest.substr(0, 15);
  if (rest.size() == 15) return true;
  if (rest[15] != '-' || !AllDigits(rest.substr(16)) || rest.size() > 16 + 6) return false;
  backup->n = std::stoul(rest.substr(16));
  return true;
}

// Removes each backup of `path` that kKeptBackups newer ones at least as large
// stand behind. Only regular files with a backup's name are looked at.
void PruneBackups(const std::string& path) {
  std::vector<BackupName> backups;
  ForEachNamed(BackupPrefix(path), [&backups](const std::string& full, const std::string& rest,
                                              unsigned char) {
    BackupName backup;
    struct stat st;
    if (!ReadBackupName(rest, &backup) || ::lstat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      return;
    }
    backup.name = full;
    backup.size = st.st_size;
    backups.push_back(std::move(backup));
  });
  std::sort(backups.begin(), backups.end(), [](const BackupName& a, const BackupName& b) {
    return a.stamp != b.stamp ? a.stamp < b.stamp : a.n < b.n;
  });
  for (size_t i = 0; i < backups.size(); ++i) {
    const auto newer_as_large =
        std::count_if(backups.begin() + static_cast<std::ptrdiff_t>(i) + 1, backups.end(),
                      [&](const BackupName& b) { return b.size >= backups[i].size; });
    if (newer_as_large >= kKeptBackups) ::unlink(backups[i].name.c_str());
  }
}

// Makes the temporary copy `temp` (open as `fd`, which this closes) the next
// backup of `path`, whose owner was `owner`, and prunes the older ones.
std::string PublishBackup(int fd, const std::string& temp, const std::string& path,
                          const struct stat& owner) {
  // Only root can give it away; anyone else's copy is their own already.
  if (::geteuid() == 0) {
    [[maybe_unused]] const int ignored = ::fchown(fd, owner.st_uid, owner.st_gid);
  }
  std::string named = NameBackup(fd, temp, path);
  if (!named.empty()) PruneBackups(path);
  return named;
}

}  // namespace

std::string KeepBackup(const std::string& path) {
  if (path.empty()) {
    errno = ENOENT;
    return {};
  }
  struct stat st;
  const int fd = OpenRegular(path.c_str(), O_RDONLY, &st);
  if (fd < 0) return {};
  std::vector<char> bytes;
  const bool read = ReadWhole(fd, &bytes);
  CloseKeepingErrno(fd);
  if (!read) return {};
  RemoveStaleTemps(path);
  std::string temp;
  const int copy = WriteTempCopy(path, bytes, &temp);
  if (copy < 0) return {};
  return PublishBackup(copy, temp, path, st);
}

std::string PathInCurrentDir(const std::string& name) {
  char* cwd = ::getcwd(nullptr, 0);
  if (cwd == nullptr) return {};
  std::string dir = cwd;
  std::free(cwd);
  // Anything but an absolute path ("(unreachable)/..." from older kernels) names
  // no folder we could use.
  if (dir.empty() || dir.front() != '/') return {};
  if (dir.back() != '/') dir += '/';
  return dir + name;
}

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

ExclusiveFile::~ExclusiveFile() {
  Close();
}

bool ExclusiveFile::OpenExisting(const std::string& path) {
  Close();
  if (path.empty()) return false;
  fd_ = OpenLocked(path.c_str(), O_RDONLY);
  return fd_ >= 0;
}

int64_t ExclusiveFile::Size() const {
  struct stat st;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

long ExclusiveFile::Read(void* buffer, size_t size) {
  if (fd_ < 0) return -1;
  auto* out = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(fd_, out + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<long>(done);
}

void ExclusiveFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

AtomicFileWriter::~AtomicFileWriter() {
  Abandon();
}

bool AtomicFileWriter::Create(const std::string& path) {
  Abandon();
  std::string target;
  if (path.empty() || !ResolveLinks(path, &target)) return false;
  // The target is locked first, so that a file that another process of ours holds
  // open cannot be replaced under it; a missing target is fine.
  struct stat old {};
  target_fd_ = OpenLocked(target.c_str(), O_RDONLY | O_NOFOLLOW, &old);
  if (target_fd_ < 0 && errno != ENOENT) return false;
  const bool exists = target_fd_ >= 0;
  if (exists && !MayWrite(target, old)) {
    Abandon();
    return false;
  }
  target_ = target;
  RemoveStaleTemps(target_);
  fd_ = MakeTemp(target_, &temp_);
  if (fd_ < 0) {
    // A folder we may not write around a file we may: the file is written in place.
    if (exists && (errno == EACCES || errno == EPERM)) return StartInPlace();
    Abandon();
    return false;
  }
  // A rename would split the file from its other names, or give it our owner.
  if (exists && (old.st_nlink > 1 || !CopyOwnerAndMode(fd_, old))) return StartInPlace();
  return true;
}

bool AtomicFileWriter::StartInPlace() {
  DropTemp();
  // The same file that we hold locked, not whatever the name may lead to by now.
  struct stat old, now;
  fd_ = OpenRegular(target_.c_str(), O_WRONLY | O_NOFOLLOW, &now);
  if (fd_ < 0 || ::fstat(target_fd_, &old) != 0 || now.st_dev != old.st_dev ||
      now.st_ino != old.st_ino) {
    Abandon();
    return false;
  }
  in_place_ = true;
  return true;
}

bool AtomicFileWriter::Write(const void* data, size_t size) {
  if (fd_ < 0) return false;
  const auto* in = static_cast<const char*>(data);
  if (in_place_) {
    // Kept until Commit: until then the old file must stay as it is.
    pending_.insert(pending_.end(), in, in + size);
    return true;
  }
  return WriteAll(fd_, in, size);
}

bool AtomicFileWriter::Commit() {
  if (fd_ < 0) return false;
  if (in_place_) return CommitInPlace();
  bool ok = ::fsync(fd_) == 0;
  ok = ::close(fd_) == 0 && ok;
  fd_ = -1;
  if (!ok || ::rename(temp_.c_str(), target_.c_str()) != 0) {
    Abandon();
    return false;
  }
  temp_.clear();
  // Make the rename itself durable.
  SyncDirectoryOf(target_);
  Abandon();
  return true;
}

bool AtomicFileWriter::CommitInPlace() {
  // What the file holds now, so that a write that fails half way can be
  // undone; a file we cannot read back is not overwritten.
  std::vector<char> old;
  bool ok = ReadWhole(target_fd_, &old);
  // On disk as well, where the folder takes a file: if writing the old
  // contents back fails too, that copy is all that is left of them.
  std::string copy;
  int copy_fd = ok ? WriteTempCopy(target_, old, &copy) : -1;
  if (ok) {
    // The room is taken first, so that a full disk fails the save before any
    // byte of the old file has changed.
    const auto size = static_cast<off_t>(pending_.size());
    int reserved = 0;
    if (size > 0) {
      do {
        reserved = ::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, size);
      } while (reserved != 0 && errno == EINTR);
    }
    ok = reserved == 0 || (errno != ENOSPC && errno != EDQUOT);
  }
  if (ok && !(WriteAll(fd_, pending_.data(), pending_.size()) &&
              ::ftruncate(fd_, static_cast<off_t>(pending_.size())) == 0 && ::fsync(fd_) == 0)) {
    ok = false;
    struct stat owner;
    if (!WriteWholeAt0(fd_, old) && copy_fd >= 0 && ::fstat(target_fd_, &owner) == 0) {
      kept_as_ = PublishBackup(copy_fd, copy, target_, owner);
      copy_fd = -1;
    }
  }
  if (copy_fd >= 0) {
    ::unlink(copy.c_str());
    ::close(copy_fd);
  }
  ok = ::close(fd_) == 0 && ok;
  fd_ = -1;
  const std::string kept = kept_as_;
  Abandon();
  kept_as_ = kept;
  return ok;
}

void AtomicFileWriter::DropTemp() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

void AtomicFileWriter::Abandon() {
  DropTemp();
  if (target_fd_ >= 0) ::close(target_fd_);
  target_fd_ = -1;
  target_.clear();
  in_place_ = false;
  kept_as_.clear();
  pending_.clear();
  pending_.shrink_to_fit();
}

}  // namespace platform
