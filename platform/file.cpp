#include "platform/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

namespace platform {
namespace {

int OpenLocked(const char* path, int flags, mode_t mode = 0600) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Temporary files are hidden and marked, so that only our own are ever removed:
// "<dir>/.<name>.tmp-XXXXXX".
std::string TempPrefix(const std::string& path) {
  auto slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return dir + "." + name + ".tmp-";
}

// Removes the temporary files of saves that were killed before they could finish.
// A live writer keeps its temporary file locked, so a file we can lock is dead.
void RemoveStaleTemps(const std::string& path) {
  const std::string prefix = TempPrefix(path);
  const auto slash = prefix.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : prefix.substr(0, slash);
  const std::string start = slash == std::string::npos ? prefix : prefix.substr(slash + 1);
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (dirent* entry = ::readdir(d)) {
    const std::string name = entry->d_name;
    if (name.size() != start.size() + 6 || name.compare(0, start.size(), start) != 0) continue;
    const std::string full = dir + "/" + name;
    int fd = OpenLocked(full.c_str(), O_RDONLY | O_NOFOLLOW);
    if (fd < 0) continue;
    ::unlink(full.c_str());
    ::close(fd);
  }
  ::closedir(d);
}

std::string DirectoryOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

std::string PathInCurrentDir(const std::string& name) {
  std::vector<char> buf(PATH_MAX);
  std::string dir;
  if (::getcwd(buf.data(), buf.size()) != nullptr) dir = buf.data();
  if (dir.empty() || dir.back() != '/') dir += '/';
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
  // The target is locked first, so that a file that another process of ours holds
  // open cannot be replaced under it; a missing target is fine.
  target_fd_ = OpenLocked(path.c_str(), O_RDONLY);
  if (target_fd_ < 0 && FileExists(path)) return false;
  RemoveStaleTemps(path);
  std::string pattern = TempPrefix(path) + "XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = ::mkostemp(name.data(), O_CLOEXEC);  // mkostemp creates it 0600
  if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (fd >= 0) {
      ::unlink(name.data());
      ::close(fd);
    }
    Abandon();
    return false;
  }
  fd_ = fd;
  temp_ = name.data();
  target_ = path;
  return true;
}

bool AtomicFileWriter::Write(const void* data, size_t size) {
  if (fd_ < 0) return false;
  const auto* in = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd_, in + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool AtomicFileWriter::Commit() {
  if (fd_ < 0) return false;
  bool ok = ::fsync(fd_) == 0;
  ok = ::close(fd_) == 0 && ok;
  fd_ = -1;
  if (!ok || ::rename(temp_.c_str(), target_.c_str()) != 0) {
    Abandon();
    return false;
  }
  temp_.clear();
  // Make the rename itself durable.
  int dir = ::open(DirectoryOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  if (target_fd_ >= 0) ::close(target_fd_);
  target_fd_ = -1;
  return true;
}

void AtomicFileWriter::Abandon() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
  if (target_fd_ >= 0) ::close(target_fd_);
  target_fd_ = -1;
}

}  // namespace platform
